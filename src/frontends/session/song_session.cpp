/*
 * Keeps a run's settings, the selected song and one outcome per song in song_session, and derives
 * from them what the machine is started with, how it sounds and what the user is told. A run is
 * started first; then each song is selected, run and ended, and the report at the end reads the
 * counts. The position, seek, turn and gain functions calculate from their arguments alone, so
 * they can be called at any time. The length and the timeline instead read the machine's globals
 * and follow the song loaded there.
 */
#include "frontends/session/song_session.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/drivers/gm_bank.h"
#include "machine/program/decoder.h"
#include "machine/program/playback.h"
#include "machine/program/song_clock.h"
#include "machine/program/song_length.h"
#include "machine/program/song_loop.h"
#include "machine/song/song.h"

SongSessionState song_session;

namespace {

constexpr int exit_failure = 1; // the song could not be loaded or a file written

// Only the exact pair of speaker and FM counts as auto; either flag alone is a device the user
// chose.
bool device_auto() {
    return song_session.settings.device_flags == (device_flag_speaker | device_flag_fm);
}

} // namespace

void song_session_start_run(const RunSettings &settings, int songs) {
    song_session = {};
    song_session.settings = settings;
    song_session.songs = songs;
    // At least one slot is made even for zero songs, so that selecting and setting an outcome have
    // an element to index.
    song_session.outcomes.assign(static_cast<std::size_t>(std::max(songs, 1)), SongOutcome::not_reached);
}

void song_session_select(int index) {
    // With three slots, index 5 becomes 2 and -1 becomes 0. There must be a slot already: with
    // none the upper bound would be -1, below the lower one, which std::clamp does not allow.
    song_session.at = std::clamp(index, 0, static_cast<int>(song_session.outcomes.size()) - 1);
}

namespace {

// The counts say each song once, by what became of it last.
void count_outcomes() {
    SongSessionState &run = song_session;
    // Counted afresh each time rather than adjusted, so a song played again replaces its old
    // outcome. Played, limit, failed and not_reached give started 3, played 2, limited 1, failed
    // 1: a song cut at the limit is in both played and limited.
    run.started = run.played = run.failed = run.stopped_early = run.limited = 0;
    for (SongOutcome outcome : run.outcomes) {
        run.started += outcome != SongOutcome::not_reached;
        run.played += outcome == SongOutcome::played || outcome == SongOutcome::limit;
        run.limited += outcome == SongOutcome::limit;
        run.failed += outcome == SongOutcome::failed;
        run.stopped_early += outcome == SongOutcome::stopped_early;
    }
}

void set_outcome(SongOutcome outcome) {
    if (song_session.outcomes.empty())
        song_session.outcomes.assign(1, SongOutcome::not_reached);
    song_session.outcomes[static_cast<std::size_t>(song_session.at)] = outcome;
    count_outcomes();
}

} // namespace

// Marks the selected song as reached, so select it before this call. Only the host's address is
// kept: the host must outlive the returned value.
SongRun song_session_run(const Host &host, const std::string &file, bool last) {
    const RunSettings &settings = song_session.settings;
    SongRun run;
    run.host = &host;
    run.file = file;
    run.device_flags = settings.device_flags;
    run.wait_for_key = last;
    run.fm_chip = settings.opl_core != OplCore::none;
    run.opl3 = song_plays_opl3(settings);
    // More than one chip is passed on only when the song plays on an OPL3; otherwise the setting
    // is ignored.
    run.chips = run.opl3 ? settings.chips : 1;
    run.skip_unknown = settings.skip_unknown;
    run.transpose = settings.transpose;
    run.general_midi = settings.general_midi;
    run.loop_passes = settings.loop_count;
    run.gm_bank = settings.gm_bank;
    set_outcome(SongOutcome::reached);
    return run;
}

bool song_plays_opl3(const RunSettings &settings) {
    return settings.general_midi && settings.chip == OplChip::opl3 && opl_core_has_opl3(settings.opl_core);
}

// Stereo also needs FM among the device flags: an OPL3 setting with the speaker alone still gives
// one channel.
uint8_t song_sound_channels(const RunSettings &settings) {
    return song_plays_opl3(settings) && (settings.device_flags & device_flag_fm) != 0 ? 2 : 1;
}

// The gain goes from decibels to an amplitude factor: -20 dB gives 0.1, 0 dB gives 1. Under
// General MIDI the result passes through general_midi_levels last, with channels and chips already
// set.
SoundSettings song_session_sound() {
    SoundSettings sound{song_session.settings.opl_core,
                        static_cast<float>(std::pow(10.0, song_session.settings.gain_db / 20))};
    sound.channels = song_sound_channels(song_session.settings);
    if (song_plays_opl3(song_session.settings))
        sound.chips = song_session.settings.chips;
    return song_session.settings.general_midi ? general_midi_levels(sound) : sound;
}

namespace {

// Once a run: General MIDI on an OPL2 where an OPL3 was asked for, and what
// an OPL2 makes of a bank's 4-op instruments.
std::string chip_notice() {
    const RunSettings &settings = song_session.settings;
    if (!settings.general_midi || song_plays_opl3(settings) || song_session.chip_told)
        return {};
    // General MIDI is on and no OPL3 plays at this point, so a chip setting of opl3 can only mean
    // that the chosen core has none.
    bool fallback = settings.chip == OplChip::opl3;
    bool four_operator = settings.gm_bank != nullptr && gm_bank_four_operator(*settings.gm_bank);
    std::string first_pair = "the bank's 4-op instruments play their first two operators alone";
    std::string text;
    if (fallback)
        text = "the MAME-derived core has no OPL3: General MIDI plays on its OPL2 (--opl-core nuked has one)" +
               (four_operator ? "; " + first_pair : "");
    else if (four_operator)
        text = "on an OPL2 " + first_pair + " (--chip opl3 plays them whole)";
    // Marked as told only when there was something to say, so an empty answer does not use up the
    // one notice of the run.
    song_session.chip_told = !text.empty();
    return text;
}

} // namespace

// With FM output only the chip notice can apply. On the speaker a notice comes only if the device
// was left to auto, and once a run; a user who asked for the speaker hears nothing.
std::string song_session_fallback_notice() {
    if (output_device_is_fm())
        return chip_notice();
    if (!device_auto() || song_session.fallback_told)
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

// Measures the global song, so call it once that song has loaded.
uint64_t song_session_length_ms() {
    return static_cast<uint64_t>(song_length_ms(song, playback_length_settings()));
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
    // The length alone chooses the form, so both halves match and the layout does not change as
    // the song plays: 65 s into a song of 3,600,000 ms reads 0:01:05 / 1:00:00.
    bool hours = length_ms >= 3'600'000;
    return clock_text(at_ms, hours) + " / " + clock_text(length_ms, hours);
}

SongTimeline song_session_timeline(uint64_t length_ms) {
    SongTimeline timeline;
    timeline.length_ms = length_ms;
    if (!song_loop_active())
        return timeline;
    const LoopPlan &plan = song_loop.plan;
    timeline.loops = true;
    timeline.loop_start_ms = static_cast<uint64_t>(exact_time_ms(plan.start_time));
    timeline.loop_end_ms = static_cast<uint64_t>(exact_time_ms(plan.end_time));
    timeline.passes = song_loop.passes;
    return timeline;
}

namespace {

// A pass count of 0 means no end but a key. An empty loop does not qualify, as there is nothing to
// repeat.
bool repeats_until_key(const SongTimeline &timeline) {
    return timeline.loops && timeline.passes == 0 && timeline.loop_end_ms > timeline.loop_start_ms;
}

// The pass the clock is in, from 1; the intro counts as the first.
uint64_t pass_at(uint64_t clock_ms, const SongTimeline &timeline) {
    uint64_t span = timeline.loop_end_ms - timeline.loop_start_ms;
    // A zero span would divide by zero below, and before the loop's start the unsigned subtraction
    // would wrap.
    if (span == 0 || clock_ms < timeline.loop_start_ms)
        return 1;
    // With a loop from 10 s to 30 s, a clock of 35 s gives 1 + 25 / 20, pass 2.
    return 1 + (clock_ms - timeline.loop_start_ms) / span;
}

} // namespace

std::string song_session_position_text(uint64_t clock_ms, const SongTimeline &timeline) {
    // This check comes before pass_at because a loop end below its start would wrap the unsigned
    // span there.
    if (!timeline.loops || timeline.loop_end_ms <= timeline.loop_start_ms)
        return song_session_position_text(clock_ms, timeline.length_ms);
    uint64_t pass = pass_at(clock_ms, timeline);
    if (repeats_until_key(timeline)) {
        // each pass runs over the loop again: the position comes back with it
        uint64_t span = timeline.loop_end_ms - timeline.loop_start_ms;
        // The first pass shows the clock as it is, since it includes the intro. With a loop from
        // 10 s to 30 s, a clock of 55 s is pass 3 and shows 10 + 45 % 20, 15 s.
        uint64_t at = pass == 1 ? clock_ms : timeline.loop_start_ms + (clock_ms - timeline.loop_start_ms) % span;
        return song_session_position_text(at, timeline.length_ms) + "  pass " + std::to_string(pass);
    }
    // The floor of 1 keeps a negative count from becoming a huge unsigned one. The pass is capped
    // below because the clock can run on after the last loop end: 55 s in that loop of 10 s to 30
    // s with two passes reads "pass 2 of 2", not 3.
    auto passes = static_cast<uint64_t>(std::max(timeline.passes, 1));
    return song_session_position_text(clock_ms, timeline.length_ms) + "  pass " +
           std::to_string(std::min(pass, passes)) + " of " + std::to_string(passes);
}

uint64_t song_session_seek_target(uint64_t clock_ms, int64_t step_ms, const SongTimeline &timeline) {
    constexpr auto unbounded = static_cast<uint64_t>(INT64_MAX);
    // A song that repeats until a key has no last position, so seeking forward is bounded only by
    // what a signed 64-bit time can hold.
    uint64_t end = repeats_until_key(timeline) ? unbounded : timeline.length_ms;
    uint64_t from = std::min(clock_ms, end);
    // The step is negated after adding 1, so that INT64_MIN does not overflow. A step of -5000
    // becomes 4999 + 1; from 3000 ms the smaller 3000 is taken off and the target is 0 instead of
    // wrapping.
    if (step_ms < 0)
        return from - std::min(from, static_cast<uint64_t>(-(step_ms + 1)) + 1);
    // Comparing with the distance left avoids an overflow in the sum: 5000 ms on from 58,000 in a
    // song of 60,000 lands on 60,000.
    return from + std::min(end - from, static_cast<uint64_t>(step_ms));
}

// A result equal to songs means the run is over, which is why quit returns it. A seek stays on the
// same index, and previous on the first song gives 0 again.
int song_session_next_song(int at, int songs, SongTurn turn) {
    switch (turn) {
    case SongTurn::quit: return songs;
    case SongTurn::seek: return at;
    case SongTurn::previous: return std::max(at - 1, 0);
    case SongTurn::on:
    case SongTurn::next: break;
    }
    return std::min(at + 1, songs);
}

std::string song_session_level_text(double gain_db) {
    // The sign is always printed: -2.5 becomes "-3 dB" and 0 becomes "+0 dB".
    long level = std::lround(gain_db); // halves away from zero
    char text[32];
    std::snprintf(text, sizeof text, "%+ld dB", level);
    return text;
}

// Each step is 1 dB, and the ends hold: one step up from 19.5 gives 20, not 20.5.
double song_session_gain_step(double gain_db, int steps) {
    constexpr double lowest_db = -30, highest_db = 20; // --gain's range
    return std::clamp(gain_db + steps, lowest_db, highest_db);
}

std::string song_session_clip_report() {
    if (sound_stream.clipped_samples == 0)
        return {};
    double gain_db = song_session.settings.gain_db;
    // The loudest sample, as a ratio to full scale, is turned into decibels and taken off the
    // gain, then rounded down to a tenth so that the advice never exceeds what fits. At 0 dB a
    // loudest of 2.0 gives -6.02, shown as -6.1.
    double fitting_db = std::floor((gain_db - 20 * std::log10(sound_stream.loudest)) * 10) / 10;
    char line[160];
    std::snprintf(line, sizeof line, "%llu %s clipped at full scale; --gain %.1f would have avoided it",
                  static_cast<unsigned long long>(sound_stream.clipped_samples),
                  sound_stream.clipped_samples == 1 ? "sample" : "samples", fitting_db);
    return line;
}

std::string song_session_limit_notice(const std::string& shown, double max_seconds) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g s", max_seconds);
    return shown + ": the render stopped at the limit of " + seconds +
           " of song time (--max-seconds); the file holds the song up to there";
}

// The limit is looked at before the decoder's flag, so a song cut there counts as limit even if it
// also met an unknown event. A code other than 0 or 1 leaves the outcome as it was, normally
// reached: started, but neither played nor failed. Call it while the decoder still holds this
// song's state.
void song_session_end_song(int code, bool at_limit) {
    if (code == exit_failure)
        set_outcome(SongOutcome::failed);
    else if (code == 0 && at_limit)
        set_outcome(SongOutcome::limit);
    else if (code == 0)
        set_outcome(decoder.stopped_at_unknown ? SongOutcome::stopped_early : SongOutcome::played);
}

std::vector<std::string> song_session_run_report(bool rendered) {
    const SongSessionState &run = song_session;
    // A single song needs no summary.
    if (run.songs < 2)
        return {};
    // A run that ended before its last song says so, as in "3 of 5 songs"; a full one says "5
    // songs".
    std::string songs = run.started < run.songs
                            ? std::to_string(run.started) + " of " + std::to_string(run.songs) + " songs"
                            : std::to_string(run.songs) + " songs";
    std::vector<std::string> lines = {songs + ": " + std::to_string(run.played) +
                                      (rendered ? " written, " : " played, ") +
                                      std::to_string(run.failed) + " failed, " +
                                      std::to_string(run.stopped_early) + " stopped early"};
    // each such song said why it stopped, but in a long run those lines
    // scroll away: the count comes once more, last
    if (run.limited > 0)
        lines.push_back(std::to_string(run.limited) + " of " + std::to_string(run.songs) +
                        " songs cut at the render's limit of song time (--max-seconds)");
    if (run.stopped_early > 0)
        lines.push_back(std::to_string(run.stopped_early) + " of " + std::to_string(run.songs) +
                        " songs stopped early at a system-exclusive or unknown meta event; "
                        "add --gm to play them as General MIDI, or --skip-unknown to pass such events");
    return lines;
}
