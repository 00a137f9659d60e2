// The General MIDI FM driver's pitch and loudness in integers against the
// same formulas in doubles (what the driver once computed): the same
// F-number and block on every case (a bend's pitch within a cent of the
// double's), the same loudness everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "machine/drivers/fm_gm_tone.h"
#include "machine/drivers/gm_channel.h"
#include "machine/drivers/gm_pitch.h"

namespace {

// Works out to about 49715.9 Hz, the sample rate that turns an F-number and block into a
// frequency.
constexpr double chip_rate_hz = 14318180.0 / 4 / 72;

struct DoublePitch {
    uint16_t block, fnumber;
};

// Takes the lowest block whose F-number fits ten bits, which gives the finest pitch step. Note 69
// (440 Hz) needs 9280 in block 0, and each block up halves that: 4640, 2320, 1160, then 580, so
// the result is block 4, F-number 580.
DoublePitch double_pitch(double semitones) {
    double hz = 440.0 * std::pow(2.0, (semitones - 69) / 12);
    for (uint16_t block = 0; block <= 7; ++block) {
        double fnumber = hz * static_cast<double>(1u << (20 - block)) / chip_rate_hz;
        // The bound is 1023.5 because lround then yields at most 1023.
        if (fnumber < 1023.5)
            return {block, static_cast<uint16_t>(std::lround(fnumber))};
    }
    // Unbent notes from 115 up (about 6272 Hz, F-number 1033 even in block 7) end here, held at
    // the highest pitch the registers can express.
    return {7, 1023};
}

double pitch_hz(uint16_t block, uint16_t fnumber) { return fnumber * chip_rate_hz / std::pow(2.0, 20 - block); }

// Each of the three values adds its own attenuation in dB, and the sum is rounded to 0.75 dB
// steps. Velocity 64 with the others at 127 is 11.9 dB, 15.87 steps, so 16. A zero counts as 1000
// dB, which avoids log10(0) and lands on the cap of 63.
int double_steps(int velocity, int volume, int expression) {
    auto db = [](int v) { return v == 0 ? 1000.0 : -40.0 * std::log10(v / 127.0); };
    double steps = std::round((db(velocity) + db(volume) + db(expression)) / 0.75);
    return steps > 63 ? 63 : static_cast<int>(steps);
}

TEST(FmGmTone, PitchEqualsTheDoublePitchWithinACent) {
    struct Case {
        uint16_t note, bend, range_cents;
    };
    const Case cases[] = {
        {0, 8192, 200},    {12, 8192, 200},   {21, 8192, 200},  {33, 0, 200},      {45, 16383, 200},
        {57, 12288, 1200}, {60, 8192, 200},   {60, 0, 1200},    {60, 16383, 1200}, {64, 9000, 250},
        {69, 8192, 200},   {69, 8193, 200},   {69, 8191, 200},  {72, 4096, 2400},  {81, 16383, 150},
        {96, 100, 200},    {108, 8192, 200},  {115, 16383, 1200}, {120, 8192, 200}, {127, 16383, 1200},
        {127, 8192, 200},  {5, 0, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " bend " << c.bend << " range " << c.range_cents);
        GmChannel channel;
        channel.bend = c.bend;
        channel.bend_range_cents = c.range_cents;
        FmGmPitch ours = fm_gm_pitch(gm_channel_note_fine_cents(channel, static_cast<uint8_t>(c.note)));
        // 8192 is the centre, so bend 0 is the full range down while 16383 stops 1/8192 short of
        // the full range up. Note 60 with bend 0 and range 1200 gives 48.
        double semitones = c.note + (c.bend - 8192) / 8192.0 * (c.range_cents / 100.0);
        DoublePitch old = double_pitch(semitones);
        EXPECT_EQ(ours.block, old.block);
        double cents = 1200 * std::log2(pitch_hz(ours.block, ours.fnumber) / pitch_hz(old.block, old.fnumber));
        // Neighbouring F-numbers are at least 1.69 cents apart (1022 to 1023), so a rounding slip
        // of one already fails here.
        EXPECT_LE(std::fabs(cents), 1.0) << ours.fnumber << " against " << old.fnumber;
        EXPECT_EQ(ours.fnumber, old.fnumber);
    }
}

// Beyond the table: every note over a spread of bends and ranges.
TEST(FmGmTone, EveryNoteAndBendWritesTheDoublePitchsRegisters) {
    // Mismatches are counted rather than expected one by one, so a broken formula reports one
    // total: 128 notes, 130 bends and 4 ranges. The bend step of 127 ends exactly on 16383 but
    // skips the centre, 8192, which the table above covers.
    int differ = 0;
    for (uint16_t note = 0; note < 128; ++note)
        for (uint16_t bend = 0; bend < 16384; bend += 127)
            for (uint16_t range : {200, 1200, 1250, 2400}) {
                GmChannel channel;
                channel.bend = bend;
                channel.bend_range_cents = range;
                FmGmPitch ours = fm_gm_pitch(gm_channel_note_fine_cents(channel, static_cast<uint8_t>(note)));
                DoublePitch old = double_pitch(note + (bend - 8192) / 8192.0 * (range / 100.0));
                differ += ours.block != old.block || ours.fnumber != old.fnumber;
            }
    EXPECT_EQ(differ, 0) << "of 66,560";
}

TEST(FmGmTone, PitchOutOfRangeStaysInTheRegisters) {
    constexpr int32_t fine = 1 << gm_cent_fraction_bits;
    FmGmPitch low = fm_gm_pitch(-100000 * fine), high = fm_gm_pitch(100000 * fine);
    EXPECT_EQ(low.block, 0);
    EXPECT_EQ(low.fnumber, 0);
    EXPECT_EQ(high.block, 7);
    EXPECT_EQ(high.fnumber, 1023);
    // Notes 0 and 127 lie 6900 cents below and 5800 above note 69, widened here by 127 semitones
    // each way. A step of 7 shares no factor with 100, so the sweep meets every whole-cent offset
    // within a semitone.
    for (int32_t cents = -6900 - 12700; cents <= 5800 + 12700; cents += 7) {
        FmGmPitch p = fm_gm_pitch(cents * fine);
        ASSERT_LE(p.block, 7) << cents;
        ASSERT_LE(p.fnumber, 1023) << cents;
    }
}

// Every velocity, volume and expression.
TEST(FmGmTone, LoudnessEqualsTheDoubleLoudness) {
    GmChannel channel;
    for (int velocity = 0; velocity < 128; ++velocity)
        for (int volume = 0; volume < 128; ++volume)
            for (int expression = 0; expression < 128; ++expression) {
                channel.volume = static_cast<uint8_t>(volume);
                channel.expression = static_cast<uint8_t>(expression);
                int ours = fm_gm_loudness_steps(static_cast<uint16_t>(velocity), channel);
                int old = double_steps(velocity, volume, expression);
                // An assertion stops at the first of up to 2,097,152 combinations.
                ASSERT_EQ(ours, old) << velocity << " " << volume << " " << expression;
            }
    channel.volume = channel.expression = 127;
    EXPECT_EQ(fm_gm_loudness_steps(127, channel), 0);
    EXPECT_EQ(fm_gm_loudness_steps(300, channel), 0) << "above 127: as 127";
    // 60 + 10 is 70, which needs a seventh bit and would spill into the two key scaling bits
    // without the cap.
    EXPECT_EQ(fm_gm_attenuated(0xC0 | 60, 10), 0xC0 | 63) << "key scaling kept, attenuation capped";
}

} // namespace
