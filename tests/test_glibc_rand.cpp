// The web build's rand() against this platform's own: the MAME-derived
// core's noise, and so a render, equals the terminal's only with the same
// sequence from the same starting value.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frontends/web/glibc_rand.h"

namespace {

struct SeedCase {
    unsigned start;
    const char* why;
};

constexpr SeedCase seed_cases[] = {
    {1, "the seed every core opens with"},
    {0, "taken as 1"},
    {2, "another small seed"},
    {127773, "Schrage's quotient"},
    {2147483647, "the modulus"},
    {4294967295u, "a seed above INT_MAX, negative as the word"},
};

TEST(GlibcRand, EveryValueEqualsTheCLibrarysForEachSeed) {
    for (const SeedCase& entry : seed_cases) {
        std::srand(entry.start);
        GlibcRand ours;
        glibc_rand_seed(ours, entry.start);
        for (int i = 0; i < 200000; ++i) {
            int expected = std::rand();
            int got = glibc_rand_next(ours);
            ASSERT_EQ(got, expected) << "seed " << entry.start << " (" << entry.why << "), value " << i;
        }
    }
}

TEST(GlibcRand, ReseedingStartsTheSequenceAgain) {
    GlibcRand state;
    glibc_rand_seed(state, 1);
    int first[8];
    for (int& value : first)
        value = glibc_rand_next(state);
    for (int i = 0; i < 1000; ++i)
        glibc_rand_next(state);
    glibc_rand_seed(state, 1);
    for (int value : first)
        EXPECT_EQ(glibc_rand_next(state), value);
}

} // namespace
