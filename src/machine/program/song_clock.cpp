/*
 * Turns counts of MIDI ticks into microseconds without drift: tick_length gives one tick as a
 * fraction, and exact_time_advance adds the whole part to the time and keeps the division's
 * remainder for the next call.
 */
#include "machine/program/song_clock.h"

namespace {

constexpr int64_t us_per_second = 1'000'000;
constexpr uint16_t smpte_drop_frame = 29; // NTSC's 29.97 frames a second
constexpr int64_t drop_frame_hundredths = 2997;

} // namespace

TickLength tick_length(const Song& song, uint32_t tempo_us) {
    int64_t ticks_per_frame = song.smpte_ticks_per_frame;
    // Scaling both sides by 100 keeps 29.97 in whole numbers: at 40 ticks a frame a tick is
    // 100000000 / 119880 us.
    if (song.smpte_frames == smpte_drop_frame)
        return {us_per_second * 100, drop_frame_hundredths * ticks_per_frame};
    if (song.smpte_frames != 0)
        return {us_per_second, song.smpte_frames * ticks_per_frame};
    return {tempo_us, song.division};
}

void exact_time_advance(ExactTime& time, int64_t ticks, TickLength tick) {
    if (ticks <= 0 || tick.microseconds <= 0 || tick.denominator <= 0)
        return; // no time passes; a song set by hand may have no division
    if (ticks > (longest_exact_time_us - time.remainder) / tick.microseconds) {
        time.microseconds = longest_exact_time_us;
        return;
    }
    int64_t total = ticks * tick.microseconds + time.remainder;
    int64_t whole = total / tick.denominator;
    // At 500000 us over a division of 96, one tick gives 5208 us and leaves 32; the third brings
    // the time to exactly 15625.
    time.remainder = total % tick.denominator;
    time.microseconds = whole > longest_exact_time_us - time.microseconds ? longest_exact_time_us
                                                                           : time.microseconds + whole;
}

int64_t exact_time_ms(const ExactTime& time) { return (time.microseconds + 500) / 1000; }

int32_t tempo_rounded_ms(uint32_t tempo_us) { return static_cast<int32_t>((int64_t{tempo_us} + 500) / 1000); }
