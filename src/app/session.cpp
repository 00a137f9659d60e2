// Wiring: command line, screen (full-screen terminal or headless), clock
// (real or the render's), sound (live, render or none), then each song
// through the machine's one host table.
#include "app/session.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/diagnostics.h"
#include "formats/screen_dump.h"
#include "frontends/posix/output_file.h"
#include "frontends/posix/real_clock.h"
#include "frontends/posix/signals.h"
#include "frontends/posix/song_file.h"
#include "frontends/render/audio_render.h"
#include "frontends/taps/port_log.h"
#include "frontends/taps/vgm_capture.h"
#include "frontends/terminal/audio_live.h"
#include "frontends/terminal/presenter.h"
#include "frontends/terminal/terminal_title.h"
#include "machine/drivers/output_device.h"
#include "machine/machine.h"
#include "machine/program/main_program.h"
#include "synth/sound_stream.h"

namespace {

struct SessionState {
    ScreenDumpMode dump_mode = ScreenDumpMode::text; // headless: how the final screen is printed
    bool rendering = false; // this song: the virtual clock drives the render
    // Held until the song has loaded: a song that fails gets its one line only.
    std::string audio_notice;
    bool device_auto = false;        // --device auto: its fall-back to the speaker is told once
    bool fallback_told = false;
    int stopped_at_unknown = 0;      // songs of the run that ended at an unknown event
    std::string song_file;           // this song's, for the terminal's title
};
SessionState session;

// A notice goes to stderr (after the screen, when full screen) and, while
// playing, to the status row below the screen.
void notify(const std::string &notice) {
    diagnostic(notice);
    if (presenter.open)
        presenter_set_status(notice);
}

void poll_sound() {
    std::string notice;
    if (audio_live_poll(notice))
        notify(notice);
}

// The real clock's waits: the presenter draws and reads keys in them.
void headless_wait(int64_t deadline_ns) {
    poll_sound();
    sleep_until_ns(deadline_ns);
}

void terminal_wait(int64_t deadline_ns) {
    poll_sound();
    presenter_wait_hook(deadline_ns);
}

// --device auto may have fallen back to the speaker, which VGM cannot hold:
// better no file than one that stays silent.
bool capture_device_fits() {
    if (vgm_capture.out == output_file_none || output_device_is_fm())
        return true;
    diagnostic("cannot capture: no FM chip was found and VGM has no PC speaker chip "
               "(--port-log FILE records the speaker)");
    return false;
}

// --- the host table ---

int host_song_open(const std::string &name, int &error_number) {
    presenter_show(); // the open may block on a pipe: show what is there first
    return song_file_open(name, error_number);
}

uint64_t host_wait_until(uint64_t due_ms) {
    return session.rendering ? audio_render_advance(due_ms) : real_clock_wait_until(due_ms);
}

int host_read_keys(bool wait, uint8_t *codes, int capacity) {
    if (presenter.open)
        return presenter_read_keys(wait, codes, capacity);
    if (session.rendering)
        return audio_render_read_keys(wait, codes, capacity);
    return host_no_keys;
}

// The decoder marks a stop at an unknown event before it says why.
void host_notice(const std::string& notice) {
    notify(notice);
    if (decoder.stopped_at_unknown)
        terminal_title_state(TitleState::stopped_at_unknown);
}

void host_sound_event(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    sound_sink(kind, value, time_ms);
    if (kind == SoundEventKind::opl_write)
        vgm_capture_write(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF),
                          time_ms);
}

// Said once a run: a user who asked for auto may not hear that it is the speaker.
void tell_fallback() {
    if (!session.device_auto || session.fallback_told || output_device_is_fm())
        return;
    session.fallback_told = true;
    notify("--device auto found no FM chip: playing on the PC speaker");
}

bool host_song_loaded() {
    if (!capture_device_fits())
        return false;
    tell_fallback();
    terminal_title_song(session.song_file);
    if (session.rendering)
        audio_render_song_loaded();
    if (!session.audio_notice.empty())
        notify(session.audio_notice);
    session.audio_notice.clear();
    return true;
}

Host player_host() {
    Host table;
    song_file_serve(table);
    table.song_open = host_song_open;
    table.wait_until_ms = host_wait_until;
    table.stop_request = signals_stop_request;
    table.read_keys = host_read_keys;
    table.sound_event = host_sound_event;
    table.port_access = port_log_access;
    table.meta_text = vgm_capture_meta_text;
    table.notice = host_notice;
    table.song_loaded = host_song_loaded;
    return table;
}

// --- one song ---

ScreenDumpMode dump_mode_of(ScreenMode mode) {
    switch (mode) {
    case ScreenMode::ansi:
        return ScreenDumpMode::ansi;
    case ScreenMode::none:
        return ScreenDumpMode::none;
    default:
        return ScreenDumpMode::text;
    }
}

// The files beside the render; the port log hears every access from the first.
// A signal that came while a FIFO target waited for its reader ends the
// run as it would mid-song, not as a failed file.
int interrupted_code() {
    if (signal_state.terminate_signal != 0)
        return 128 + signal_state.terminate_signal;
    return signal_state.break_pending != 0 ? exit_break : 0;
}

void open_failed(const std::string &error) {
    if (interrupted_code() == 0)
        diagnostic(error);
}

bool open_outputs(const Options &options) {
    std::string error;
    if (!options.port_log_path.empty() && !port_log_open(options.port_log_path, error)) {
        open_failed(error);
        return false;
    }
    if (options.capture_path.empty())
        return true;
    if (!vgm_capture_open(options.capture_path, error)) {
        open_failed(error);
        return false;
    }
    return true;
}

bool open_sound(const Options& options, const SongJob& job) {
    sound_stream.opl_core = options.opl_core;
    session.rendering = !job.render_path.empty();
    if (session.rendering) {
        std::string error;
        if (!audio_render_open(job.render_path, error, job.render_format, options.rate_hz)) {
            open_failed(error);
            return false;
        }
        audio_render_await_length(); // host_song_loaded announces it
        return true;
    }
    real_clock_start();
    std::string notice;
    if (!options.no_audio && !audio_live_open(notice, options.audio_driver))
        session.audio_notice = notice; // held until the song has loaded
    return true;
}

void open_screen(const Options &options) {
    bool headless = options.screen != ScreenMode::terminal || !options.render_path.empty() ||
                    isatty(STDOUT_FILENO) == 0;
    session.dump_mode = dump_mode_of(options.screen);
    if (!headless && presenter_open()) // it takes the keys and the waits
        diagnostics.deferred = true;
    real_clock.wait_hook = presenter.open ? terminal_wait : headless_wait;
}

// Once, at the end: how much was clamped, and the gain that would not have.
void report_clipping(double gain_db) {
    if (sound_stream.clipped_samples == 0)
        return;
    double fitting_db = std::floor((gain_db - 20 * std::log10(sound_stream.loudest)) * 10) / 10;
    char line[160];
    std::snprintf(line, sizeof line, "%llu %s clipped at full scale; --gain %.1f would have avoided it",
                  static_cast<unsigned long long>(sound_stream.clipped_samples),
                  sound_stream.clipped_samples == 1 ? "sample" : "samples", fitting_db);
    diagnostic(line);
}

// The end of one song: its outputs closed (kept only on 0), its final
// screen printed when headless.
int end_song(int code, double gain_db) {
    audio_live_close();
    // the capture lasts as long as the render, whose length is fixed here
    vgm_capture_close(code == 0, render_length_samples(clock_now_ms(), vgm_rate_hz));
    audio_render_close(code == 0);
    port_log_close();
    report_clipping(gain_db);
    if (std::string error = output_file_close_all(code == 0); !error.empty()) {
        diagnostic(error);
        if (code == 0)
            code = exit_failure;
    }
    if (!presenter.open)
        screen_dump_write(stdout, session.dump_mode);
    std::fflush(stdout);
    return code;
}

// Each song as a program of its own: the machine as at start-up.
int run_song(const Options &options, const Host &host_table, const SongJob &job, bool last) {
    SongRun run;
    run.file = job.file;
    run.device_flags = options.device_flags;
    run.wait_for_key = last; // earlier songs go straight on to the next
    run.fm_chip = options.opl_core != OplCore::none;
    run.skip_unknown = options.skip_unknown;
    run.transpose = options.transpose;
    session.audio_notice.clear();
    session.song_file = job.file;
    machine_start_song(host_table, run);
    if (!open_outputs(options) || !open_sound(options, job)) {
        int interrupted = interrupted_code();
        return end_song(interrupted != 0 ? interrupted : exit_failure, options.gain_db);
    }
    int code = machine_play_song(run);
    session.stopped_at_unknown += decoder.stopped_at_unknown ? 1 : 0;
    return end_song(code, options.gain_db);
}

// Each such song said why it stopped, but in a long run those lines scroll
// away: the count comes once more at the end.
void report_unknown_stops(std::size_t songs) {
    if (songs < 2 || session.stopped_at_unknown == 0)
        return;
    diagnostic(std::to_string(session.stopped_at_unknown) + " of " + std::to_string(songs) +
               " songs stopped early at a system-exclusive or unknown meta event; "
               "--skip-unknown plays past such events");
}

// A break, a signal or an exhausted heap ends the whole run.
bool ends_the_run(int code) {
    return code != 0 && code != exit_failure;
}

int finish(int code, std::size_t songs) {
    if (presenter.open)
        presenter_close();
    std::fflush(stdout);
    diagnostics.deferred = false;
    diagnostics_flush();
    report_unknown_stops(songs);
    clock_trace_write();
    return code;
}

} // namespace

int run_session(const Options &options) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN); // a file size limit fails the write, which removes the file
    signals_install();
    clock_trace_open_from_env();
    sound_stream.gain = static_cast<float>(std::pow(10.0, options.gain_db / 20));
    session.device_auto = options.device_flags == (device_flag_speaker | device_flag_fm);
    open_screen(options); // first, so notices wait until the terminal is back
    const Host host_table = player_host();
    int code = 0;
    for (size_t i = 0; i < options.songs.size(); ++i) {
        int song_code =
            run_song(options, host_table, options.songs[i], i + 1 == options.songs.size());
        if (ends_the_run(song_code))
            return finish(song_code, options.songs.size());
        code = std::max(code, song_code);
    }
    return finish(code, options.songs.size());
}
