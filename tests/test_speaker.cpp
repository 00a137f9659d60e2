// PC speaker driver: exact port sequences on the recording port log, and
// which started note sounds as notes, releases and pressures arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/program_harness.h"
#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/drivers/speaker.h"

namespace {

// W is a write and R a read; the value of R is what the port gave back. With these, expected logs
// read as a port trace.
PortAccess W(uint16_t port, uint8_t value) { return {true, port, value}; }
PortAccess R(uint16_t port, uint8_t value) { return {false, port, value}; }

// Keeps the order and drops the reads, for tests that care only about what reached the hardware.
std::vector<PortAccess> log_of_writes(const std::vector<PortAccess>& log) {
    std::vector<PortAccess> writes;
    for (const PortAccess& access : log)
        if (access.is_write)
            writes.push_back(access);
    return writes;
}

class Speaker : public ::testing::Test {
protected:
    std::vector<PortAccess> log;

    void SetUp() override {
        reset_program_state();
        // The log belongs to this test's own fixture object, so the sink is pointed at it anew for
        // each test.
        harness.port_sink = &log;
        speaker_reset();
        // Drops the port accesses of the reset itself, so a test's log starts with its own first
        // call.
        log.clear();
    }

    // The count PIT channel 2 runs with while both gate bits are set; 0 when silent.
    static uint16_t sounding_divisor() {
        // Both bits are needed: bit 0 lets the timer channel count and bit 1 passes its output to
        // the speaker. A divisor that is loaded but not heard gives 0.
        bool gate_open = (pit_speaker.port_61 & 0x03) == 0x03;
        return gate_open && pit_speaker.counting ? pit_speaker.divisor : 0;
    }
};

TEST_F(Speaker, FirstNoteOpensTheGateAndLoadsItsDivisor) {
    speaker_note_on(0, 60, 100);
    EXPECT_EQ(speaker.speaker_note_count, 1u);
    EXPECT_EQ(speaker.speaker_notes[0][60].frequency, 4186);
    // A note on first turns the old tone off, then finds the gate closed and opens it. B6h sets
    // channel 2 to a square wave with its count sent low byte first, so 285 = 011Dh goes out as
    // 1Dh, 01h.
    const std::vector<PortAccess> want = {
        R(0x61, 0x00), W(0x61, 0x00),                             // tone off
        R(0x61, 0x00), W(0x61, 0x03), W(0x43, 0xB6),              // gate was closed
        W(0x42, 0x1D), W(0x42, 0x01),                             // 285 = 1193181 div 4186
    };
    EXPECT_EQ(log, want);
}

TEST_F(Speaker, EveryNoteOnClosesTheGateSoTheControlByteGoesOutEachTime) {
    speaker_note_on(0, 60, 100);
    log.clear();
    speaker_note_on(0, 64, 100);
    // The first read still shows the open gate of note 60. Because it is then closed, the second
    // read gives 0 and the control byte is sent again.
    const std::vector<PortAccess> want = {
        R(0x61, 0x03), W(0x61, 0x00),
        R(0x61, 0x00), W(0x61, 0x03), W(0x43, 0xB6),
        W(0x42, 0xE2), W(0x42, 0x00), // 226 = 1193181 div 5274
    };
    EXPECT_EQ(log, want);
    EXPECT_EQ(speaker.speaker_note_count, 2u);
}

TEST_F(Speaker, OtherBitsOfPort61AreKept) {
    // FCh sets the six bits that are not the speaker's. They must come through closing (FCh),
    // opening (FFh) and silencing (FCh) unchanged.
    pit_speaker.port_61 = 0xFC;
    speaker_note_on(0, 60, 100);
    speaker_silence();
    const std::vector<PortAccess> want = {
        W(0x61, 0xFC), W(0x61, 0xFF), W(0x43, 0xB6), W(0x42, 0x1D), W(0x42, 0x01), W(0x61, 0xFC),
    };
    EXPECT_EQ(log_of_writes(log), want);
}

TEST_F(Speaker, ToneOnWritesTheGateAndControlOnlyWhenBothGateBitsWereClear) {
    struct Case {
        uint8_t port_61;
        std::vector<PortAccess> want;
    };
    // 1000 Hz: divisor 1193 = 04A9h
    const std::vector<Case> cases = {
        {0x00, {R(0x61, 0x00), W(0x61, 0x03), W(0x43, 0xB6), W(0x42, 0xA9), W(0x42, 0x04)}},
        {0x01, {R(0x61, 0x01), W(0x42, 0xA9), W(0x42, 0x04)}},
        {0x02, {R(0x61, 0x02), W(0x42, 0xA9), W(0x42, 0x04)}},
        {0x03, {R(0x61, 0x03), W(0x42, 0xA9), W(0x42, 0x04)}},
    };
    for (const Case& c : cases) {
        // Set directly in the emulated port, so the preparation leaves no entry in the log.
        pit_speaker.port_61 = c.port_61;
        log.clear();
        speaker_tone_on(1000);
        EXPECT_EQ(log, c.want) << "port 61h was " << int(c.port_61);
    }
}

TEST_F(Speaker, TonesBelow19HzTouchNoPort) {
    // 1193181 / 18 is 66287, too big for the timer's 16-bit count; 19 Hz gives 62799, which fits.
    for (uint32_t hz : {0u, 1u, 18u}) {
        log.clear();
        speaker_tone_on(hz);
        EXPECT_TRUE(log.empty()) << hz << " Hz";
    }
    speaker_tone_on(19);
    // The high byte goes out last, so the final write is F5h.
    EXPECT_EQ(log_of_writes(log).back(), W(0x42, 0xF5)); // 62799 = F54Fh
    EXPECT_EQ(pit_speaker.divisor, 62799);
}

TEST_F(Speaker, NotePitchesFollowTheOctave4Table) {
    struct Case {
        uint16_t note;
        uint32_t hz;
    };
    // The octave is note / 12 and shifts the table's pitch: note 48 is 2093, note 60 is 2093 << 1
    // = 4186 and note 0 is 2093 >> 4 = 130. Past octave 8 only the place within the octave counts:
    // 200 % 12 is 8, hence 3322 << 4.
    const std::vector<Case> cases = {
        {0, 130},      {11, 246},     {12, 261},   {48, 2093},   {59, 3951},
        {60, 4186},    {69, 7040},    {96, 33488}, {107, 63216},
        // past octave 8 the shift would not fit 16 bits: octave 8's pitch
        {108, 2093 << 4}, {119, 3951 << 4}, {127, 3136 << 4},
        // malformed note bytes
        {128, 3322 << 4}, {200, 3322 << 4}, {255, 2489 << 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speaker_note_frequency(c.note), c.hz) << "note " << c.note;
}

TEST_F(Speaker, HighestNotesStillGiveAValidDivisor) {
    speaker_note_on(0, 127, 100);
    // 1193181 / 50176 gives 23, and the highest pitch, 63216 Hz, gives 18, so the divisor stays
    // well above 0.
    EXPECT_EQ(pit_speaker.divisor, 1193181 / 50176);
    speaker_note_on(0, 107, 100);
    EXPECT_EQ(pit_speaker.divisor, 1193181 / 63216);
}

TEST_F(Speaker, OutOfTableNotesAndChannelsNeverIndexPastTheTable) {
    const SpeakerState before = speaker;
    // Notes end at 127 and channels at 15. 128 and 16 are the first values outside, and 65535 is
    // the largest the arguments can hold.
    speaker_note_on(0, 200, 100);
    speaker_note_on(16, 60, 100);
    speaker_note_on(65535, 65535, 100);
    speaker_key_pressure(0, 128, 90);
    speaker_key_pressure(65535, 65535, 90);
    speaker_note_off(65535, 65535, 0);
    EXPECT_EQ(speaker.speaker_note_count, 0u);
    // Comparing all bytes of the state also catches a stray write into a field that no other check
    // reads.
    EXPECT_EQ(std::memcmp(&speaker, &before, sizeof speaker), 0);
}

TEST_F(Speaker, SameNoteTwiceCountsOnce) {
    speaker_note_on(2, 60, 100);
    // A value of 0 does not act as a note off here, and starting a pair of channel and note again
    // does not count it again. The same note on another channel does count.
    speaker_note_on(2, 60, 0);
    EXPECT_EQ(speaker.speaker_note_count, 1u);
    speaker_note_on(3, 60, 100);
    EXPECT_EQ(speaker.speaker_note_count, 2u);
}

TEST_F(Speaker, NoteOffStopsTheToneExceptOnChannel9) {
    struct Case {
        uint16_t channel;
        bool stops;
    };
    for (const Case& c : std::vector<Case>{{0, true}, {3, true}, {9, false}, {15, true}}) {
        speaker_note_on(c.channel, 60, 100);
        log.clear();
        // Note off does not look at which note it names: 61 was never started, yet the tone of 60
        // stops.
        speaker_note_off(c.channel, 61, 64); // a note that was never started
        if (c.stops)
            EXPECT_EQ(log, (std::vector<PortAccess>{R(0x61, 0x03), W(0x61, 0x00)})) << c.channel;
        else
            EXPECT_TRUE(log.empty()) << c.channel;
        // The note stays in the table after its note off, so a later pressure can make it sound
        // again.
        EXPECT_EQ(speaker.speaker_notes[c.channel][60].frequency, 4186) << "kept after note off";
    }
}

TEST_F(Speaker, PressureMovingTheSoundWritesOnlyTheDivisor) {
    speaker_note_on(0, 60, 100);
    speaker_note_on(0, 64, 100);
    log.clear();
    // Note 60 is now the only one with pressure, so the sound moves to it. The gate is open
    // already, so no gate or control write is needed.
    speaker_key_pressure(0, 60, 50);
    EXPECT_EQ(log_of_writes(log), (std::vector<PortAccess>{W(0x42, 0x1D), W(0x42, 0x01)}));
    EXPECT_EQ(speaker.speaker_notes[0][60].pressure, 50);
}

TEST_F(Speaker, PressureBeforeAnyNoteTurnsTheSpeakerOffAndIsKept) {
    // The gate is opened by hand to show that it gets closed. No note has been started, so there
    // is none to choose, but the pressure is kept for when note 60 starts.
    pit_speaker.port_61 = 0x03;
    speaker_key_pressure(0, 60, 50);
    EXPECT_EQ(log, (std::vector<PortAccess>{R(0x61, 0x03), W(0x61, 0x00)}));
    EXPECT_EQ(speaker.speaker_notes[0][60].pressure, 50);
    EXPECT_EQ(speaker.speaker_notes[0][60].frequency, 0);
}

TEST_F(Speaker, ResetForgetsNotesAndSilenceKeepsThem) {
    speaker_note_on(1, 60, 100);
    speaker_key_pressure(1, 60, 20);
    log.clear();
    speaker_silence();
    EXPECT_EQ(log, (std::vector<PortAccess>{R(0x61, 0x03), W(0x61, 0x00)}));
    EXPECT_EQ(speaker.speaker_note_count, 1u);
    EXPECT_EQ(speaker.speaker_notes[1][60].pressure, 20);
    speaker_silence(); // safe to repeat
    EXPECT_EQ(sounding_divisor(), 0);

    // Starting the note again opens the gate, which gives the reset a tone to turn off.
    speaker_note_on(1, 60, 100);
    log.clear();
    speaker_reset();
    EXPECT_EQ(log, (std::vector<PortAccess>{R(0x61, 0x03), W(0x61, 0x00)}));
    EXPECT_EQ(speaker.speaker_note_count, 0u);
    EXPECT_EQ(speaker.speaker_notes[1][60].frequency, 0);
    EXPECT_EQ(speaker.speaker_notes[1][60].pressure, 0);
}

// Which note sounds after a sequence of driver calls.
struct Step {
    // A step's kind picks the driver call. Fields that a call does not use stay 0.
    enum Kind { on, off, pressure, silence } kind;
    uint16_t channel = 0, note = 0, value = 0;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    uint16_t want_divisor; // 0: silent
};

// The value is fixed at 100, so no scenario depends on it; the choice rests on order and pressure
// alone.
Step on(uint16_t channel, uint16_t note) { return {Step::on, channel, note, 100}; }
Step off(uint16_t channel, uint16_t note) { return {Step::off, channel, note, 0}; }
Step pressure(uint16_t channel, uint16_t note, uint16_t value) { return {Step::pressure, channel, note, value}; }
Step silence() { return {Step::silence}; }

// divisors: note 60 -> 285, 62 -> 253, 64 -> 226, 65 -> 213, 67 -> 190, 72 -> 142
const std::vector<Scenario> scenarios = {
    {"each note on sounds its own pitch", {on(0, 60), on(0, 64)}, 226},
    {"note off stops whichever note it names", {on(0, 60), on(0, 64), off(0, 60)}, 0},
    {"channel 9 note off keeps the tone", {on(9, 60), off(9, 60)}, 285},
    {"pressure moves the sound to the pressed note", {on(0, 60), on(0, 64), pressure(0, 60, 50)}, 285},
    {"a new note without pressure loses to a pressed one",
     {on(0, 60), pressure(0, 60, 50), on(0, 67)}, 285},
    {"the highest pressure wins",
     {on(0, 60), on(1, 64), on(2, 67), pressure(0, 60, 10), pressure(2, 67, 30), pressure(1, 64, 20)}, 190},
    {"equal pressures: first in channel-then-note order",
     {on(2, 60), on(1, 72), on(1, 65), pressure(2, 60, 20), pressure(1, 72, 20), pressure(1, 65, 20)}, 213},
    {"the new note wins over equal pressure",
     {on(0, 60), pressure(0, 60, 40), on(3, 62), pressure(3, 62, 40), on(3, 62)}, 253},
    {"pressure kept from before the note started",
     {pressure(0, 64, 70), on(0, 60), on(0, 64), on(0, 67)}, 226},
    {"pressure after silence sounds the highest pressed note again",
     {on(0, 60), on(1, 64), pressure(1, 64, 30), silence(), pressure(0, 60, 10)}, 226},
    {"pressure on an unstarted note leaves silence silent",
     {on(0, 60), silence(), pressure(0, 61, 0)}, 0},
    {"pressure 0 everywhere keeps the speaker as it was", {on(0, 60), pressure(0, 60, 0)}, 285},
    {"pressure on a never-started note does not sound it",
     {on(0, 60), pressure(0, 61, 90)}, 285},
    {"a pressed note still wins after pressure 0 on another",
     {on(0, 60), pressure(0, 60, 50), pressure(1, 64, 0), on(0, 67)}, 285},
    {"a lowered pressure still wins over none",
     {on(0, 60), pressure(0, 60, 50), pressure(0, 60, 10), on(0, 67)}, 285},
};

TEST_F(Speaker, ChoosesTheNoteToSound) {
    for (const Scenario& s : scenarios) {
        // The speaker hardware is attached afresh before the reset, which writes to its port, so
        // no scenario inherits the tone or notes of the one before.
        pit_speaker_attach();
        speaker_reset();
        for (const Step& step : s.steps) {
            switch (step.kind) {
            case Step::on: speaker_note_on(step.channel, step.note, step.value); break;
            case Step::off: speaker_note_off(step.channel, step.note, step.value); break;
            case Step::pressure: speaker_key_pressure(step.channel, step.note, step.value); break;
            case Step::silence: speaker_silence(); break;
            }
        }
        // The notes used have different divisors, so the divisor names the winner. With pressures
        // 10, 30 and 20 on notes 60, 67 and 64, note 67 wins: 190. With all three at 20, channel 1
        // comes before 2 and note 65 before 72: 213.
        EXPECT_EQ(sounding_divisor(), s.want_divisor) << s.name;
    }
}

} // namespace
