// The real clock of a song played live: the machine's due time laid on a
// monotonic clock. A wait sleeps to its absolute deadline (no busy wait),
// wakes early for a signal, and lets the presenter draw and poll inside it.
#pragma once

#include <cstdint>

// Called while waiting for an absolute monotonic deadline (nanoseconds);
// returns early when a key or a signal came. Draws and polls.
using WaitHook = void (*)(int64_t deadline_ns);

struct RealClockState {
    int64_t start_ns = 0; // monotonic time of the song's start
    WaitHook wait_hook = nullptr;
    uint64_t last_due_ms = 0;
    uint64_t resyncs = 0; // times the due time was reset after falling behind
    bool cut_wait = false; // a key has ended the song: the wait it came in ends now
};
extern RealClockState real_clock;

int64_t monotonic_ns();
// Sleep to an absolute monotonic deadline, waking early for signals.
void sleep_until_ns(int64_t deadline_ns);
// A new song starts now; the wait hook stays.
void real_clock_start();
// The song was held (paused) so long: every later due time comes that much later.
void real_clock_hold(int64_t held_ns);
// The host's wait: until start + due_ms. Returns the time the machine goes
// on from: due_ms; now, when a signal cut the wait short or the program
// is more than a second behind (stopped, suspended: the missed events are
// not rushed through).
uint64_t real_clock_wait_until(uint64_t due_ms);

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
