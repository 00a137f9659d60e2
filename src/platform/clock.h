// The program clock. Its time is the due time: the program's start plus
// every delay_ms so far. Real mode sleeps to that deadline; virtual mode
// (render, tests) only advances the counter.
#pragma once

#include <cstdint>

enum class ClockMode { real, virtual_time };

// Called in real mode while waiting for an absolute monotonic deadline
// (nanoseconds); returns early when a key or a signal came. Draws and polls.
using WaitHook = void (*)(int64_t deadline_ns);
// Called in virtual mode after each advance (render synthesises up to now).
using AdvanceHook = void (*)(uint64_t now_ms);

struct ClockState {
    ClockMode mode = ClockMode::virtual_time;
    uint64_t due_ms = 0;       // time since start, by the clock
    int64_t start_ns = 0;      // monotonic time of the start (real mode)
    WaitHook wait_hook = nullptr;
    AdvanceHook advance_hook = nullptr;
    uint64_t resyncs = 0;      // times the due time was reset after falling behind
};
extern ClockState program_clock;

int64_t monotonic_ns();
void clock_start(ClockMode mode);
void delay_ms(uint16_t count);
uint64_t clock_now_ms();
// The clock's time in samples at the given rate.
uint64_t clock_now_samples(uint32_t rate_hz);
// Sleep to an absolute monotonic deadline, waking early for signals.
void sleep_until_ns(int64_t deadline_ns);

// For the benchmarks: with VELKARO_WAIT_TRACE=FILE in the environment the
// real clock records how late each wait ended, into an array made at start,
// and clock_trace_write appends one line to FILE: the song clock (ms), the
// wall-clock (CLOCK_REALTIME) time of the last wait's end and every
// lateness (ns). Off, it costs one test per wait.
struct WaitTrace {
    const char* path = nullptr;
    int64_t* late_ns = nullptr; // null: off
    uint32_t count = 0;
    uint32_t capacity = 0;
    int64_t last_end_ns = 0; // monotonic
};
extern WaitTrace clock_trace;

void clock_trace_open_from_env();
void clock_trace_write();
