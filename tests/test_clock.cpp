// The program clock (the machine's due time, passed by its host) and the
// real clock a played song waits on.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "frontends/posix/real_clock.h"
#include "frontends/posix/signals.h"
#include "machine/pc/clock.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "support/inspect.h"
#include "support/program_harness.h"

namespace {

constexpr int64_t ns_per_ms = 1'000'000;

std::vector<uint64_t> asked;
uint64_t answer_offset_ms = 0; // the host returns due + this (or due - it, cut short)
bool answer_earlier = false;

uint64_t answering_wait(uint64_t due_ms) {
    asked.push_back(due_ms);
    return answer_earlier ? due_ms - answer_offset_ms : due_ms + answer_offset_ms;
}

class Clock : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        asked.clear();
        answer_offset_ms = 0;
        answer_earlier = false;
        harness.wait = answering_wait;
        signal_state = {};
    }
    void TearDown() override { signal_state = {}; }
};

// The due time is the sum of the delays; the host is asked for each, and
// its answer (on time, cut short by a stop, picked up late) is the clock.
TEST_F(Clock, EachDelayAsksTheHostAndTakesItsAnswer) {
    delay_ms(10);
    delay_ms(65535);
    EXPECT_EQ(clock_now_ms(), 65545u);
    answer_earlier = true;
    answer_offset_ms = 5;
    delay_ms(20);
    EXPECT_EQ(clock_now_ms(), 65560u)
        << "cut short: the silence is stamped now, not at the deadline";
    answer_earlier = false;
    answer_offset_ms = 4000;
    delay_ms(1);
    EXPECT_EQ(clock_now_ms(), 69561u) << "picked up from now after falling behind";
    EXPECT_EQ(asked, (std::vector<uint64_t>{10, 65545, 65565, 65561}));
}

TEST_F(Clock, AWaitActsOnATerminatingSignalButLeavesABreakForTheNextOutput) {
    harness.stop.terminate_signal = SIGTERM;
    EXPECT_EQ(halt_code_of([] { delay_ms(1); }), 128 + SIGTERM);
    reset_program_state();
    harness.stop.break_key = true;
    EXPECT_EQ(halt_code_of([] { delay_ms(1); }), -1);
    EXPECT_EQ(clock_now_ms(), 1u);
    EXPECT_EQ(halt_code_of([] { console_write_char('x'); }), 255);
}

TEST_F(Clock, RealWaitEndsAtItsAbsoluteDeadline) {
    real_clock_start();
    int64_t start = real_clock.start_ns;
    EXPECT_EQ(real_clock_wait_until(30), 30u);
    EXPECT_GE(monotonic_ns() - start, 30 * ns_per_ms);
    EXPECT_EQ(real_clock_wait_until(10), 10u) << "a deadline already passed returns at once";
    EXPECT_EQ(real_clock.resyncs, 0u);
}

TEST_F(Clock, RealClockMoreThanASecondBehindPicksUpFromNow) {
    real_clock_start();
    real_clock.start_ns -= 5'000 * ns_per_ms; // as if stopped for five seconds
    uint64_t now_ms = real_clock_wait_until(100);
    EXPECT_GE(now_ms, 5'000u);
    EXPECT_LT(now_ms, 60'000u);
    EXPECT_EQ(real_clock.resyncs, 1u);
}

TEST_F(Clock, RealWaitCutShortBySignalReturnsNow) {
    real_clock_start();
    real_clock.wait_hook = [](int64_t) { signal_state.break_pending = 1; };
    uint64_t now_ms = real_clock_wait_until(60'000);
    real_clock.wait_hook = nullptr;
    EXPECT_LT(now_ms, 60'000u);
}

// A key that ends the song in the wait: the song ends now, and so do the
// later chunks of a long wait (none of them waits); the next song's clock
// waits again.
TEST_F(Clock, RealWaitCutShortByAKeyReturnsNow) {
    real_clock_start();
    real_clock.wait_hook = [](int64_t) { real_clock.cut_wait = true; };
    uint64_t now_ms = real_clock_wait_until(60'000);
    EXPECT_LT(now_ms, 60'000u);
    static int hook_calls = 0;
    real_clock.wait_hook = [](int64_t) { ++hook_calls; };
    EXPECT_LT(real_clock_wait_until(now_ms + 65'535), 60'000u) << "the next chunk";
    EXPECT_EQ(hook_calls, 0) << "it did not wait";
    real_clock.wait_hook = nullptr;
    real_clock_start();
    EXPECT_FALSE(real_clock.cut_wait);
    EXPECT_EQ(real_clock_wait_until(20), 20u);
}

} // namespace
