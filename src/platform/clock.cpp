/*
 * Keeps the program's time as a count of milliseconds that delay_ms advances, and in real mode
 * holds the program until the monotonic clock reaches that count. Deadlines are measured from the
 * one start_ns set by clock_start, so a late wake-up shortens the next wait instead of adding up.
 * Hooks in program_clock can do the waiting or follow the virtual clock. An optional trace gathers
 * lateness in memory until clock_trace_write.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/signals.h"

ClockState program_clock;
WaitTrace clock_trace;

namespace {
constexpr int64_t ns_per_ms = 1'000'000;
constexpr int64_t resync_after_ns = 1'000 * ns_per_ms;
constexpr uint32_t trace_waits = 1 << 20;

// A full array drops further lateness values, but last_end_ns still moves on with each wait.
void trace_wait(int64_t now, int64_t deadline) {
    clock_trace.last_end_ns = now;
    if (clock_trace.count < clock_trace.capacity)
        clock_trace.late_ns[clock_trace.count++] = now - deadline;
}
} // namespace

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void clock_start(ClockMode mode) {
    ClockState fresh;
    fresh.mode = mode;
    // The hooks outlive a restart, while due_ms and resyncs go back to 0.
    fresh.wait_hook = program_clock.wait_hook;
    fresh.advance_hook = program_clock.advance_hook;
    fresh.start_ns = monotonic_ns();
    program_clock = fresh;
}

void sleep_until_ns(int64_t deadline_ns) {
    timespec until{};
    until.tv_sec = deadline_ns / 1'000'000'000;
    until.tv_nsec = deadline_ns % 1'000'000'000;
    // EINTR returns early: the caller polls the signal flags
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

void delay_ms(uint16_t count) {
    program_clock.due_ms += count;
    if (program_clock.mode == ClockMode::virtual_time) {
        if (program_clock.advance_hook != nullptr)
            program_clock.advance_hook(program_clock.due_ms);
        signals_poll_terminate();
        return;
    }
    // Three delays of 10 ms are due at start + 10, + 20 and + 30 ms, however late each wake-up
    // was.
    int64_t deadline = program_clock.start_ns + static_cast<int64_t>(program_clock.due_ms) * ns_per_ms;
    int64_t now = monotonic_ns();
    // stopped or suspended: pick up from now instead of rushing the missed events
    if (now - deadline > resync_after_ns) {
        // Due at 5,000 ms but reached at 9,000: 4,000 ms late is over the 1,000 allowed, so due_ms
        // becomes 9,000 and the next delay counts from there.
        program_clock.due_ms = static_cast<uint64_t>((now - program_clock.start_ns) / ns_per_ms);
        ++program_clock.resyncs;
        return;
    }
    // A sleep or hook may return early, so the time is read again each round.
    while ((now = monotonic_ns()) < deadline) {
        if (program_clock.wait_hook != nullptr)
            program_clock.wait_hook(deadline);
        else
            sleep_until_ns(deadline);
        // a way out taken mid-wait happens now: its silence must not be
        // stamped at a deadline that never comes
        if (signals_pending() && !signal_state.polling)
            program_clock.due_ms = static_cast<uint64_t>((monotonic_ns() - program_clock.start_ns) / ns_per_ms);
        signals_poll_terminate();
        if (signal_state.break_pending != 0)
            break; // feels immediate; the program stops at its next output
    }
    if (clock_trace.late_ns != nullptr)
        trace_wait(now, deadline);
}

uint64_t clock_now_ms() { return program_clock.due_ms; }

uint64_t clock_now_samples(uint32_t rate_hz) { return program_clock.due_ms * rate_hz / 1000; }

void clock_trace_open_from_env() {
    const char* path = std::getenv("VELKARO_WAIT_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    clock_trace.path = path;
    clock_trace.late_ns = new int64_t[trace_waits];
    clock_trace.capacity = trace_waits;
}

void clock_trace_write() {
    if (clock_trace.late_ns == nullptr)
        return;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t wall_ns = static_cast<int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
    // The last wait's end was taken on the monotonic clock, so its age is subtracted from the wall
    // time: 3 ms ago at 10.000 s gives 9.997 s.
    int64_t last_end_wall_ns = wall_ns - (monotonic_ns() - clock_trace.last_end_ns);
    if (FILE* file = std::fopen(clock_trace.path, "a"); file != nullptr) {
        std::fprintf(file, "%llu %lld", static_cast<unsigned long long>(program_clock.due_ms),
                     static_cast<long long>(last_end_wall_ns));
        for (uint32_t i = 0; i < clock_trace.count; ++i)
            std::fprintf(file, " %lld", static_cast<long long>(clock_trace.late_ns[i]));
        std::fputc('\n', file);
        std::fclose(file);
    }
    delete[] clock_trace.late_ns;
    clock_trace = {};
}
