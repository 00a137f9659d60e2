// The main sequence: screen, banner, device, load, report, panel, play,
// key, silence, "Done.". Ends with halt_program.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int exit_failure = 1; // a song that cannot be loaded, no device

struct MainProgramOptions {
    uint8_t device_flags = 2;
    void (*before_load)() = nullptr; // the load may block on a pipe: show what is there
    void (*after_load)() = nullptr; // a look at the loaded song before it plays
    bool wait_for_key = true;       // false: at the song's end only a key already pressed is taken
    // Set: the song is these bytes instead of the file named on the command line.
    const uint8_t* song_bytes = nullptr;
    std::size_t song_size = 0;
};

[[noreturn]] void run_main_program(const MainProgramOptions& options);
