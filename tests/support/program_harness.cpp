#include "support/program_harness.h"

#include "app/fresh_start.h"

#include "machine/pc/clock.h"
#include "machine/pc/command_line.h"
#include "machine/pc/console.h"
#include "app/diagnostics.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/heap.h"
#include "machine/pc/keyboard.h"
#include "frontends/posix/signals.h"
#include "machine/pc/opl2.h"
#include "machine/pc/pit_speaker.h"
#include "machine/program/decoder.h"
#include "machine/program/main_program.h"
#include "machine/program/panel.h"
#include "machine/program/playback.h"
#include "machine/song/song.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"

HarnessState harness;

namespace {

void deliver_due_keys() {
    while (!harness.keys.empty() && harness.keys.front().at_ms <= clock_now_ms()) {
        for (uint8_t code : harness.keys.front().codes)
            keyboard_push(code);
        harness.keys.erase(harness.keys.begin());
    }
}

void scripted_keys(bool wait) {
    deliver_due_keys();
    if (!wait || !keyboard.pending.empty())
        return;
    harness.waited_for_key = true;
    if (harness.keys.empty()) {
        keyboard_push(13);
        return;
    }
    for (uint8_t code : harness.keys.front().codes)
        keyboard_push(code);
    harness.keys.erase(harness.keys.begin());
}

void scripted_break(uint64_t now_ms) {
    if (now_ms >= harness.break_at_ms)
        signals_request_break();
}

} // namespace

void reset_program_state() {
    fresh_start();
    harness = {};
    keyboard.source = scripted_keys;
    signal_state = {};
    port_bus.log = &harness.port_log;
    pit_speaker_attach();
    opl2_attach();
    program_clock.advance_hook = scripted_break;
    clock_start(ClockMode::virtual_time);
    diagnostics = {};
    diagnostics.deferred = true;
}

namespace {

int run_with(const MainProgramOptions& options) {
    try {
        run_main_program(options);
    } catch (const Halt& halt) {
        free_song();
        return halt.code;
    }
}

} // namespace

int run_program(const std::string& song_path, uint8_t device_flags) {
    command_line.parameters = {song_path};
    MainProgramOptions options;
    options.device_flags = device_flags;
    return run_with(options);
}

int run_song_bytes(const uint8_t* data, std::size_t size, uint8_t device_flags) {
    static const uint8_t no_bytes = 0;
    command_line.parameters = {"song.mid"};
    MainProgramOptions options;
    options.device_flags = device_flags;
    options.song_bytes = data != nullptr ? data : &no_bytes;
    options.song_size = data != nullptr ? size : 0;
    return run_with(options);
}

int run_song(const Bytes& smf, uint8_t device_flags) {
    return run_program(write_temp_file("song.mid", smf), device_flags);
}

std::vector<std::string> diagnostics_lines() { return diagnostics.held; }
