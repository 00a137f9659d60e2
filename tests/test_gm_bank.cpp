// The General MIDI FM driver plays from the run's bank: the default one is
// the driver's own patches; another one's voices, note offsets, fixed drum
// notes, velocity offsets and waveforms reach the chip as the bank says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

TEST(GmDefaultBank, HoldsTheDriversOwnPatchesAndDrums) {
    const GmBank &bank = gm_default_bank();
    for (size_t i = 0; i < fm_melodic_count; ++i) {
        EXPECT_FALSE(bank.melodic[i].writes_waveforms);
        EXPECT_EQ(std::memcmp(&bank.melodic[i].voices[0].patch, &fm_melodic_bank[i], sizeof(FmPatch)), 0) << i;
        EXPECT_FALSE(bank.melodic[i].fixed_pitch);
    }
    for (size_t i = 0; i < fm_percussion_count; ++i) {
        const GmInstrument &drum = bank.percussion[i];
        EXPECT_EQ(std::memcmp(&drum.voices[0].patch, &fm_percussion_bank[i].patch, sizeof(FmPatch)), 0) << i;
        EXPECT_TRUE(drum.fixed_pitch);
        EXPECT_EQ(drum.fixed_note, fm_percussion_bank[i].extra[1]);
        EXPECT_EQ(drum.drum_place, fm_percussion_bank[i].extra[0]);
        EXPECT_EQ(drum.drum_group, fm_percussion_bank[i].extra[2]);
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
