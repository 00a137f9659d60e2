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
#include "machine/drivers/fm_chip.h"
#include "machine/machine.h"
#include "machine/program/main_program.h"
#include "machine/program/song_length.h"
#include "synth/sound_stream.h"

namespace {

struct SessionState {
    ScreenDumpMode dump_mode = ScreenDumpMode::text; // headless: how the final screen is printed
    bool rendering = false; // this song: the virtual clock drives the render
    // Held until the song has loaded: a song that fails gets its one line only.
    std::string audio_notice;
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
    if (vgm_capture.out == output_file_none || output.device.reset == fm_reset)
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
    if (wait && session.rendering)
        audio_render_ring_out(); // in place of a key that cannot come: the song's end rings out
    return host_no_keys;
}

void host_sound_event(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    sound_sink(kind, value, time_ms);
    if (kind == SoundEventKind::opl_write)
        vgm_capture_write(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF),
                          time_ms);
}

bool host_song_loaded() {
    if (!capture_device_fits())
        return false;
    if (session.rendering) // the file's format depends on the length: before any sample
        audio_render_set_total_ms(
            static_cast<uint64_t>(song_length_ms(song, decoder.skip_unknown)));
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
    table.notice = notify;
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
bool open_outputs(const Options &options) {
    std::string error;
    if (!options.port_log_path.empty() && !port_log_open(options.port_log_path, error)) {
        diagnostic(error);
        return false;
    }
    if (options.capture_path.empty())
        return true;
    if (!vgm_capture_open(options.capture_path, error)) {
        diagnostic(error);
        return false;
    }
    return true;
}

bool open_sound(const Options &options, const std::string &render_path) {
    sound_stream.opl_core = options.opl_core;
    session.rendering = !render_path.empty();
    if (session.rendering) {
        std::string error;
        if (!audio_render_open(render_path, error)) {
            diagnostic(error);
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
    std::snprintf(line, sizeof line,
                  "%llu samples clipped at full scale; --gain %.1f would have avoided it",
                  static_cast<unsigned long long>(sound_stream.clipped_samples), fitting_db);
    diagnostic(line);
}

// The end of one song: its outputs closed (kept only on 0), its final
// screen printed when headless.
int end_song(int code, double gain_db) {
    audio_live_close();
    // the capture lasts as long as the render, whose length is fixed here
    vgm_capture_close(code == 0, render_length_samples(clock_now_ms()));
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
    machine_start_song(host_table, run);
    if (!open_outputs(options) || !open_sound(options, job.render_path))
        return end_song(exit_failure, options.gain_db);
    return end_song(machine_play_song(run), options.gain_db);
}

// A break, a signal or an exhausted heap ends the whole run.
bool ends_the_run(int code) {
    return code != 0 && code != exit_failure;
}

int finish(int code) {
    if (presenter.open)
        presenter_close();
    std::fflush(stdout);
    diagnostics.deferred = false;
    diagnostics_flush();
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
    open_screen(options); // first, so notices wait until the terminal is back
    const Host host_table = player_host();
    int code = 0;
    for (size_t i = 0; i < options.songs.size(); ++i) {
        int song_code =
            run_song(options, host_table, options.songs[i], i + 1 == options.songs.size());
        if (ends_the_run(song_code))
            return finish(song_code);
        code = std::max(code, song_code);
    }
    return finish(code);
}
