// Runs the whole program in-process on the virtual clock, with a recording
// port log and scripted keys, and reads the final screen memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/pc/port_bus.h"
#include "support/inspect.h"
#include "support/smf_builder.h"

struct ScriptedKey {
    uint64_t at_ms; // the key arrives once the clock has reached this time
    std::vector<uint8_t> codes;
};

struct HarnessState {
    std::vector<ScriptedKey> keys;
    bool waited_for_key = false; // read_key had to wait (the song ran to its end)
    std::vector<PortAccess> port_log;
    uint64_t break_at_ms = UINT64_MAX; // Ctrl-Break arrives at this time
};
extern HarnessState harness;

// Every module back to its start-up state; virtual clock; ports recorded.
void reset_program_state();
// Runs the main program on the song file and returns its exit code.
int run_program(const std::string& song_path, uint8_t device_flags = 2);
int run_song(const Bytes& smf, uint8_t device_flags = 2);
// The song from memory: no file is written or opened.
int run_song_bytes(const uint8_t* data, std::size_t size, uint8_t device_flags = 2);

std::vector<std::string> diagnostics_lines();
