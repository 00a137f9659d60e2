// Wiring: command line, screen (full-screen terminal or headless), clock
// (real or virtual), sound (live, render or none), then the main program.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>

#include "app/fresh_start.h"
#include "app/options.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/exit_chain.h"
#include "platform/hardware/audio_live.h"
#include "platform/hardware/audio_render.h"
#include "platform/hardware/opl2.h"
#include "platform/hardware/opl_synth.h"
#include "platform/hardware/pit_speaker.h"
#include "platform/hardware/port_log.h"
#include "platform/hardware/sound_stream.h"
#include "platform/hardware/vgm_capture.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include "platform/output_file.h"
#include "platform/signals.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/screen_dump.h"
#include "player/decoder.h"
#include "player/main_program.h"
#include "player/playback.h"
#include "song/song.h"
#include "sound/fm_chip.h"
#include "sound/output_device.h"

namespace {

struct AppState {
    ScreenDumpMode dump_mode = ScreenDumpMode::text; // headless: how the final screen is printed
    // Held until the song has loaded: a song that fails gets its one line only.
    std::string audio_notice;
};
AppState app;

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
void check_capture_device() {
    if (vgm_capture.out == output_file_none || output.device.reset == fm_reset)
        return;
    diagnostic("cannot capture: no FM chip was found and VGM has no PC speaker chip "
               "(--port-log FILE records the speaker)");
    halt_program(exit_failure);
}

void after_load() {
    check_capture_device();
    if (audio_render.file != nullptr) // the file's format depends on the length: before any sample
        audio_render_set_total_ms(static_cast<uint64_t>(measure_song_ms()));
    if (!app.audio_notice.empty())
        notify(app.audio_notice);
    app.audio_notice.clear();
}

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
    decoder.meta_text_hook = vgm_capture_meta_text;
    return true;
}

bool open_sound(const Options &options) {
    pit_speaker.sink = sound_sink;
    pit_speaker_attach();
    opl2.sink = sound_sink;
    if (options.opl_core != OplCore::none)
        opl2_attach();
    opl_sound_attach(options.opl_core);
    if (!options.render_path.empty()) {
        clock_start(ClockMode::virtual_time);
        std::string error;
        if (!audio_render_open(options.render_path, error)) {
            diagnostic(error);
            return false;
        }
        keyboard.idle_wait = audio_render_ring_out; // the song's end rings out
        audio_render_await_length();                // after_load announces it
        return true;
    }
    clock_start(ClockMode::real);
    std::string notice;
    if (!options.no_audio && !audio_live_open(notice, options.audio_driver))
        app.audio_notice = notice; // held until the song has loaded
    return true;
}

void open_screen(const Options &options) {
    bool headless = options.screen != ScreenMode::terminal || !options.render_path.empty() ||
                    isatty(STDOUT_FILENO) == 0;
    app.dump_mode = dump_mode_of(options.screen);
    if (!headless && presenter_open()) // it takes the keys and the waits
        diagnostics.deferred = true;
}

// The keys and the waits, for each song afresh.
void wire_screen() {
    if (presenter.open) {
        keyboard.source = presenter_key_source;
        program_clock.wait_hook = terminal_wait; // the presenter's wait, with the sound polled
        return;
    }
    keyboard.headless = true;
    program_clock.wait_hook = headless_wait;
}

int play(const Options &options, bool last) {
    MainProgramOptions program;
    program.device_flags = options.device_flags;
    program.wait_for_key = last; // earlier songs go straight on to the next
    program.before_load = presenter_show;
    program.after_load = after_load;
    try {
        run_main_program(program);
    } catch (const Halt &halt) {
        return halt.code;
    } catch (const std::bad_alloc &) {
        run_exit_chain();
        return exit_heap_exhausted;
    }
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
        screen_dump_write(stdout, app.dump_mode);
    std::fflush(stdout);
    free_song();
    return code;
}

// Each song as a program of its own: every module as at start-up.
int run_song(const Options &options, const SongJob &job, bool last) {
    fresh_start();
    app.audio_notice.clear();
    command_line.parameters = {job.file};
    decoder.skip_unknown = options.skip_unknown;
    decoder.transpose = options.transpose;
    wire_screen();
    Options song_options = options;
    song_options.render_path = job.render_path;
    if (!open_outputs(song_options) || !open_sound(song_options))
        return end_song(exit_failure, options.gain_db);
    return end_song(play(song_options, last), options.gain_db);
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

int main(int argc, char **argv) {
    ParseResult parsed = parse_options(argc, argv, isatty(STDIN_FILENO) != 0);
    if (!parsed.run)
        return parsed.exit_code;
    const Options &options = parsed.options;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN); // a file size limit fails the write, which removes the file
    signals_install();
    clock_trace_open_from_env();
    sound_stream.gain = static_cast<float>(std::pow(10.0, options.gain_db / 20));
    open_screen(options); // first, so notices wait until the terminal is back
    int code = 0;
    for (size_t i = 0; i < options.songs.size(); ++i) {
        int song_code = run_song(options, options.songs[i], i + 1 == options.songs.size());
        if (ends_the_run(song_code))
            return finish(song_code);
        code = std::max(code, song_code);
    }
    return finish(code);
}
