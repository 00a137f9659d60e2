// The main sequence: screen, banner, device, load, report, panel, play,
// key, silence, "Done.". Ends with halt_program.
#pragma once

struct SongRun;

constexpr int exit_failure = 1; // a song that cannot be loaded, no device

[[noreturn]] void run_main_program(const SongRun& run);
