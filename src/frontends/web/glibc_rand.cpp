/*
 * Draws numbers from a ring of 31 words: each step adds the words at front and rear, stores the
 * sum at front and moves both on. Seeding must come first, since an all-zero table yields only
 * zeros.
 */
#include "frontends/web/glibc_rand.h"

namespace {

constexpr int discarded_at_seed = 10 * glibc_rand_degree;

} // namespace

void glibc_rand_seed(GlibcRand& state, uint32_t start) {
    int32_t word = start == 0 ? 1 : static_cast<int32_t>(start);
    state.table[0] = static_cast<uint32_t>(word);
    // Park and Miller's minimal standard generator, by Schrage's method
    for (int i = 1; i < glibc_rand_degree; ++i) {
        // Splitting by 127773 keeps both products within 32 bits, where 16807 * word could
        // overflow.
        int32_t high = word / 127773, low = word % 127773;
        word = 16807 * low - 2836 * high;
        if (word < 0)
            word += 2147483647;
        state.table[i] = static_cast<uint32_t>(word);
    }
    state.front = glibc_rand_separation;
    state.rear = 0;
    for (int i = 0; i < discarded_at_seed; ++i)
        glibc_rand_next(state);
}

int glibc_rand_next(GlibcRand& state) {
    uint32_t sum = state.table[state.front] + state.table[state.rear];
    state.table[state.front] = sum;
    state.front = (state.front + 1) % glibc_rand_degree;
    state.rear = (state.rear + 1) % glibc_rand_degree;
    // Dropping the lowest bit leaves 31 bits, so the result is never negative.
    return static_cast<int>(sum >> 1);
}
