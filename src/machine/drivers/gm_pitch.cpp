/*
 * Turns a MIDI note and its bend into cents from A4, and cents into a 32.32 fixed-point frequency,
 * with integer arithmetic and two ratio tables. Pitch is worked out in two steps, so a caller can
 * keep or compare the cents before asking for Hz. The whole-cent frequency function scales its
 * argument and goes through the fine one, so both share one calculation. Nothing here holds state.
 */
#include "machine/drivers/gm_pitch.h"

namespace {

constexpr int one_shift = 30; // the tables' 1.0
// 2^(n/12) and 2^(n/1200), as 2.30 fixed point
constexpr uint64_t semitone_ratio[12] = {1073741824, 1137589835, 1205234447, 1276901417, 1352829926, 1433273380, 1518500250, 1608794974, 1704458901, 1805811301, 1913190429, 2026954652};
constexpr uint64_t cent_ratio[100] = {
    1073741824, 1074362221, 1074982976, 1075604090, 1076225563, 1076847394, 1077469586, 1078092136,
    1078715047, 1079338317, 1079961947, 1080585938, 1081210289, 1081835001, 1082460074, 1083085508,
    1083711303, 1084337460, 1084963979, 1085590860, 1086218103, 1086845708, 1087473676, 1088102007,
    1088730701, 1089359758, 1089989179, 1090618963, 1091249112, 1091879624, 1092510500, 1093141742,
    1093773347, 1094405318, 1095037654, 1095670355, 1096303422, 1096936855, 1097570653, 1098204818,
    1098839349, 1099474247, 1100109512, 1100745144, 1101381143, 1102017509, 1102654243, 1103291345,
    1103928816, 1104566654, 1105204861, 1105843437, 1106482382, 1107121695, 1107761379, 1108401432,
    1109041854, 1109682647, 1110323810, 1110965344, 1111607248, 1112249523, 1112892169, 1113535186,
    1114178575, 1114822336, 1115466468, 1116110973, 1116755850, 1117401100, 1118046723, 1118692719,
    1119339088, 1119985830, 1120632946, 1121280436, 1121928300, 1122576538, 1123225151, 1123874139,
    1124523502, 1125173240, 1125823353, 1126473842, 1127124707, 1127775947, 1128427564, 1129079558,
    1129731928, 1130384676, 1131037800, 1131691302, 1132345181, 1132999438, 1133654074, 1134309087,
    1134964479, 1135620249, 1136276399, 1136932927,
};
constexpr uint64_t a4_hz = 440;
constexpr uint64_t ln2_per_fine_cent_q50 = 79387853; // ln 2 / 1200 / 2^13, in 2^-50
constexpr int32_t lowest_cents = -12 * 1200;  // ten octaves below A4: far below 1 Hz
constexpr int32_t highest_cents = 8 * 1200;   // 112 kHz

} // namespace

namespace {

// floor division, so a bend down and a bend up are the mirror of each other
int32_t bend_part(uint16_t bend, uint16_t range_cents, int64_t unit) {
    // The mask keeps 14 bits, so the offset runs from -8192 to 8191. Over 200 cents, bend 0 gives
    // -200 but bend 16383 gives 199.
    int32_t bend_from_centre = static_cast<int32_t>(bend & 0x3FFF) - gm_bend_centre;
    int64_t scaled = int64_t{bend_from_centre} * range_cents * unit;
    // C++ division truncates towards zero, so a negative product is rounded away from it by hand:
    // bend 8191 over 200 cents is -200/8192, which becomes -1, not 0.
    return static_cast<int32_t>(scaled >= 0 ? scaled / gm_bend_centre
                                            : -((-scaled + gm_bend_centre - 1) / gm_bend_centre));
}

} // namespace

int32_t gm_note_cents(uint16_t note, uint16_t bend, uint16_t range_cents) {
    return (static_cast<int32_t>(note & 0x7F) - 69) * 100 + bend_part(bend, range_cents, 1);
}

int32_t gm_note_fine_cents(uint16_t note, uint16_t bend, uint16_t range_cents) {
    constexpr int32_t unit = 1 << gm_cent_fraction_bits;
    return (static_cast<int32_t>(note & 0x7F) - 69) * 100 * unit + bend_part(bend, range_cents, unit);
}

uint64_t gm_frequency_q32(int32_t cents) {
    if (cents < lowest_cents || cents > highest_cents)
        return 0;
    // The range check must come before this multiplication, which it keeps well inside 32 bits.
    return gm_frequency_fine_q32(cents * (1 << gm_cent_fraction_bits));
}

uint64_t gm_frequency_fine_q32(int32_t fine_cents) {
    constexpr int32_t unit = 1 << gm_cent_fraction_bits;
    if (fine_cents < lowest_cents * unit || fine_cents > highest_cents * unit)
        return 0;
    // Middle C, at -900 cents, is 13500 above the lowest: octave 11 - 12 = -1, 300 cents within
    // it, so semitone entry 3 and cent entry 0. That is 440 * 1.1892 / 2, about 261.63 Hz.
    int32_t above = fine_cents - lowest_cents * unit; // >= 0, so / and % are floor
    int32_t octave = above / (1200 * unit) + lowest_cents / 1200;
    int32_t within = above % (1200 * unit) / unit, fraction = above % unit;
    int32_t cent = within % 100;
    // within the cent, 2^(f/1200) = 1 + x + x^2/2 with x = f ln 2 / 1200
    // (the next term is below 4e-11)
    uint64_t x_q50 = static_cast<uint64_t>(fraction) * ln2_per_fine_cent_q50;
    // Squaring the 30-bit fraction gives 60 bits; the shift by 11 on the next line brings that to
    // 50 and halves it, which makes the x^2/2 term.
    uint64_t x_q30 = x_q50 >> 20;
    uint64_t rise_q30 = (x_q50 + (x_q30 * x_q30 >> 11)) >> 20;
    uint64_t cents_ratio = cent_ratio[cent] + (cent_ratio[cent] * rise_q30 >> one_shift);
    uint64_t ratio = semitone_ratio[within / 100] * cents_ratio >> one_shift; // 2.30
    uint64_t hz_q32 = a4_hz * ratio << (32 - one_shift);
    // A shift by a negative count is undefined, so octaves below A4's shift right instead.
    hz_q32 = octave >= 0 ? hz_q32 << octave : hz_q32 >> -octave;
    return hz_q32 < (uint64_t{1} << 32) ? 0 : hz_q32;
}
