// Wiring: command line, screen (full-screen terminal or headless), clock
// (real or virtual), sound (live, render or none), then the main program.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>

#include "app/options.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/exit_chain.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/hardware/audio_live.h"
#include "platform/hardware/audio_render.h"
#include "platform/hardware/opl2.h"
#include "platform/hardware/opl_synth.h"
#include "platform/hardware/pit_speaker.h"
#include "platform/hardware/sound_stream.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/screen_dump.h"
#include "player/decoder.h"
#include "player/main_program.h"
#include "player/playback.h"
#include "song/song.h"

namespace {

struct AppState {
    ScreenDumpMode dump_mode = ScreenDumpMode::text; // headless: how the final screen is printed
    bool rendering = false;
    // Held until the song has loaded: a song that fails gets its one line only.
    std::string audio_notice;
};
AppState app;

void poll_sound() {
    std::string notice;
    if (audio_live_poll(notice))
        diagnostic(notice);
}

void headless_wait(int64_t deadline_ns) {
    poll_sound();
    sleep_until_ns(deadline_ns);
}

void terminal_wait(int64_t deadline_ns) {
    poll_sound();
    presenter_wait_hook(deadline_ns);
}

void song_loaded() {
    if (app.rendering) // the file's format depends on the length: before any sample
        audio_render_set_total_ms(static_cast<uint64_t>(measure_song_ms()));
    if (!app.audio_notice.empty())
        diagnostic(app.audio_notice);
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

bool open_sound(const Options& options) {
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
        audio_render_await_length(); // song_loaded announces it
        return true;
    }
    clock_start(ClockMode::real);
    std::string notice;
    if (!options.no_audio && !audio_live_open(notice))
        app.audio_notice = notice;
    return true;
}

void open_screen(const Options& options) {
    bool headless = options.screen != ScreenMode::terminal || !options.render_path.empty() ||
                    isatty(STDOUT_FILENO) == 0;
    app.dump_mode = dump_mode_of(options.screen);
    if (!headless && presenter_open()) { // it takes the keys and the waits
        diagnostics.deferred = true;
        program_clock.wait_hook = terminal_wait; // the presenter's wait, with the sound polled
        return;
    }
    keyboard.headless = true;
    program_clock.wait_hook = headless_wait;
}

int play(const Options& options) {
    MainProgramOptions program;
    program.device_flags = options.device_flags;
    app.rendering = !options.render_path.empty();
    program.after_load = song_loaded;
    try {
        run_main_program(program);
    } catch (const Halt& halt) {
        return halt.code;
    } catch (const std::bad_alloc&) {
        run_exit_chain();
        return exit_heap_exhausted;
    }
}

int finish(int code) {
    audio_live_close();
    audio_render_close(code != exit_failure);
    if (!audio_render.error.empty()) {
        diagnostic(audio_render.error);
        code = exit_failure;
    }
    if (presenter.open)
        presenter_close();
    else
        screen_dump_write(stdout, app.dump_mode);
    std::fflush(stdout);
    free_song();
    diagnostics.deferred = false;
    diagnostics_flush();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    ParseResult parsed = parse_options(argc, argv, isatty(STDIN_FILENO) != 0);
    if (!parsed.run)
        return parsed.exit_code;
    const Options& options = parsed.options;
    std::signal(SIGPIPE, SIG_IGN);
    signals_install();
    console_reset();
    song_init();
    command_line.parameters = {options.file};
    decoder.skip_unknown = options.skip_unknown;
    open_screen(options); // first, so notices wait until the terminal is back
    if (!open_sound(options))
        return finish(exit_failure);
    return finish(play(options));
}
