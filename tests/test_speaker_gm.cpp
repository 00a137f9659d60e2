// The speaker for General MIDI: pitch at A4 = 440 Hz, the latest held note
// sounding, the drum channel silent, bends over the range RPN 0 sets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/drivers/gm_pitch.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"
#include "machine/drivers/speaker_gm.h"
#include "machine/pc/pit_speaker.h"
#include "support/program_harness.h"

namespace {

class SpeakerGm : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        output.drivers = DriverSet::general_midi;
        ASSERT_TRUE(select_output_device(device_flag_speaker));
        harness.port_log.clear();
    }

    // The count PIT channel 2 runs with while both gate bits are set; 0 when silent.
    static uint16_t sounding() {
        bool gate_open = (pit_speaker.port_61 & 0x03) == 0x03;
        return gate_open && pit_speaker.counting ? pit_speaker.divisor : 0;
    }

    // The divisor of this pitch, worked out in floating point.
    static uint16_t divisor_of(double cents_from_a4) {
        return static_cast<uint16_t>(std::lround(pit_input_hz / (440.0 * std::exp2(cents_from_a4 / 1200))));
    }

    static void rpn0(uint16_t channel, uint16_t semitones, uint16_t cents) {
        output.device.control_change(channel, 101, 0);
        output.device.control_change(channel, 100, 0);
        output.device.control_change(channel, 6, semitones);
        output.device.control_change(channel, 38, cents);
    }
};

TEST_F(SpeakerGm, NotesSoundAtGeneralMidiPitch) {
    for (uint16_t note : {21, 45, 60, 69, 81, 100, 120}) {
        output.device.note_on(0, note, 100);
        EXPECT_EQ(sounding(), divisor_of((note - 69) * 100.0)) << note;
        output.device.note_off(0, note, 0);
        EXPECT_EQ(sounding(), 0) << note;
    }
    output.device.note_on(0, 69, 100);
    EXPECT_NEAR(pit_input_hz / static_cast<double>(sounding()), 440.0, 0.1);
}

// The last note struck sounds; when it ends, the one held before it again.
TEST_F(SpeakerGm, TheLatestHeldNoteSounds) {
    output.device.note_on(0, 60, 100);
    output.device.note_on(1, 64, 100);
    output.device.note_on(0, 67, 100);
    EXPECT_EQ(sounding(), divisor_of(-200));
    output.device.note_off(0, 67, 0);
    EXPECT_EQ(sounding(), divisor_of(-500)) << "64 again";
    output.device.note_off(0, 60, 0);
    EXPECT_EQ(sounding(), divisor_of(-500)) << "an older note's end changes nothing";
    output.device.note_on(1, 64, 100); // struck again: still one entry
    output.device.note_off(1, 64, 0);
    EXPECT_EQ(sounding(), 0);
    output.device.note_on(gm_drum_channel, 38, 100);
    EXPECT_EQ(sounding(), 0) << "the drum channel is silent";
    EXPECT_TRUE(harness.port_log.empty() || sounding() == 0);
}

TEST_F(SpeakerGm, BendsFollowTheirRange) {
    struct Case {
        uint16_t semitones, cents, bend;
        double want_cents; // from the note, to the cent below
    };
    const std::vector<Case> cases = {
        {2, 0, 16383, 199}, {2, 0, 0, -200}, {2, 0, 8192, 0}, {12, 0, 16383, 1199},
        {12, 0, 4096, -600}, {0, 50, 16383, 49}, {24, 0, 0, -2400},
    };
    for (const Case& c : cases) {
        SetUp();
        rpn0(3, c.semitones, c.cents);
        output.device.note_on(3, 60, 100);
        output.device.pitch_bend(3, c.bend, 0);
        EXPECT_NEAR(sounding(), divisor_of(-900 + c.want_cents), 1.0)
            << c.semitones << " semitones, bend " << c.bend;
    }
    // a bend on another channel, and the reset of controllers
    SetUp();
    output.device.note_on(3, 60, 100);
    output.device.pitch_bend(4, 0, 0);
    EXPECT_EQ(sounding(), divisor_of(-900));
    output.device.pitch_bend(3, 0, 0);
    EXPECT_EQ(sounding(), divisor_of(-1100)) << "the default range is 2 semitones";
    output.device.control_change(3, 121, 0);
    EXPECT_EQ(sounding(), divisor_of(-900));
    output.device.control_change(3, 123, 0);
    EXPECT_EQ(sounding(), 0);
}

// The pedal keeps a released note sounding until it lifts; an NRPN's data
// entry leaves the bend's range alone.
TEST_F(SpeakerGm, ThePedalHoldsAReleasedNote) {
    output.device.note_on(0, 60, 100);
    output.device.control_change(1, 64, 127);
    output.device.note_on(1, 64, 100);
    output.device.note_off(1, 64, 0);
    EXPECT_EQ(sounding(), divisor_of(-500)) << "held by channel 1's pedal";
    output.device.note_on(1, 67, 100);
    output.device.note_off(1, 67, 0);
    output.device.control_change(1, 64, 0);
    EXPECT_EQ(sounding(), divisor_of(-900)) << "the pedal up: the key still down sounds";
    output.device.note_off(0, 60, 0);
    EXPECT_EQ(sounding(), 0);

    output.device.control_change(2, 99, 0);
    output.device.control_change(2, 98, 0);
    output.device.control_change(2, 6, 12);
    output.device.note_on(2, 60, 100);
    output.device.pitch_bend(2, 0, 0);
    EXPECT_EQ(sounding(), divisor_of(-1100));
}

TEST(GmPitch, HostileValuesStayInRange) {
    EXPECT_EQ(gm_frequency_q32(-100000), 0u);
    EXPECT_EQ(gm_frequency_q32(100000), 0u);
    EXPECT_EQ(gm_frequency_q32(0) >> 32, 440u);
    EXPECT_EQ(gm_note_cents(200, 0xFFFF, 0xFFFF), gm_note_cents(200 & 0x7F, 0x3FFF, 0xFFFF));
}

} // namespace
