/*
 * Holds the program to real time by turning its milliseconds into absolute deadlines on the
 * monotonic clock, counted from start_ns. The start must be set before the first wait; a pause
 * moves it on, which shifts every later deadline. Each wait returns the time that really applies,
 * which can differ from the one asked for. When the trace is opened, waits that reach their end
 * also record their lateness, and writing the trace frees it.
 */
#include "frontends/posix/real_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "frontends/posix/signals.h"

RealClockState real_clock;
WaitTrace clock_trace;

namespace {
constexpr int64_t ns_per_ms = 1'000'000;
constexpr int64_t resync_after_ns = 1'000 * ns_per_ms;
constexpr uint32_t trace_waits = 1 << 20;

void trace_wait(int64_t now, int64_t deadline) {
    clock_trace.last_end_ns = now;
    // A full buffer takes no more entries, but the end of the latest wait is still kept above.
    if (clock_trace.count < clock_trace.capacity)
        clock_trace.late_ns[clock_trace.count++] = now - deadline;
}
} // namespace

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Everything starts afresh except the hook, which is carried over the reset.
void real_clock_start() {
    WaitHook hook = real_clock.wait_hook;
    real_clock = {};
    real_clock.wait_hook = hook;
    real_clock.start_ns = monotonic_ns();
}

// After a hold of 500 ms, the deadline for 2000 ms falls 2500 ms after the old start.
void real_clock_hold(int64_t held_ns) {
    real_clock.start_ns += held_ns;
}

// An absolute deadline lets no delay add up from one sleep to the next. 1,500,000,000 ns splits
// into 1 s and 500,000,000 ns.
void sleep_until_ns(int64_t deadline_ns) {
    timespec until{};
    until.tv_sec = deadline_ns / 1'000'000'000;
    until.tv_nsec = deadline_ns % 1'000'000'000;
    // EINTR returns early: the caller polls the signal flags
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

namespace {

uint64_t ms_since_start(int64_t now_ns) {
    return static_cast<uint64_t>((now_ns - real_clock.start_ns) / ns_per_ms);
}

} // namespace

uint64_t real_clock_wait_until(uint64_t due_ms) {
    int64_t deadline = real_clock.start_ns + static_cast<int64_t>(due_ms) * ns_per_ms;
    int64_t now = monotonic_ns();
    // the song is ending: the rest of a long wait's chunks end at once too
    if (real_clock.cut_wait)
        return real_clock.last_due_ms = std::max(ms_since_start(now), real_clock.last_due_ms);
    // More than a second late, the lost time is given up: due at 5000 ms but reached at 6500, the
    // wait returns 6500. Reached at 5800 it returns 5000 at once, so the caller can catch up.
    if (now - deadline > resync_after_ns) {
        ++real_clock.resyncs;
        return real_clock.last_due_ms = ms_since_start(now);
    }
    // The clock is read again each round, since the sleep or the hook may come back before the
    // deadline.
    while ((now = monotonic_ns()) < deadline) {
        if (real_clock.wait_hook != nullptr)
            real_clock.wait_hook(deadline);
        else
            sleep_until_ns(deadline);
        // a way out taken mid-wait happens now: its silence must not be
        // stamped at a deadline that never comes
        if (signals_pending() || real_clock.cut_wait) {
            due_ms = ms_since_start(monotonic_ns());
            break;
        }
        // a pause inside the hook moved the start on
        deadline = real_clock.start_ns + static_cast<int64_t>(due_ms) * ns_per_ms;
    }
    if (clock_trace.late_ns != nullptr)
        trace_wait(now, deadline);
    return real_clock.last_due_ms = due_ms;
}

void clock_trace_open_from_env() {
    const char *path = std::getenv("VELKARO_WAIT_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    clock_trace.path = path;
    // Allocated once up front, so that recording a wait allocates nothing.
    clock_trace.late_ns = new int64_t[trace_waits];
    clock_trace.capacity = trace_waits;
}

void clock_trace_write() {
    if (clock_trace.late_ns == nullptr)
        return;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t wall_ns = static_cast<int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
    // Moves the last wait's end from the monotonic clock to wall time by taking off its age: ended
    // 2 s ago at wall time 1000 s gives 998 s.
    int64_t last_end_wall_ns = wall_ns - (monotonic_ns() - clock_trace.last_end_ns);
    if (FILE *file = std::fopen(clock_trace.path, "a"); file != nullptr) {
        std::fprintf(file, "%llu %lld", static_cast<unsigned long long>(real_clock.last_due_ms),
                     static_cast<long long>(last_end_wall_ns));
        for (uint32_t i = 0; i < clock_trace.count; ++i)
            std::fprintf(file, " %lld", static_cast<long long>(clock_trace.late_ns[i]));
        std::fputc('\n', file);
        std::fclose(file);
    }
    delete[] clock_trace.late_ns;
    // The cleared state turns tracing off and makes a second call return at once.
    clock_trace = {};
}
