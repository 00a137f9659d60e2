// Wiring: command line, screen (full-screen terminal or headless), clock
// (real or the render's), sound (live, render or none), then each song
// through the machine's one host table.
#include "app/session.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "app/bank_load.h"
#include "app/diagnostics.h"
#include "app/out_of_memory.h"
#include "app/steering.h"
#include "formats/screen_dump.h"
#include "frontends/posix/output_file.h"
#include "frontends/posix/real_clock.h"
#include "frontends/posix/signals.h"
#include "frontends/posix/song_file.h"
#include "frontends/render/audio_render.h"
#include "frontends/session/song_session.h"
#include "frontends/taps/port_log.h"
#include "frontends/taps/vgm_capture.h"
#include "frontends/terminal/audio_live.h"
#include "frontends/terminal/presenter.h"
#include "frontends/terminal/terminal_title.h"
#include "machine/drivers/output_device.h"
#include "machine/machine.h"
#include "machine/pc/heap.h"
#include "machine/program/main_program.h"
#include "synth/sound_stream.h"

namespace {

// The terminal player's own part of the run; what every front-end does
// around a song is song_session's.
struct SessionState {
    ScreenDumpMode dump_mode = ScreenDumpMode::text; // headless: how the final screen is printed
    bool rendering = false; // this song: the virtual clock drives the render
    // Held until a song has loaded (a song that fails gets its one line
    // only), and said once a run: every song would open no device alike.
    std::string audio_notice;
    bool audio_told = false;
    std::string song_file;           // this song's, for the terminal's title
    std::string song_file_shown;     // as its notices name it
    int song_index = 0;              // in the options' list
    std::string failure;             // why the last song failed: the next one shows it too
    // With steering, each song's bytes as its first load read them: a seek,
    // p or n plays it again from memory, never from its file again (standard
    // input cannot be read twice, a file may have changed since).
    std::vector<std::vector<uint8_t>> song_bytes;
    std::vector<bool> bytes_kept;
    double max_seconds = render_default_max_seconds; // a render's most song time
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

// Steering shows the position as it runs, so a long wait is waited in
// slices (the real clock calls again until its deadline).
void terminal_wait(int64_t deadline_ns) {
    constexpr int64_t position_refresh_ns = 200'000'000;
    poll_sound();
    if (presenter.steer != nullptr) {
        show_steering();
        deadline_ns = std::min(deadline_ns, monotonic_ns() + position_refresh_ns);
    }
    presenter_wait_hook(deadline_ns);
}

// --device auto may have fallen back to the speaker, which VGM cannot hold:
// better no file than one that stays silent.
bool capture_device_fits() {
    if (vgm_capture.out == output_file_none)
        return true;
    std::string misfit = song_session_capture_misfit();
    if (!misfit.empty())
        diagnostic(misfit);
    return misfit.empty();
}

// --- the host table ---

int host_song_open(const std::string &name, int &error_number) {
    presenter_show(); // the open may block on a pipe: show what is there first
    return song_file_open(name, error_number);
}

uint64_t host_wait_until(uint64_t due_ms) {
    steering_before_wait();
    return session.rendering ? audio_render_advance(due_ms) : real_clock_wait_until(due_ms);
}

int host_read_keys(bool wait, uint8_t *codes, int capacity) {
    steering_before_key_read(wait);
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
    // the capture ends where the render does
    if (sound_event_is_opl(kind) && !(session.rendering && audio_render.limit.reached))
        vgm_capture_write(sound_event_register(kind, value), static_cast<uint8_t>(value & 0xFF), time_ms);
}

// A user who asked for auto may not hear that it is the speaker.
void tell_fallback() {
    if (std::string fallback = song_session_fallback_notice(); !fallback.empty())
        notify(fallback);
}

void tell_audio_notice() {
    if (session.audio_notice.empty() || session.audio_told)
        return;
    session.audio_told = true;
    notify(session.audio_notice);
}

void keep_song_bytes() {
    auto index = static_cast<std::size_t>(session.song_index);
    if (index >= session.bytes_kept.size() || session.bytes_kept[index])
        return;
    session.song_bytes[index] = song_file_take_bytes();
    session.bytes_kept[index] = !session.song_bytes[index].empty();
}

bool host_song_loaded() {
    if (!capture_device_fits())
        return false;
    tell_fallback();
    terminal_title_song(session.song_file);
    if (presenter.steer != nullptr) {
        keep_song_bytes();
        steering_song_loaded(song_session_length_ms());
    }
    if (session.rendering)
        audio_render_song_loaded();
    tell_audio_notice();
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

// A render below the run's folder: the folders of its input's path.
bool make_render_folders(const SongJob &job) {
    std::error_code failure;
    std::filesystem::path folder = std::filesystem::path(job.render_path).parent_path();
    if (!job.make_folders || std::filesystem::create_directories(folder, failure) || !failure)
        return true;
    open_failed("cannot make the folder \"" + folder.string() + "\" (" + failure.message() + ")");
    return false;
}

bool open_sound(const Options& options, const SongJob& job, bool again) {
    session.rendering = !job.render_path.empty();
    if (session.rendering) {
        std::string error;
        if (!make_render_folders(job))
            return false;
        if (!audio_render_open(job.render_path, error, job.render_format, options.rate_hz,
                               song_session_sound())) {
            open_failed(error);
            return false;
        }
        audio_render_limit(options.max_seconds);
        audio_render_await_length(); // host_song_loaded announces it
        return true;
    }
    real_clock_start();
    if (again) { // the device stays open through a seek (or was never opened)
        audio_live_restart(song_session_sound());
        return true;
    }
    std::string notice;
    if (!options.no_audio && !audio_live_open(notice, song_session_sound(), options.audio_driver))
        session.audio_notice = notice; // held until the song has loaded
    return true;
}

void open_screen(const Options &options) {
    bool headless = options.screen != ScreenMode::terminal || !options.render_path.empty() ||
                    isatty(STDOUT_FILENO) == 0;
    session.dump_mode = dump_mode_of(options.screen);
    if (!headless && presenter_open()) // it takes the keys and the waits
        diagnostics.deferred = true;
    if (presenter.open && options.general_midi) {
        presenter.steer = steer_act; // keys steer the run rather than stop the song
        song_file_keep_bytes(true);
    }
    real_clock.wait_hook = presenter.open ? terminal_wait : headless_wait;
}

// A song of a list failed: the title says so now, and the status row keeps
// saying why while the next song starts.
void tell_failure() {
    session.failure = presenter.notice;
    terminal_title.song = session.song_file;
    terminal_title_state(TitleState::failed);
    steering_tell_failure(session.failure);
}

// The end of one song: its outputs closed (kept only on 0), its final
// screen printed when headless.
int end_song(int code) {
    bool sought = steer.turn == SongTurn::seek; // the song goes on from elsewhere
    if (!sought)
        audio_live_close();
    // the capture lasts as long as the render, whose length is fixed here
    uint64_t capture_end = render_length_samples(clock_now_ms(), vgm_rate_hz);
    if (session.rendering)
        capture_end = std::min(capture_end, static_cast<uint64_t>(std::llround(session.max_seconds * vgm_rate_hz)));
    vgm_capture_close(code == 0, capture_end);
    audio_render_close(code == 0);
    bool at_limit = session.rendering && code == 0 && audio_render.limit.reached;
    if (at_limit)
        diagnostic(song_session_limit_notice(session.song_file_shown, session.max_seconds));
    port_log_close();
    if (std::string clipping = song_session_clip_report(); !clipping.empty() && !sought)
        diagnostic(clipping);
    if (std::string error = output_file_close_all(code == 0); !error.empty()) {
        diagnostic(error);
        if (code == 0)
            code = exit_failure;
    }
    if (!presenter.open)
        screen_dump_write(stdout, session.dump_mode);
    else if (code == exit_failure)
        tell_failure();
    std::fflush(stdout);
    if (!sought) // not a song played
        song_session_end_song(code, at_limit);
    return code;
}

// A song the plan refused (its render's name taken, or outside the input
// root): its line, and the run goes on.
int refuse_song(const SongJob &job) {
    diagnostic(job.refused);
    song_session_end_song(exit_failure);
    return exit_failure;
}

// Each song as a program of its own: the machine as at start-up.
// After a seek key, the same song again from the new time.
int run_song(const Options &options, const Host &host_table, int index, bool last) {
    const SongJob &job = options.songs[static_cast<std::size_t>(index)];
    if (!job.refused.empty())
        return refuse_song(job);
    bool again = steer.turn == SongTurn::seek;
    uint64_t seek_to_ms = again ? steer.seek_to_ms : 0;
    SongRun run = song_session_run(host_table, job.file, last);
    run.seek_to_ms = seek_to_ms;
    if (const std::vector<uint8_t> &bytes = session.song_bytes[static_cast<std::size_t>(index)]; !bytes.empty()) {
        run.bytes = bytes.data();
        run.size = bytes.size();
    }
    session.song_file = job.file;
    session.song_file_shown = job.file.empty() ? "<stdin>" : job.file;
    session.song_index = index;
    out_of_memory_song(job.file);
    // a key typed for the last song does not stop this one; steering
    // drops every key but its own, which are for the song that follows
    presenter_start_song(again || presenter.steer != nullptr);
    steering_start_song(again, seek_to_ms);
    if (!session.failure.empty()) {
        presenter_set_status(session.failure);
        session.failure.clear();
    }
    machine_start_song(run);
    if (!open_outputs(options) || !open_sound(options, job, again)) {
        int interrupted = interrupted_code();
        return end_song(interrupted != 0 ? interrupted : exit_failure);
    }
    int code = machine_play_song(run);
    if (code == exit_heap_exhausted) // the host's memory ran out under the song's heap, now given back
        diagnostic(out_of_memory_text());
    return end_song(code);
}

// A break, a signal or an exhausted heap ends the whole run.
bool ends_the_run(int code) {
    return code != 0 && code != exit_failure;
}

int finish(int code, bool rendered) {
    if (presenter.open)
        presenter_close();
    std::fflush(stdout);
    diagnostics.deferred = false;
    diagnostics_flush();
    for (const std::string &line : song_session_run_report(rendered))
        diagnostic(line);
    clock_trace_write();
    return code;
}

RunSettings run_settings(const Options &options) {
    RunSettings settings{options.device_flags, options.opl_core, options.skip_unknown, options.transpose,
                         options.gain_db, options.general_midi, options.loop_count, options.fade_s};
    settings.chip = options.chip;
    settings.chips = options.chips;
    return settings;
}

} // namespace

int run_session(const Options &options) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN); // a file size limit fails the write, which removes the file
    signals_install();
    clock_trace_open_from_env();
    session = {};
    session.max_seconds = options.max_seconds;
    session.song_bytes.resize(options.songs.size());
    session.bytes_kept.resize(options.songs.size());
    steer_run = {};
    RunSettings settings = run_settings(options);
    static GmBank bank; // the run's, for every song of it
    if (!options.bank_path.empty()) {
        std::string why, notice;
        if (!bank_load(options.bank_path, bank, why, notice)) {
            std::fprintf(stderr, "velkaro: %s\n", why.c_str());
            return 1; // nothing is played
        }
        settings.gm_bank = &bank;
        if (!notice.empty())
            diagnostic(notice); // held until the full screen is left
    }
    song_session_start_run(settings, static_cast<int>(options.songs.size()));
    open_screen(options); // first, so notices wait until the terminal is back
    const Host host_table = player_host();
    bool rendered = !options.render_path.empty();
    int code = 0;
    int songs = static_cast<int>(options.songs.size());
    for (int i = 0; i < songs; i = song_session_next_song(i, songs, steer.turn)) {
        song_session_select(i);
        int song_code = run_song(options, host_table, i, i + 1 == songs);
        if (ends_the_run(song_code))
            return finish(song_code, rendered);
        if (steer.turn != SongTurn::seek) // a seek goes on with the same song
            code = std::max(code, song_code);
    }
    return finish(code, rendered);
}
