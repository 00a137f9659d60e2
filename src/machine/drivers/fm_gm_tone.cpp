/*
 * Turns a pitch into the chip's block and F-number, and a note's loudness into register
 * attenuation, with integer arithmetic alone. The two halves share no state: fm_gm_pitch scales a
 * frequency that has 32 fraction bits, while fm_gm_loudness_steps sums decibels from a table and
 * gives them in the unit fm_gm_attenuated adds to a level byte.
 */
#include "machine/drivers/fm_gm_tone.h"

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/gm_channel.h"
#include "machine/drivers/gm_pitch.h"

namespace {

// The F-number at block 0 is hz * 2^20 / the chip's sample rate, its
// 14.318 MHz / 4 clock over 72: hz * 2^20 * 288 / 14318180, the fraction
// reduced.
constexpr uint64_t rate_numerator = 75497472, rate_denominator = 3579545;
constexpr uint16_t highest_block = 7;
constexpr uint16_t largest_fnumber = 1023;
constexpr int fraction_bits = 32;

// -40 log10(v / 127) dB in millionths of a dB, v = 1-127 (0 is silence).
constexpr uint32_t curve_micro_db[128] = {
    0, 84152149, 72110949, 65067299, 60069749, 56193349, 53026099, 50348227,
    48028549, 45982448, 44152149, 42496441, 40984899, 39594415, 38307027, 37108498,
    35987350, 34934192, 33941249, 33002005, 32110949, 31263377, 30455242, 29683035,
    28943699, 28234548, 27553215, 26897598, 26265828, 25656229, 25067299, 24497681,
    23946150, 23411591, 22892992, 22389427, 21900049, 21424080, 20960805, 20509565,
    20069749, 19640795, 19222177, 18813411, 18414042, 18023648, 17641836, 17268235,
    16902499, 16544306, 16193349, 15849342, 15512015, 15181114, 14856398, 14537641,
    14224628, 13917155, 13615029, 13318068, 13026099, 12738955, 12456481, 12178527,
    11904950, 11635615, 11370391, 11109157, 10851792, 10598185, 10348227, 10101815,
    9858849, 9619234, 9382880, 9149698, 8919605, 8692520, 8468365, 8247065,
    8028549, 7812748, 7599595, 7389025, 7180977, 6975392, 6772211, 6571379,
    6372842, 6176549, 5982448, 5790493, 5600636, 5412831, 5227035, 5043205,
    4861300, 4681279, 4503106, 4326741, 4152149, 3979294, 3808142, 3638660,
    3470815, 3304577, 3139914, 2976798, 2815199, 2655089, 2496441, 2339230,
    2183428, 2029011, 1875955, 1724235, 1573829, 1424714, 1276869, 1130270,
    984899, 840734, 697756, 555944, 415281, 275748, 137327, 0,
};
constexpr uint32_t micro_db_per_step = 750000; // the chip's 0.75 dB
constexpr uint8_t quietest = opl_level_attenuation;

} // namespace

FmGmPitch fm_gm_pitch(int32_t fine_cents) {
    uint64_t hz_q32 = gm_frequency_fine_q32(fine_cents);
    // With a frequency of 0 the sign of the cents picks the end of the range: F-number 0 below A4,
    // the top pitch otherwise.
    if (hz_q32 == 0)
        return fine_cents < 0 ? FmGmPitch{0, 0} : FmGmPitch{highest_block, largest_fnumber};
    // 32 fraction bits, exact: the quotient and the remainder each times the
    // numerator stay within 54 bits
    uint64_t fnumber_q32 = hz_q32 / rate_denominator * rate_numerator +
                           hz_q32 % rate_denominator * rate_numerator / rate_denominator;
    // From 1023.5 up, rounding would give 1024, more than the F-number's ten bits hold, so such a
    // pitch moves to the next block.
    constexpr uint64_t below_largest = uint64_t{2 * largest_fnumber + 1} << (fraction_bits - 1); // 1023.5
    // The lowest block that fits keeps the most precision. A4 at 440 Hz is about 9280.2 at block
    // 0: block 3 reaches only 8188, block 4 reaches 16376, and 9280.2 / 16 rounds to 580.
    for (uint16_t block = 0; block <= highest_block; ++block) {
        if (fnumber_q32 < below_largest << block) {
            uint64_t half = uint64_t{1} << (fraction_bits - 1 + block);
            return {block, static_cast<uint16_t>((fnumber_q32 + half) >> (fraction_bits + block))};
        }
    }
    return {highest_block, largest_fnumber};
}

uint8_t fm_gm_loudness_steps(uint16_t velocity, const GmChannel& channel) {
    uint16_t values[3] = {velocity, channel.volume, channel.expression};
    uint32_t micro_db = 0;
    for (uint16_t value : values) {
        if (value == 0)
            return quietest;
        // A value over 127 would index past the table. Three of the largest entries make about 252
        // million, well within 32 bits.
        micro_db += curve_micro_db[value > 127 ? 127 : value];
    }
    // Velocity 64, volume 100 and expression 127 sum to 16057099, which is 21 steps; rounding each
    // one first would give 16 + 6 = 22.
    uint32_t steps = (micro_db + micro_db_per_step / 2) / micro_db_per_step;
    return steps > quietest ? quietest : static_cast<uint8_t>(steps);
}

uint8_t fm_gm_attenuated(uint8_t level, uint8_t steps) {
    unsigned total = (level & opl_level_attenuation) + steps;
    // Capped before the key-scale bits are joined on, since a larger total would carry into them.
    if (total > quietest)
        total = quietest;
    return static_cast<uint8_t>((level & opl_level_key_scale) | total);
}
