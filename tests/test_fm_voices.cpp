// FM voices: the register writes of voice programming and of the note
// operations, voice allocation and takeover, and the rhythm section.
#include <gtest/gtest.h>

#include <vector>

#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/output_device.h"
#include "support/opl_log.h"
#include "support/program_harness.h"

namespace {

using Writes = std::vector<OplWrite>;

// Each voice's modulator as the OPL2 register map lays them out (operator
// slots 0-2, 8-10, 16-18), written out here rather than taken from the driver.
const uint8_t map_modulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Checks the FM driver by the register writes it sends and by the voice bookkeeping it leaves in
// fm. Port accesses gather in a log, take() turns them into register writes and empties it, and
// the tests compare the result with lists built from the patch bank or spelled out in hex. Driver
// state carries over from call to call within a test, so the order of notes decides which voice,
// stamp and writes come next. Melodic notes land on voices 0-5 here, percussion patches on voices
// 6-8.
class FmVoices : public ::testing::Test {
  protected:
    std::vector<PortAccess> log;

    void SetUp() override {
        opl_test_start(nullptr, true);
        fm_detect();
        fm_reset();
        // The sink is attached last so that the port traffic of detection and reset stays out of
        // the log; the first take() of a test then starts with the test's own writes.
        harness.port_sink = &log;
    }

    // Emptying the log makes each expectation cover just the writes since the previous take(). A
    // bare take() therefore discards the writes of a preparation step.
    Writes take() {
        Writes writes = opl_writes(log);
        log.clear();
        return writes;
    }

    // The 9 writes of a melodic patch at full loudness plus a key-on.
    static Writes melodic_start(uint16_t voice, uint16_t program, uint8_t a0, uint8_t b0) {
        const FmPatch &p = fm_melodic_bank[program];
        // Operator registers are addressed by slot and channel registers by voice number. The
        // carrier lies three slots above its modulator, hence 0x23, 0x43, 0x63 and 0x83: voice 4
        // has modulator slot 0x09, so its characteristics go to 0x29 and 0x2C.
        uint8_t o = map_modulator[voice];
        auto v = static_cast<uint8_t>(voice);
        // The comparison is exact in order: the patch, with the carrier level at index 7 and the
        // modulator level at index 8, then the pitch, and the key-on last. Both levels stand as
        // stored, so this list fits loudness 127.
        return {{uint8_t(0x20 + o), p.modulator_characteristic},
                {uint8_t(0x60 + o), p.modulator_attack_decay},
                {uint8_t(0x80 + o), p.modulator_sustain_release},
                {uint8_t(0x23 + o), p.carrier_characteristic},
                {uint8_t(0x63 + o), p.carrier_attack_decay},
                {uint8_t(0x83 + o), p.carrier_sustain_release},
                {uint8_t(0xC0 + v), p.feedback_connection},
                {uint8_t(0x43 + o), p.carrier_level},
                {uint8_t(0x40 + o), p.modulator_level},
                {uint8_t(0xA0 + v), a0},
                {uint8_t(0xB0 + v), b0}};
    }

    // A melodic release repeats the note's own pitch bytes with bit 0x20 of the B0h register
    // cleared, so b0 is the key-on value less 0x20: 0x35 becomes 0x15.
    static Writes key_off(uint16_t voice, uint8_t a0, uint8_t b0) {
        return {{uint8_t(0xA0 + voice), a0}, {uint8_t(0xB0 + voice), b0}};
    }

    static Writes join(Writes a, const Writes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(FmVoices, ScaledLevelKeepsKeyScaleBitsAndNeverLeavesItsField) {
    struct Case {
        uint8_t level;
        uint16_t loudness;
        uint8_t want;
    };
    // The low six bits are an attenuation, so the loudness scales the distance from 63. For 0x8F
    // at 100: 63 - 15 = 48, 48 * 100 / 127 = 37 rounded down, 63 - 37 = 26 = 0x1A, and the kept
    // top bits 0x80 give 0x9A. Loudness 255 and 300 count as 127.
    const Case cases[] = {
        {0x8F, 100, 0x9A}, {0x0B, 100, 0x17}, {0x8F, 127, 0x8F}, {0xCF, 127, 0xCF},
        {0x0F, 1, 0x3F},   {0x0F, 0, 0x3F},   {0xC0, 0, 0xFF},   {0x40, 64, 0x60},
        {0x00, 255, 0x00}, {0x8F, 300, 0x8F}, {0x3F, 127, 0x3F}, {0x3F, 0, 0x3F},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fm_scaled_level(c.level, c.loudness), c.want)
            << std::hex << int(c.level) << " at " << std::dec << c.loudness;
}

TEST_F(FmVoices, ProgrammingFollowsTheLevelRuleOfEachCase) {
    struct Case {
        const char *what;
        bool percussion;
        uint16_t voice, program, loudness;
        Writes want;
    };
    // A percussion patch takes five writes, with its characteristic and envelope going to the
    // modulator slot. The level goes to the carrier (0x53) on voice 6 but to the modulator (0x51,
    // 0x52) on voices 7 and 8. The connection 1 case scales both melodic levels, while connection
    // 0 scales the modulator's alone.
    const Case cases[] = {
        {"melodic entry 0, connection 0: carrier as stored",
         false,
         0,
         0,
         100,
         {{0x20, 0x21},
          {0x60, 0xF2},
          {0x80, 0x45},
          {0x23, 0x21},
          {0x63, 0xF2},
          {0x83, 0x76},
          {0xC0, 0x08},
          {0x43, 0x0C},
          {0x40, 0x9A}}},
        {"melodic entry 78, connection 1: both scaled",
         false,
         4,
         78,
         64,
         {{0x29, 0x62},
          {0x69, 0x57},
          {0x89, 0x07},
          {0x2C, 0xA1},
          {0x6C, 0x56},
          {0x8C, 0x07},
          {0xC4, 0x0B},
          {0x4C, 0x24},
          {0x49, 0xB1}}},
        {"percussion entry 0 on voice 6: carrier level only",
         true,
         6,
         0,
         100,
         {{0x30, 0x10}, {0x70, 0xF8}, {0x90, 0x77}, {0xC6, 0x38}, {0x53, 0x17}}},
        {"percussion on voice 7: modulator level only",
         true,
         7,
         3,
         127,
         {{0x31, 0x10}, {0x71, 0xF8}, {0x91, 0x77}, {0xC7, 0x38}, {0x51, 0x22}}},
        {"percussion on voice 8",
         true,
         8,
         5,
         0,
         {{0x32, 0x10}, {0x72, 0xF8}, {0x92, 0x77}, {0xC8, 0x38}, {0x52, 0x3F}}},
        {"percussion program 51 and above: entry 46",
         true,
         6,
         200,
         127,
         {{0x30, 0xC5}, {0x70, 0xF6}, {0x90, 0x84}, {0xC6, 0x08}, {0x53, 0x10}}},
        {"melodic program 128 and above: its low seven bits",
         false,
         1,
         128,
         100,
         {{0x21, 0x21},
          {0x61, 0xF2},
          {0x81, 0x45},
          {0x24, 0x21},
          {0x64, 0xF2},
          {0x84, 0x76},
          {0xC1, 0x08},
          {0x44, 0x0C},
          {0x41, 0x9A}}},
    };
    for (const Case &c : cases) {
        fm_program_voice(c.percussion, c.voice, c.program, c.loudness);
        EXPECT_EQ(take(), c.want) << c.what;
    }
    // programs 0 to 5 all choose entry 0, program 6 entry 1, 51 entry 46
    for (uint16_t program : {0, 4, 5, 6, 51, 52, 65535}) {
        fm_program_voice(true, 7, program, 127);
        // The middle range subtracts 5, so program 6 gives entry 1 and program 51 gives 46, where
        // the upper limit takes over without a jump. The first write is the one compared, as it
        // carries the characteristic.
        size_t entry = program <= 5 ? 0 : program >= 51 ? 46 : program - 5;
        EXPECT_EQ(take()[0].value, fm_percussion_bank[entry].patch.modulator_characteristic)
            << program;
    }
}

// Voices 6 to 8 are included: with the percussion flag off they take a full melodic patch like the
// others.
TEST_F(FmVoices, EveryVoiceProgramsItsOwnOperatorsAndChannel) {
    for (uint16_t voice = 0; voice < 9; ++voice) {
        fm_program_voice(false, voice, 0, 127);
        Writes want = melodic_start(voice, 0, 0, 0);
        want.resize(9); // without the pitch and key writes
        EXPECT_EQ(take(), want) << "voice " << voice;
    }
}

TEST_F(FmVoices, NotePitchAndKeyBits) {
    struct Case {
        uint16_t note;
        uint8_t a0, b0_on, b0_off;
    };
    // B0h holds the key bit 0x20, the block in bits 2-4 and the top two F-number bits. For note
    // 60, 0x35 is key-on, block 5 and high bits 1, which with 0x57 makes F-number 0x157 = 343.
    // Note 96 would need block 8 by its octave and stays at 7, so it shares note 84's block.
    const Case cases[] = {
        {60, 0x57, 0x35, 0x15}, {69, 0x41, 0x36, 0x16}, {95, 0x87, 0x3E, 0x1E},
        {0, 0x57, 0x21, 0x01},  {96, 0x57, 0x3D, 0x1D}, {127, 0x02, 0x3E, 0x1E}, // 96 up: block 7
    };
    // Each note is released before the next one starts, so voice 0 is free again and every case
    // expects its registers.
    for (const Case &c : cases) {
        fm_note_on(0, c.note, 127);
        EXPECT_EQ(take(), melodic_start(0, 0, c.a0, c.b0_on)) << c.note;
        fm_note_off(0, c.note, 64);
        EXPECT_EQ(take(), key_off(0, c.a0, c.b0_off)) << c.note;
    }
}

TEST_F(FmVoices, LowestFreeVoiceFirstThenTheOldestIsTakenOver) {
    for (uint16_t i = 0; i < 6; ++i)
        fm_note_on(1, static_cast<uint16_t>(60 + i), 127);
    // The voice map is indexed by channel and by note + 1: note 60 is found at 61.
    for (uint16_t voice = 0; voice < 6; ++voice)
        EXPECT_EQ(fm.fm_voice_map[1][61 + voice], voice);
    take();
    fm_note_off(1, 63, 0); // frees voice 3
    fm_note_off(1, 62, 0); // frees voice 2
    take();
    // Voice 3 was freed before voice 2, yet voice 2 is handed out first: the lowest number counts,
    // not the order of release.
    fm_note_on(2, 70, 127);
    EXPECT_EQ(fm.fm_voice_map[2][71], 2);
    fm_note_on(2, 71, 127);
    EXPECT_EQ(fm.fm_voice_map[2][72], 3);
    take();
    // all held: voice 0 has the smallest stamp; its old note is keyed off first
    fm_note_on(2, 72, 127);
    EXPECT_EQ(take(), join(key_off(0, 0x57, 0x15), melodic_start(0, 0, 0x57, 0x39)));
    EXPECT_EQ(fm.fm_voice_map[1][61], fm_no_voice);
    EXPECT_EQ(fm.fm_voice_map[2][73], 0);
    EXPECT_EQ(fm.fm_voices[0].owner_channel, 2);
    // The stamps count note-ons: six for the first chord, then 7, 8 and 9. Note-offs do not
    // advance the counter.
    EXPECT_EQ(fm.fm_voices[0].stamp, 9);
    EXPECT_EQ(fm.fm_stamp_counter, 9);
    // next oldest is voice 1 (stamp 2), not the voices re-used later
    fm_note_on(3, 40, 127);
    EXPECT_EQ(fm.fm_voice_map[3][41], 1);
}

// The map has one place per channel and note, so the second note-on replaces voice 0 by voice 1
// there. The first note-off empties that place, and the second finds no voice.
TEST_F(FmVoices, TheSameNoteTwiceHoldsTwoVoices) {
    fm_note_on(0, 60, 127);
    fm_note_on(0, 60, 127);
    EXPECT_EQ(fm.fm_voices[0].owner_channel, 0);
    EXPECT_EQ(fm.fm_voices[1].owner_channel, 0);
    take();
    fm_note_off(0, 60, 0);
    EXPECT_EQ(take(), key_off(1, 0x57, 0x15)) << "only the second is released";
    fm_note_off(0, 60, 0);
    EXPECT_TRUE(take().empty()) << "the map no longer knows the first";
    EXPECT_EQ(fm.fm_voices[0].owner_channel, 0) << "the first sounds on";
}

// Taking over acts through the voice map: the old holder's note was started
// again on another voice, so the takeover releases that one instead.
TEST_F(FmVoices, TakeoverReleasesThroughTheVoiceMap) {
    for (uint16_t i = 0; i < 6; ++i)
        fm_note_on(0, static_cast<uint16_t>(60 + i), 127); // voices 0-5, 60 on voice 0
    fm_note_off(0, 65, 0);                                 // voice 5 free
    fm_note_on(0, 60, 127);                                // 60 again, on voice 5
    take();
    fm_note_on(0, 70, 127); // takes voice 0 (stamp 1): its holder 60 maps to voice 5
    Writes writes = take();
    // Two writes of the key-off and eleven of the new note. Voice 0 itself gets no key-off before
    // it is programmed anew.
    ASSERT_EQ(writes.size(), 13u);
    EXPECT_EQ(Writes(writes.begin(), writes.begin() + 2), key_off(5, 0x57, 0x15));
    EXPECT_EQ(Writes(writes.begin() + 2, writes.end()), melodic_start(0, 0, 0x63, 0x36));
    EXPECT_EQ(fm.fm_voices[5].owner_channel, fm_no_voice);
    EXPECT_EQ(fm.fm_voices[0].owner_note, 70);
}

TEST_F(FmVoices, ChannelNineIsTheRhythmSectionWhileItsProgramIsBelowFive) {
    fm_note_on(9, 36, 100);
    // A rhythm hit is keyed through BDh: 0x30 is the rhythm mode bit 0x20 with the bass drum bit
    // 0x10. B6h carries block and F-number without the key bit, so 0x0D is block 3 for note 36.
    const Writes bass_on = {{0x30, 0x10}, {0x70, 0xF8}, {0x90, 0x77}, {0xC6, 0x38},
                            {0x53, 0x17}, {0xA6, 0x57}, {0xBD, 0x30}, {0xB6, 0x0D}};
    EXPECT_EQ(take(), bass_on);
    fm_note_on(9, 38, 100); // takes voice 6 from the held note: a rhythm note-off first
    Writes second = take();
    // One BDh write that drops the drum bit, then the eight writes of the new hit.
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(second[0], (OplWrite{0xBD, 0x20}));
    EXPECT_EQ(fm.fm_stamp_counter, 2);
    fm_note_off(9, 38, 0);
    EXPECT_EQ(take(), (Writes{{0xBD, 0x20}})) << "a rhythm note-off writes only BDh";

    // program 1 (snare) on, then the program changes to 4 (hi-hat) before its note-off
    output.channel_program[9] = 1;
    fm_note_on(9, 40, 127);
    EXPECT_EQ(fm.fm_voice_map[9][41], 7);
    // The shadow holds the drum bits without the mode bit 0x20: 0x08 for the snare, and 0x18 once
    // the bass drum joins it.
    EXPECT_EQ(fm.fm_rhythm_shadow, 0x08);
    output.channel_program[9] = 0;
    fm_note_on(9, 36, 127);
    EXPECT_EQ(fm.fm_rhythm_shadow, 0x18);
    output.channel_program[9] = 4;
    take();
    // The note-off picks its bit by the channel's program at that moment, so the snare's 0x08
    // survives in 0x38 = 0x20 + 0x18.
    fm_note_off(9, 40, 0);
    EXPECT_EQ(take(), (Writes{{0xBD, 0x38}})) << "clears the hi-hat bit, not the snare's";

    // program 5 and above: melodic voices and patches, key-on in B0h
    output.channel_program[9] = 40;
    fm_note_on(9, 60, 127);
    EXPECT_EQ(take(), melodic_start(0, 40, 0x57, 0x35));
}

TEST_F(FmVoices, KeyPressureRewritesTheWholePatchAtThePressure) {
    output.channel_program[2] = 78;
    fm_note_on(2, 60, 127);
    take();
    fm_key_pressure(2, 60, 64);
    Writes writes = take();
    // Nine writes mean patch and levels without pitch or key, so the sounding note is not started
    // again.
    ASSERT_EQ(writes.size(), 9u);
    EXPECT_EQ(writes[7], (OplWrite{0x43, 0x24}));
    EXPECT_EQ(writes[8], (OplWrite{0x40, 0xB1}));
    fm_key_pressure(2, 61, 64);
    EXPECT_TRUE(take().empty()) << "no voice for that note";

    // key pressure 0 with connection 0 keeps the carrier at its stored level
    output.channel_program[3] = 0;
    fm_note_on(3, 50, 127);
    take();
    fm_key_pressure(3, 50, 0);
    writes = take();
    ASSERT_EQ(writes.size(), 9u);
    // Channel 2 still holds voice 0, so this note sits on voice 1 and the values are compared
    // without register numbers. The modulator goes to full attenuation with its top bits kept:
    // 0x80 + 0x3F = 0xBF.
    EXPECT_EQ(writes[7].value, 0x0C);
    EXPECT_EQ(writes[8].value, 0xBF);

    fm_note_on(9, 36, 127);
    take();
    fm_key_pressure(9, 36, 100);
    EXPECT_EQ(take(),
              (Writes{{0x30, 0x10}, {0x70, 0xF8}, {0x90, 0x77}, {0xC6, 0x38}, {0x53, 0x17}}));
}

TEST_F(FmVoices, NotesOfOneHundredTwentyEightAndAboveSoundNothing) {
    for (uint16_t note : {128, 255, 65535}) {
        fm_note_on(0, note, 100);
        fm_key_pressure(0, note, 100);
        fm_note_off(0, note, 0);
    }
    EXPECT_TRUE(take().empty());
    // An unmoved stamp counter shows that the notes were turned away before a voice was allocated.
    EXPECT_EQ(fm.fm_stamp_counter, 0);
    fm_note_on(15, 127, 65535); // a loudness above 127 plays at full level
    Writes writes = take();
    ASSERT_EQ(writes.size(), 11u);
    EXPECT_EQ(writes[8].value, fm_melodic_bank[0].modulator_level);
}

} // namespace
