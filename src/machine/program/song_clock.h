// The song's time kept exactly: a tick's length as a fraction of a
// microsecond, the time in whole microseconds with the fraction's remainder
// carried, so no pass's rounding adds to the next.
#pragma once

#include <cstdint>

#include "machine/song/song.h"

// A tick lasts microseconds / denominator us: the tempo over the division, or an
// SMPTE frame's share of a second whatever the tempo.
struct TickLength {
    int64_t microseconds = 0;
    int64_t denominator = 1;
};

struct ExactTime {
    int64_t microseconds = 0;
    int64_t remainder = 0; // in 1/denominator us; the denominator stays one value for the whole song
};

// Where a hostile song's time stops growing (about 146,000 years).
constexpr int64_t longest_exact_time_us = INT64_MAX / 2;

TickLength tick_length(const Song& song, uint32_t tempo_us);
void exact_time_advance(ExactTime& time, int64_t ticks, TickLength tick);
int64_t exact_time_ms(const ExactTime& time); // to the nearest ms
int32_t tempo_rounded_ms(uint32_t tempo_us);
