/*
 * Holds the settings and song counts of one run over a list of songs, and derives each song's run,
 * sound and messages from them. song_session_start_run resets the state, song_session_run counts a
 * start, song_session_end_song sorts the outcome, and song_session_run_report sums up. Some
 * answers also read the current song, decoder, output device or sound stream, so they hold only
 * for the moment they are asked.
 */
#include "frontends/session/song_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "machine/program/decoder.h"
#include "machine/program/song_length.h"
#include "machine/song/song.h"

SongSessionState song_session;

namespace {

constexpr int exit_failure = 1; // the song could not be loaded or a file written

bool device_auto() {
    return song_session.settings.device_flags == (device_flag_speaker | device_flag_fm);
}

} // namespace

void song_session_start_run(const RunSettings &settings, int songs) {
    song_session = {settings, false, songs};
}

SongRun song_session_run(const Host &host, const std::string &file, bool last) {
    const RunSettings &settings = song_session.settings;
    SongRun run;
    // Only the address is kept, so the host must outlive the run.
    run.host = &host;
    run.file = file;
    run.device_flags = settings.device_flags;
    run.wait_for_key = last;
    run.fm_chip = settings.opl_core != OplCore::none;
    run.skip_unknown = settings.skip_unknown;
    run.transpose = settings.transpose;
    run.general_midi = settings.general_midi;
    run.loop_passes = settings.loop_count;
    ++song_session.started;
    return run;
}

SoundSettings song_session_sound() {
    // Decibels become an amplitude factor: 0 dB gives 1, 20 dB gives 10 and -6 dB about 0.5.
    SoundSettings sound{song_session.settings.opl_core,
                        static_cast<float>(std::pow(10.0, song_session.settings.gain_db / 20))};
    return song_session.settings.general_midi ? general_midi_levels(sound) : sound;
}

std::string song_session_fallback_notice() {
    // Told at most once in a run, and only when both device flags were set. The output device must
    // have been chosen by now, as its kind decides.
    if (!device_auto() || song_session.fallback_told || output_device_is_fm())
        return {};
    song_session.fallback_told = true;
    return "--device auto found no FM chip: playing on the PC speaker";
}

std::string song_session_capture_misfit() {
    if (output_device_is_fm())
        return {};
    return "cannot capture: no FM chip was found and VGM has no PC speaker chip "
           "(--port-log FILE records the speaker)";
}

uint64_t song_session_length_ms() {
    // The length depends on whether unknown events are skipped, so the decoder must have that
    // setting before this is called.
    return static_cast<uint64_t>(song_length_ms(song, decoder.skip_unknown));
}

namespace {

std::string clock_text(uint64_t ms, bool hours) {
    uint64_t seconds = ms / 1000;
    char text[32];
    if (hours)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

} // namespace

std::string song_session_position_text(uint64_t at_ms, uint64_t length_ms) {
    at_ms = std::min(at_ms, length_ms);
    // The length alone decides on hours, so both times have the same form: 65 s into a one-hour
    // song reads "0:01:05 / 1:00:00".
    bool hours = length_ms >= 3'600'000;
    return clock_text(at_ms, hours) + " / " + clock_text(length_ms, hours);
}

double song_session_gain_step(double gain_db, int steps) {
    constexpr double lowest_db = -30, highest_db = 20; // --gain's range
    return std::clamp(gain_db + steps, lowest_db, highest_db);
}

std::string song_session_clip_report() {
    if (sound_stream.clipped_samples == 0)
        return {};
    double gain_db = song_session.settings.gain_db;
    // Takes off the peak's excess over full scale and rounds down to a tenth, since rounding up
    // could clip again. At a gain of 6 dB with loudest 1.5, the excess is about 3.52 dB, and 2.48
    // becomes 2.4.
    double fitting_db = std::floor((gain_db - 20 * std::log10(sound_stream.loudest)) * 10) / 10;
    char line[160];
    std::snprintf(line, sizeof line, "%llu %s clipped at full scale; --gain %.1f would have avoided it",
                  static_cast<unsigned long long>(sound_stream.clipped_samples),
                  sound_stream.clipped_samples == 1 ? "sample" : "samples", fitting_db);
    return line;
}

void song_session_end_song(int code) {
    // Other codes add to none of the three counts, so their sum can be lower than the number of
    // songs started. stopped_at_unknown must still be that of the song that just ended.
    if (code == exit_failure)
        ++song_session.failed;
    else if (code == 0 && decoder.stopped_at_unknown)
        ++song_session.stopped_early;
    else if (code == 0)
        ++song_session.played;
}

std::vector<std::string> song_session_run_report(bool rendered) {
    const SongSessionState &run = song_session;
    if (run.songs < 2)
        return {};
    // A run that ended early names both numbers, such as "3 of 10 songs".
    std::string songs = run.started < run.songs
                            ? std::to_string(run.started) + " of " + std::to_string(run.songs) + " songs"
                            : std::to_string(run.songs) + " songs";
    std::vector<std::string> lines = {songs + ": " + std::to_string(run.played) +
                                      (rendered ? " written, " : " played, ") +
                                      std::to_string(run.failed) + " failed, " +
                                      std::to_string(run.stopped_early) + " stopped early"};
    // each such song said why it stopped, but in a long run those lines
    // scroll away: the count comes once more, last
    if (run.stopped_early > 0)
        lines.push_back(std::to_string(run.stopped_early) + " of " + std::to_string(run.songs) +
                        " songs stopped early at a system-exclusive or unknown meta event; "
                        "--skip-unknown plays past such events");
    return lines;
}
