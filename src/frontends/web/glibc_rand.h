// The C library generator of the terminal player's platform (the additive
// feedback generator behind glibc's rand()), for builds whose C library has
// another: the MAME-derived chip core draws its noise from rand(), so the
// web page's renders equal the terminal's sample for sample only with the
// same sequence.
#pragma once

#include <cstdint>

constexpr int glibc_rand_degree = 31;
constexpr int glibc_rand_separation = 3;

struct GlibcRand {
    uint32_t table[glibc_rand_degree] = {};
    int front = glibc_rand_separation; // the sum's first term
    int rear = 0;                      // and its second
};

// As srand(start): a start of 0 is taken as 1.
void glibc_rand_seed(GlibcRand& state, uint32_t start);
// As rand(): 0 to 2^31 - 1.
int glibc_rand_next(GlibcRand& state);
