// The General MIDI FM driver plays from the run's bank: the default one is
// its own table (pitched programs in tune, the OPL2's waveforms, the hats
// one group); another one's voices, note offsets, fixed drum notes,
// velocity offsets and waveforms reach the chip as the bank says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "support/opl_log.h"

namespace {

constexpr double chip_hz = 49715.9;

class GmBankTest : public ::testing::Test {
  protected:
    std::vector<PortAccess> log;
    uint8_t reg[256] = {};
    GmBank bank = gm_default_bank();

    void SetUp() override {
        opl_test_start(&log, true);
        fm_detect();
        gm_bank_state.bank = &bank;
        for (GmInstrument &instrument : bank.melodic)
            instrument.writes_waveforms = true;
        for (GmInstrument &instrument : bank.percussion)
            instrument.writes_waveforms = true;
        fm_gm_reset();
        look();
    }
    void look() {
        for (const OplWrite &w : opl_writes(log))
            reg[w.reg] = w.value;
        log.clear();
    }
    void on(uint16_t channel, uint16_t note, uint16_t velocity = 127) {
        fm_gm_control_change(channel, 7, 127); // full volume: velocity 127 adds no attenuation
        fm_gm_note_on(channel, note, velocity);
        look();
    }
    double note_of(int voice) const {
        unsigned fnumber = (reg[0xB0 + voice] & 3u) << 8 | reg[0xA0 + voice];
        unsigned block = reg[0xB0 + voice] >> 2 & 7u;
        double hz = fnumber * chip_hz / std::pow(2.0, 20 - block);
        return 69 + 12 * std::log2(hz / 440);
    }
};

const FmPatch odd_patch = {0x31, 0x72, 0x4A, 0x85, 0xD3, 0xE4, 0x56, 0x67, 0x02, 0x03, 0x0B};

void expect_patch_on_voice0(const uint8_t *reg, const FmPatch &p) {
    // voice 0: modulator at operator offset 0, carrier at 3
    EXPECT_EQ(reg[0x20], p.modulator_characteristic);
    EXPECT_EQ(reg[0x23], p.carrier_characteristic);
    EXPECT_EQ(reg[0x40], p.modulator_level);
    EXPECT_EQ(reg[0x43], p.carrier_level);
    EXPECT_EQ(reg[0x60], p.modulator_attack_decay);
    EXPECT_EQ(reg[0x63], p.carrier_attack_decay);
    EXPECT_EQ(reg[0x80], p.modulator_sustain_release);
    EXPECT_EQ(reg[0x83], p.carrier_sustain_release);
    EXPECT_EQ(reg[0xE0], p.modulator_waveform);
    EXPECT_EQ(reg[0xE3], p.carrier_waveform);
    EXPECT_EQ(reg[0xC0], p.feedback_connection);
}

} // namespace

// A carrier multiplier other than 1, or a modulator at half (0), puts a
// pitched program off the note the driver writes; a waveform past the
// OPL2's four sounds other on the OPL3 than on the OPL2.
TEST(GmDefaultBank, PitchedProgramsRepeatAtTheirNoteAndWaveformsAreTheOpl2s) {
    const GmBank &bank = gm_default_bank();
    for (size_t i = 0; i < fm_melodic_count; ++i) {
        const FmPatch &p = bank.melodic[i].voices[0].patch;
        if (i < 112) {
            EXPECT_EQ(p.carrier_characteristic & 0x0F, 1) << "program " << i;
            EXPECT_NE(p.modulator_characteristic & 0x0F, 0) << "program " << i;
        }
        EXPECT_LE(p.modulator_waveform, 3) << "program " << i;
        EXPECT_LE(p.carrier_waveform, 3) << "program " << i;
        EXPECT_TRUE(bank.melodic[i].writes_waveforms) << "program " << i << " keeps another's waveform";
    }
    for (size_t i = 0; i < fm_percussion_count; ++i) {
        const GmInstrument &drum = bank.percussion[i];
        EXPECT_TRUE(drum.fixed_pitch) << "drum " << i + 35;
        EXPECT_LE(drum.voices[0].patch.modulator_waveform, 3) << "drum " << i + 35;
        EXPECT_LE(drum.voices[0].patch.carrier_waveform, 3) << "drum " << i + 35;
    }
}

TEST_F(GmBankTest, ADoubleVoiceSoundsItsSecondVoiceAtItsOwnOffsetAndDetune) {
    GmInstrument &piano = bank.melodic[5];
    piano.voices[0] = {odd_patch, -12};
    piano.voices[1] = {fm_melodic_bank[0], 7};
    piano.voice_count = 2;
    piano.second_voice_cents = 50;
    output.channel_program[0] = 5;
    on(0, 60);
    expect_patch_on_voice0(reg, odd_patch);
    EXPECT_NEAR(note_of(0), 48, 0.05);
    EXPECT_EQ(reg[0xB0 + 1] & 0x20, 0x20) << "the second voice keyed";
    EXPECT_NEAR(note_of(1), 67.5, 0.05) << "the second voice's offset and detune";
    EXPECT_EQ(reg[0x21], fm_melodic_bank[0].modulator_characteristic);
    EXPECT_EQ(reg[0x24], fm_melodic_bank[0].carrier_characteristic);
    EXPECT_EQ(reg[0xC1], fm_melodic_bank[0].feedback_connection);
    fm_gm_note_off(0, 60, 0);
    look();
    EXPECT_EQ(reg[0xB0] & 0x20, 0);
    EXPECT_EQ(reg[0xB0 + 1] & 0x20, 0) << "the note-off ends both voices";
}

TEST_F(GmBankTest, TheBanksDepthsReachTheRhythmRegister) {
    EXPECT_EQ(reg[0xBD], 0x40) << "the default bank's: deep vibrato, shallow tremolo";
    bank.depths = 0x80;
    fm_gm_reset();
    look();
    EXPECT_EQ(reg[0xBD], 0x80);
}

TEST_F(GmBankTest, VelocityOffsetMovesTheLoudness) {
    GmInstrument &piano = bank.melodic[0];
    piano.voices[0].patch = odd_patch;
    piano.voices[0].patch.carrier_level = 0x00;
    on(0, 60, 64);
    int plain = reg[0x43] & 0x3F;
    fm_gm_reset();
    piano.velocity_offset = 63;
    on(0, 60, 64); // 127 after the offset: no attenuation
    EXPECT_GT(plain, 0);
    EXPECT_EQ(reg[0x43] & 0x3F, 0);
    fm_gm_reset();
    piano.velocity_offset = -100; // kept at 1, not silenced by wrapping round
    on(0, 60, 64);
    EXPECT_GT(reg[0x43] & 0x3F, plain);
    EXPECT_EQ(reg[0xB0] & 0x20, 0x20);
}

TEST_F(GmBankTest, DrumsPlayTheirFixedNoteMovedByTheOffsetOnAMelodicVoice) {
    struct Case {
        bool fixed;
        uint8_t fixed_note;
        int8_t offset;
        double heard;
    };
    const Case cases[] = {{true, 60, 0, 60}, {true, 60, 5, 65}, {false, 0, -2, 36}, {true, 5, -12, 0}}; // the last kept at note 0
    for (const Case &c : cases) {
        fm_gm_reset();
        look();
        GmInstrument &kick = bank.percussion[38 - 35];
        kick = {};
        kick.writes_waveforms = true;
        kick.voices[0] = {odd_patch, c.offset};
        kick.fixed_pitch = c.fixed;
        kick.fixed_note = c.fixed_note;
        on(9, 38);
        EXPECT_EQ(reg[0xBD] & 0x20, 0) << "a bank file's drum took the rhythm section";
        expect_patch_on_voice0(reg, odd_patch);
        EXPECT_NEAR(note_of(0), c.heard, 0.05) << "fixed " << c.fixed << " offset " << int(c.offset);
    }
}

// The hats play on melodic voices, one group: a closed hat ends the open one
// at once, as a drummer's foot does.
TEST_F(GmBankTest, TheDefaultClosedHatCutsTheOpenOne) {
    bank = gm_default_bank();
    fm_gm_reset();
    look();
    auto keyed_voice = [&] {
        for (int v = 0; v < 9; ++v)
            if (reg[0xB0 + v] & 0x20)
                return v;
        return -1;
    };
    on(9, 46);
    int open = keyed_voice();
    ASSERT_GE(open, 0) << "the open hat took no melodic voice";
    EXPECT_EQ(reg[0xBD] & 0x20, 0) << "the open hat took the rhythm section";
    on(9, 42);
    EXPECT_EQ(reg[0xB0 + open] & 0x20, 0) << "the open hat still sounds";
    const uint8_t carrier_offset[9] = {3, 4, 5, 11, 12, 13, 19, 20, 21};
    EXPECT_EQ(reg[0x80 + carrier_offset[open]] & 0x0F, 0x0F) << "the open hat rings out";
    EXPECT_GE(keyed_voice(), 0) << "the closed hat took no voice";
}
