// FM instrument data: the rows other code depends on byte for byte, the
// connection rule, and the rhythm operator set written by the reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <set>
#include <vector>

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/output_device.h"
#include "support/opl_log.h"

namespace {

using Row = std::array<uint8_t, 11>;

Row bytes_of(const FmPatch& patch) {
    static_assert(sizeof(FmPatch) == 11);
    Row row;
    std::memcpy(row.data(), &patch, row.size());
    return row;
}

struct FixedRow {
    size_t program;
    Row bytes;
};

TEST(FmBanks, FixedMelodicRowsAreExact) {
    const FixedRow rows[] = {
        {0, {0x21, 0x21, 0x8F, 0x0C, 0xF2, 0xF2, 0x45, 0x76, 0x00, 0x00, 0x08}},
        {15, {0x03, 0x81, 0x49, 0x89, 0x74, 0xB3, 0x55, 0x05, 0x01, 0x00, 0x04}},
        {78, {0x62, 0xA1, 0xA2, 0x09, 0x57, 0x56, 0x07, 0x07, 0x00, 0x00, 0x0B}},
        {127, {0x00, 0x00, 0x00, 0x09, 0xF3, 0xF6, 0xF0, 0xC9, 0x00, 0x02, 0x0E}},
    };
    for (const FixedRow& row : rows)
        EXPECT_EQ(bytes_of(fm_melodic_bank[row.program]), row.bytes) << "program " << row.program;
}

TEST(FmBanks, FixedPercussionRowsAreExact) {
    static_assert(sizeof(FmPercussionPatch) == 14);
    using Entry = std::array<uint8_t, 14>;
    const std::pair<size_t, Entry> rows[] = {
        {0, {0x10, 0x11, 0x22, 0x0B, 0xF8, 0xF3, 0x77, 0x06, 0x02, 0x00, 0x38, 0x01, 0x1F, 0x00}},
        {46, {0xC5, 0xD5, 0x4F, 0x10, 0xF6, 0xF6, 0x84, 0x72, 0x00, 0x00, 0x08, 0x00, 0x5A, 0x05}},
    };
    for (const auto& [index, expected] : rows) {
        Entry actual;
        std::memcpy(actual.data(), &fm_percussion_bank[index], actual.size());
        EXPECT_EQ(actual, expected) << "entry " << index;
    }
}

// Only the two additive flutes may bypass frequency modulation.
TEST(FmBanks, OnlyWhistleAndOcarinaAreAdditive) {
    for (size_t program = 0; program < fm_melodic_count; ++program) {
        bool additive = fm_melodic_bank[program].feedback_connection & 1;
        EXPECT_EQ(additive, program == 78 || program == 79) << "program " << program;
    }
}

// A multiplier field's factor in halves (field 0 is one half): the chip's
// own table, with 11, 13 and 15 repeating their neighbours.
unsigned multiplier_halves(uint8_t characteristic) {
    static const unsigned halves[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
    return halves[characteristic & 0x0F];
}

// A two-operator patch repeats at the written frequency times the greatest
// common divisor of its multipliers; the pitched programs (all but the
// percussive and effect programs 112-127) must repeat at the written
// frequency itself, so one transposition gives every one its pitch.
TEST(FmBanks, EveryPitchedProgramSoundsAtItsWrittenFrequency) {
    for (size_t program = 0; program < 112; ++program) {
        const FmPatch &p = fm_melodic_bank[program];
        unsigned a = multiplier_halves(p.modulator_characteristic);
        unsigned b = multiplier_halves(p.carrier_characteristic);
        EXPECT_EQ(std::gcd(a, b), 2u) << "program " << program << ": multipliers " << a / 2.0
                                      << " and " << b / 2.0;
    }
}

// The operator registers of the rhythm voices (6-8: bass drum; hi-hat and
// snare; tom-tom and cymbal) that no rhythm note, note off or key pressure
// ever writes, found by playing every rhythm instrument.
std::set<uint8_t> unprogrammed_rhythm_registers() {
    std::set<uint8_t> registers;
    for (uint8_t base : {0x20, 0x40, 0x60, 0x80})
        for (uint16_t voice = 6; voice <= 8; ++voice)
            for (uint8_t offset : {opl_modulator_offset(voice), opl_carrier_offset(voice)})
                registers.insert(static_cast<uint8_t>(base + offset));
    std::vector<PortAccess> log;
    opl_test_start(&log, true);
    fm_detect();
    fm_reset();
    log.clear();
    for (uint8_t program = 0; program < 5; ++program) {
        output.channel_program[9] = program;
        for (uint16_t velocity : {1, 64, 127}) {
            fm_note_on(9, 60, velocity);
            fm_key_pressure(9, 60, velocity);
            fm_note_off(9, 60, 0);
        }
    }
    for (const OplWrite& write : opl_writes(log))
        registers.erase(write.reg);
    return registers;
}

// The reset loads every one of them, the bass drum's modulator level (50h)
// among them: left at the zero sweep's 00h, it modulated fully and clicked.
TEST(FmBanks, RhythmOperatorsCoverExactlyTheUnprogrammedRegisters) {
    std::set<uint8_t> loaded;
    for (size_t i = 0; i < fm_rhythm_operator_count; ++i)
        EXPECT_TRUE(loaded.insert(fm_rhythm_operators[i].reg).second) << "loaded twice: " << int(fm_rhythm_operators[i].reg);
    std::set<uint8_t> unprogrammed = unprogrammed_rhythm_registers();
    EXPECT_EQ(unprogrammed.size(), 12u);
    EXPECT_EQ(loaded, unprogrammed);
}

} // namespace
