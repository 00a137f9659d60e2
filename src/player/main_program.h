// The main sequence: screen, banner, device, load, report, panel, play,
// key, silence, "Done.". Ends with halt_program.
#pragma once

#include <cstdint>

struct MainProgramOptions {
    uint8_t device_flags = 2;
};

[[noreturn]] void run_main_program(const MainProgramOptions& options);
