// The General MIDI FM driver's voices on an OPL3: a 4-op instrument on a
// pair (104h, both voices' registers, levels on the carriers its connection
// makes heard, pitch and key on the first voice), the 2-op fallback when no
// pair is free and on an OPL2; a double voice's second voice and its
// fallback to none; the order in which held voices are taken.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "support/program_harness.h"

namespace {

constexpr double chip_hz = 49715.9;
constexpr uint8_t four_op_program = 1, double_program = 2;
const uint8_t map_modulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Two patches unlike each other and the default bank's, every level 10h.
const FmPatch pair_one = {0x21, 0x32, 0x10, 0x10, 0xF1, 0xE2, 0x13, 0x24, 0x01, 0x02, 0x06};
const FmPatch pair_two = {0x23, 0x34, 0x10, 0x10, 0xD5, 0xC6, 0x35, 0x46, 0x03, 0x00, 0x08};

struct Write {
    uint16_t reg;
    uint8_t value;
};

class FmGmVoices : public ::testing::Test {
  protected:
    std::vector<PortAccess> log;
    GmBank bank = gm_default_bank();

    void SetUp() override { start(true); }
    void TearDown() override { gm_bank_state.bank = nullptr; }

    void start(bool opl3, uint8_t chips = 1) {
        GmInstrument &four = bank.melodic[four_op_program];
        four.voices[0] = {pair_one, 0};
        four.voices[1] = {pair_two, 5}; // the second pair's offset: not its pitch
        four.voice_count = 2;
        four.four_operator = true;
        four.writes_waveforms = true;
        GmInstrument &twin = bank.melodic[double_program];
        twin.voices[0] = {pair_one, 0};
        twin.voices[1] = {pair_two, 12};
        twin.voice_count = 2;
        twin.second_voice_cents = -25;
        twin.writes_waveforms = true;
        start_fm_gm_driver(opl3, log, chips, &bank);
        output.channel_program[0] = four_op_program;
        output.channel_program[1] = double_program;
    }

    // The register writes since the last call, an OPL3's second set at 100h-1FFh.
    std::vector<Write> writes() {
        std::vector<Write> out;
        uint8_t address[2] = {};
        for (const PortAccess &a : log) {
            if (!a.is_write)
                continue;
            bool high = a.port == 0x38A || a.port == 0x38B;
            if (a.port == 0x388 || a.port == 0x38A)
                address[high] = a.value;
            else if (a.port == 0x389 || a.port == 0x38B)
                out.push_back({static_cast<uint16_t>((high ? 0x100 : 0) | address[high]), a.value});
        }
        log.clear();
        return out;
    }

  public:
    // Registers 0-3FFh: 100h the second set, 200h the second chip.
    static uint8_t chip(uint16_t reg) {
        const Opl2State &c = reg < 0x200 ? opl2 : opl2_chip2;
        return (reg & 0x100) == 0 ? c.registers[reg & 0xFF] : c.high_registers[reg & 0xFF];
    }
    static uint16_t voice_reg(uint8_t base, int voice) {
        return static_cast<uint16_t>((voice / 9) << 8 | (base + voice % 9));
    }
    static uint16_t op_reg(uint8_t base, int voice, bool carrier) {
        return static_cast<uint16_t>((voice / 9) << 8 | (base + map_modulator[voice % 9] + (carrier ? 3 : 0)));
    }
    static bool keyed(int voice) { return (chip(voice_reg(0xB0, voice)) & opl_key_on) != 0; }
    static int keyed_count() {
        int n = 0;
        for (int v = 0; v < 36; ++v)
            n += keyed(v);
        return n;
    }
    static double note_of(int voice) {
        unsigned b = chip(voice_reg(0xB0, voice)), fnumber = (b & 3u) << 8 | chip(voice_reg(0xA0, voice));
        return 69 + 12 * std::log2(fnumber * chip_hz / std::pow(2.0, 20 - (b >> 2 & 7u)) / 440);
    }
    // The keyed voice sounding this note, or -1.
    static int voice_at(double note) {
        for (int v = 0; v < 36; ++v)
            if (keyed(v) && std::fabs(note_of(v) - note) < 0.05)
                return v;
        return -1;
    }
};

void expect_patch(int voice, const FmPatch &p, uint8_t outputs) {
    SCOPED_TRACE("voice " + std::to_string(voice));
    auto op = [voice](uint8_t base, bool carrier) { return FmGmVoices::chip(FmGmVoices::op_reg(base, voice, carrier)); };
    EXPECT_EQ(op(0x20, false), p.modulator_characteristic);
    EXPECT_EQ(op(0x20, true), p.carrier_characteristic);
    EXPECT_EQ(op(0x60, false), p.modulator_attack_decay);
    EXPECT_EQ(op(0x60, true), p.carrier_attack_decay);
    EXPECT_EQ(op(0x80, false), p.modulator_sustain_release);
    EXPECT_EQ(op(0x80, true), p.carrier_sustain_release);
    EXPECT_EQ(op(0xE0, false), p.modulator_waveform);
    EXPECT_EQ(op(0xE0, true), p.carrier_waveform);
    EXPECT_EQ(FmGmVoices::chip(FmGmVoices::voice_reg(0xC0, voice)), p.feedback_connection | outputs);
}

// The port log of a 4-op note: 104h joins pair 0 before the key goes on,
// both voices get their pair's operators and centred C0h, the pitch and the
// key are voice 0's alone, and the note-off keys off voice 0 only.
TEST_F(FmGmVoices, AFourOpNoteTakesAPairJoinedIn104h) {
    fm_gm_note_on(0, 60, 100);
    std::vector<Write> w = writes();
    size_t joined = w.size(), key_on = w.size();
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i].reg == 0x104 && joined == w.size())
            joined = i;
        if (w[i].reg == 0xB0 && (w[i].value & opl_key_on))
            key_on = i;
        EXPECT_FALSE(w[i].reg == 0xA3 || w[i].reg == 0xB3) << "the second voice's pitch is not its own";
    }
    ASSERT_LT(joined, w.size());
    EXPECT_EQ(w[joined].value, 0x01);
    EXPECT_LT(joined, key_on);
    ASSERT_LT(key_on, w.size());
    EXPECT_EQ(w.back().reg, 0xB0) << "the key-on last: all four operators are ready";
    EXPECT_EQ(opl3_four_op_connections(), 0x01);
    expect_patch(0, pair_one, 0x30);
    expect_patch(3, pair_two, 0x30);
    EXPECT_NEAR(note_of(0), 60, 0.05) << "the first pair's note offset";

    fm_gm_note_off(0, 60, 0);
    w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].reg, 0xB0);
    EXPECT_EQ(w[0].value & opl_key_on, 0);
}

// Loudness moves the operators the two connection bits make heard: 1-2-3-4
// only 4; 1 + 2-3-4: 1 and 4; 1-2 + 3-4: 2 and 4; 1 + 2-3 + 4: 1, 3 and 4.
TEST_F(FmGmVoices, AFourOpNotesLoudnessIsOnTheCarriersItsConnectionMakesHeard) {
    struct Case {
        uint8_t first, second;
        bool heard[4]; // operators 1-4: voice 0's modulator, carrier; voice 3's
    } cases[] = {
        {0, 0, {false, false, false, true}},
        {1, 0, {true, false, false, true}},
        {0, 1, {false, true, false, true}},
        {1, 1, {true, false, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("connections " + std::to_string(c.first) + "-" + std::to_string(c.second));
        bank.melodic[four_op_program].voices[0].patch.feedback_connection = static_cast<uint8_t>(0x06 | c.first);
        bank.melodic[four_op_program].voices[1].patch.feedback_connection = static_cast<uint8_t>(0x08 | c.second);
        fm_gm_reset();
        fm_gm_note_on(0, 60, 40); // quiet: the heard operators drop below 10h
        const uint16_t level[4] = {op_reg(0x40, 0, false), op_reg(0x40, 0, true), op_reg(0x40, 3, false),
                                   op_reg(0x40, 3, true)};
        for (int o = 0; o < 4; ++o) {
            if (c.heard[o])
                EXPECT_GT(chip(level[o]) & 0x3F, 0x10) << "operator " << o + 1;
            else
                EXPECT_EQ(chip(level[o]) & 0x3F, 0x10) << "operator " << o + 1;
        }
    }
}

// Six pairs on one OPL3: the seventh 4-op note, with no pair keyed off,
// takes a 2-op voice with its first pair rather than a held note's pair; a
// 2-op note on a pair's voice splits the pair again once it is released.
TEST_F(FmGmVoices, SixPairsThenTheFirstPairOnATwoOpVoice) {
    for (uint16_t i = 0; i < 7; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(50 + i), 100);
    EXPECT_EQ(opl3_four_op_connections(), 0x3F);
    EXPECT_EQ(keyed_count(), 7) << "six pairs keyed by their first voices, and one 2-op voice";
    int fallback = voice_at(56);
    ASSERT_GE(fallback, 0);
    EXPECT_TRUE(fallback % 9 >= 6) << "a voice in no pair: " << fallback;
    expect_patch(fallback, pair_one, 0x30);
    for (uint16_t i = 0; i < 7; ++i)
        EXPECT_GE(voice_at(50 + i), 0) << "no held note was cut for it";

    fm_gm_note_off(0, 50, 0); // pair 0 rings out; the 2-op note needs a voice
    for (uint16_t i = 0; i < 7; ++i) // the five free voices, then pair 0's two
        fm_gm_note_on(3, static_cast<uint16_t>(70 + i), 100);
    EXPECT_EQ(keyed_count(), 6 + 7);
    EXPECT_EQ(opl3_four_op_connections() & 0x01, 0) << "pair 0 parted for the 2-op notes";
    EXPECT_EQ(opl3_four_op_connections() & 0x3E, 0x3E) << "the held pairs stay joined";
}

// Two chips: one pool of 36 voices, the second chip in OPL3 mode and centred
// from the reset and out of it at the silence, its six pairs joined in its
// own 104h (304h).
TEST_F(FmGmVoices, TwoChipsPoolThirtySixVoicesAndTwelvePairs) {
    start(true, 2);
    EXPECT_TRUE(opl3_mode(opl2_chip2));
    for (int v = 18; v < 36; ++v)
        EXPECT_EQ(chip(voice_reg(0xC0, v)) & 0x30, 0x30) << "voice " << v;
    output.channel_program[2] = 0;
    for (uint16_t i = 0; i < 36; ++i)
        fm_gm_note_on(2, static_cast<uint16_t>(30 + i), 100);
    EXPECT_EQ(keyed_count(), 36);
    int oldest = voice_at(30);
    fm_gm_note_on(2, 90, 100); // the 37th takes the oldest note's voice
    EXPECT_EQ(keyed_count(), 36);
    EXPECT_EQ(voice_at(30), -1);
    EXPECT_EQ(voice_at(90), oldest);

    start(true, 2);
    for (uint16_t i = 0; i < 13; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(50 + i), 100);
    EXPECT_EQ(opl3_four_op_connections(), 0x3F);
    EXPECT_EQ(opl3_four_op_connections(opl2_chip2), 0x3F);
    EXPECT_EQ(keyed_count(), 13) << "twelve pairs and one 2-op voice";
    for (uint16_t i = 0; i < 13; ++i)
        EXPECT_GE(voice_at(50 + i), 0) << 50 + i;
    fm_gm_silence();
    EXPECT_EQ(keyed_count(), 0);
    EXPECT_FALSE(opl3_mode(opl2_chip2));
    EXPECT_EQ(opl3_four_op_connections(opl2_chip2), 0);
}

// With 4-op instruments in the bank, 2-op notes take the voices in no pair
// (6-8, 15-17) while one is free, so the pairs stay whole for the 4-op notes.
TEST_F(FmGmVoices, TwoOpNotesLeaveThePairsToFourOpNotes) {
    output.channel_program[2] = 0;
    for (uint16_t i = 0; i < 6; ++i)
        fm_gm_note_on(2, static_cast<uint16_t>(30 + i), 100);
    for (uint16_t i = 0; i < 6; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(60 + i), 100);
    EXPECT_EQ(opl3_four_op_connections(), 0x3F) << "six pairs for six 4-op notes";
    for (uint16_t i = 0; i < 6; ++i) {
        int v = voice_at(30 + i);
        EXPECT_TRUE(v >= 0 && v % 9 >= 6) << "2-op note " << 30 + i << " on voice " << v;
    }

    bank.melodic[four_op_program].four_operator = false; // no 4-op instrument: voices in order
    bank.melodic[four_op_program].voice_count = 1;
    fm_gm_reset();
    fm_gm_note_on(2, 30, 100);
    EXPECT_EQ(voice_at(30), 0);
}

TEST_F(FmGmVoices, OnAnOpl2AFourOpNotePlaysItsFirstPair) {
    start(false);
    fm_gm_note_on(0, 60, 100);
    for (const Write &w : writes())
        EXPECT_LT(w.reg, 0x100) << "nothing for a second set or 104h";
    EXPECT_EQ(keyed_count(), 1);
    expect_patch(0, pair_one, 0x00);
}

// A double voice sounds two 2-op voices, the second at its offset and
// detune; with every other voice held the second goes without, and a newer
// note takes an older note's second voice before any first.
TEST_F(FmGmVoices, ADoubleVoiceTakesASecondVoiceOnlyWhenOneIsFree) {
    fm_gm_note_on(1, 60, 100);
    int first = voice_at(60), second = voice_at(71.75);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0) << "12 semitones up, 25 cents down";
    expect_patch(first, pair_one, 0x30);
    expect_patch(second, pair_two, 0x30);
    EXPECT_EQ(opl3_four_op_connections(), 0);

    for (uint16_t i = 0; i < 16; ++i)
        fm_gm_note_on(2, static_cast<uint16_t>(30 + i), 100);
    EXPECT_EQ(keyed_count(), 18);
    fm_gm_note_on(1, 62, 100); // its first voice takes the first note's second; no second for it
    EXPECT_GE(voice_at(62), 0);
    EXPECT_EQ(voice_at(73.75), -1) << "the second voice went without";
    EXPECT_EQ(voice_at(71.75), -1);
    EXPECT_EQ(voice_at(60), first) << "the first note keeps its first voice";
    for (uint16_t i = 0; i < 16; ++i)
        EXPECT_GE(voice_at(30 + i), 0) << "no 2-op note was cut: " << 30 + i;
}

TEST_F(FmGmVoices, ANewerNoteTakesASecondVoiceBeforeAFirst) {
    for (uint16_t i = 0; i < 9; ++i)
        fm_gm_note_on(1, static_cast<uint16_t>(40 + i), 100); // 18 voices: nine firsts, nine seconds
    ASSERT_EQ(keyed_count(), 18);
    fm_gm_note_on(2, 80, 100);
    EXPECT_GE(voice_at(80), 0);
    for (uint16_t i = 0; i < 9; ++i)
        EXPECT_GE(voice_at(40 + i), 0) << "every first voice still sounds: note " << 40 + i;
    EXPECT_EQ(voice_at(51.75), -1) << "the oldest note's second voice was taken";
}

// Held voices are taken in this order: a drum on a melodic voice struck
// 100 ms ago or more before any held note, a drum struck since keeping its
// voice from a melodic note but not from another drum; among held notes the
// oldest (of one channel), whether the pedal or its key holds it.
TEST_F(FmGmVoices, TheOrderHeldVoicesAreTakenIn) {
    start(false); // nine voices keep the fill short
    program_clock.due_ms = 1000;
    fm_gm_control_change(0, 64, 127);
    for (uint16_t i = 0; i < 8; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(40 + i), 100);
    fm_gm_note_off(0, 47, 0); // the pedal holds the newest
    fm_gm_note_on(gm_drum_channel, 56, 100); // the cowbell, on a melodic voice at note 61's pitch
    int cowbell = voice_at(61);
    ASSERT_GE(cowbell, 0);
    ASSERT_EQ(keyed_count(), 9);

    program_clock.due_ms = 1050;
    fm_gm_note_on(3, 80, 100);
    EXPECT_EQ(voice_at(61), cowbell) << "struck 50 ms ago: the drum keeps its voice";
    EXPECT_EQ(voice_at(40), -1) << "the oldest held note gave way";
    EXPECT_GE(voice_at(47), 0) << "the newer note the pedal holds stays";

    fm_gm_note_on(gm_drum_channel, 75, 100); // the claves, at note 99's pitch: a drum's voice first
    EXPECT_EQ(voice_at(99), cowbell) << "a drum takes another drum's voice, however new";
    EXPECT_GE(voice_at(41), 0) << "before a held note's";

    program_clock.due_ms = 1150;
    fm_gm_note_on(3, 81, 100);
    EXPECT_EQ(voice_at(81), cowbell) << "struck 100 ms ago: the drum's voice goes first";
    for (uint16_t i = 1; i < 8; ++i)
        EXPECT_GE(voice_at(40 + i), 0) << "held note " << 40 + i;
}

// With every voice held, the note likeliest to sound longest goes: held
// longest plus its channel's usual length (from the notes it ended), so a
// newer note of a channel of long notes before an older one of short notes.
TEST_F(FmGmVoices, AChannelOfLongNotesGivesUpItsVoiceFirst) {
    start(false);
    auto at = [](uint64_t ms) { program_clock.due_ms = ms; };
    at(1000);
    fm_gm_note_on(0, 30, 100);
    fm_gm_note_on(1, 31, 100);
    at(1100);
    fm_gm_note_off(0, 30, 0); // channel 1's notes: 100 ms
    at(4000);
    fm_gm_note_off(1, 31, 0); // channel 2's: 3 s
    at(10000);
    fm_gm_note_on(0, 40, 100);
    at(10500);
    fm_gm_note_on(1, 60, 100);
    for (uint16_t i = 0; i < 7; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(41 + i), 100);
    ASSERT_EQ(keyed_count(), 9);
    at(11000);
    fm_gm_note_on(2, 80, 100);
    EXPECT_EQ(voice_at(60), -1) << "0.5 s held + 3 s usual: the longest to go";
    EXPECT_GE(voice_at(40), 0) << "1 s held + 0.1 s usual";
    for (uint16_t i = 0; i < 7; ++i)
        EXPECT_GE(voice_at(41 + i), 0) << 41 + i;
}

} // namespace
