// PIT channel 2 and port 61h model: count loading, control bytes, the gate,
// and the events it hands to the sound sink.
#include <gtest/gtest.h>

#include <vector>

#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "support/program_harness.h"

namespace {

// The time is left out, so expected lists need no clock values. The defaulted comparison is what
// lets EXPECT_EQ compare whole vectors.
struct Event {
    SoundEventKind kind;
    uint16_t value;
    bool operator==(const Event&) const = default;
};

// Global because the sink is a plain function pointer and can carry no state of its own.
std::vector<Event> events;

void record(SoundEventKind kind, uint16_t value, uint64_t /*time_ms*/) { events.push_back({kind, value}); }

Event stop() { return {SoundEventKind::speaker_stop, 0}; }
Event count(uint16_t value) { return {SoundEventKind::speaker_divisor, value}; }
Event gate(uint16_t bits) { return {SoundEventKind::speaker_gate, bits}; }

struct PortWrite {
    uint16_t port;
    uint8_t value;
};

class PitSpeaker : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        events.clear();
        harness.sound = record;
    }
    static void write_all(const std::vector<PortWrite>& writes) {
        for (const PortWrite& w : writes)
            port_write(w.port, w.value);
    }
};

TEST_F(PitSpeaker, TheNextSongStartsFromZero) {
    pit_speaker.divisor = 1234;
    port_write(0x61, 0x03);
    reset_program_state();
    EXPECT_EQ(pit_speaker.divisor, 0);
    EXPECT_EQ(port_read(0x61), 0x00);
}

// The top two bits of a control byte select the channel and the next two the bytes to load: B6h is
// channel 2, low then high; 96h low only; A6h high only. A control byte for channel 2 stops the
// speaker, and a count event follows once the load is complete: 1Dh then 01h gives 0x011D = 285.
TEST_F(PitSpeaker, ChannelTwoCountLoading) {
    struct Case {
        const char* name;
        std::vector<PortWrite> writes;
        std::vector<Event> want;
        uint16_t want_divisor;
    };
    const std::vector<Case> cases = {
        {"B6h then low, high", {{0x43, 0xB6}, {0x42, 0x1D}, {0x42, 0x01}}, {stop(), count(285)}, 285},
        {"a new pair without a control byte loads again",
         {{0x43, 0xB6}, {0x42, 0x1D}, {0x42, 0x01}, {0x42, 0x34}, {0x42, 0x12}},
         {stop(), count(285), count(0x1234)}, 0x1234},
        {"a low byte alone loads nothing", {{0x43, 0xB6}, {0x42, 0x1D}}, {stop()}, 0},
        {"a control byte restarts the pair",
         {{0x43, 0xB6}, {0x42, 0x11}, {0x43, 0xB6}, {0x42, 0x22}, {0x42, 0x33}},
         {stop(), stop(), count(0x3322)}, 0x3322},
        {"low byte only mode", {{0x43, 0x96}, {0x42, 0x40}, {0x42, 0x41}}, {stop(), count(0x40), count(0x41)}, 0x41},
        {"high byte only mode", {{0x43, 0xA6}, {0x42, 0x40}}, {stop(), count(0x4000)}, 0x4000},
        {"channels 0 and 1 are not channel 2", {{0x43, 0x36}, {0x43, 0x76}}, {}, 0},
        {"read-back command is ignored", {{0x43, 0xFE}}, {}, 0},
    };
    for (const Case& c : cases) {
        // The framework runs SetUp once per test, so it is called again here to keep a half-loaded
        // pair or old events out of the next case.
        SetUp();
        write_all(c.writes);
        EXPECT_EQ(events, c.want) << c.name;
        EXPECT_EQ(pit_speaker.divisor, c.want_divisor) << c.name;
    }
}

// 80h selects channel 2 with both load bits clear, which is a latch and not a new mode. It must
// send no stop and must leave the next byte expected as a low byte, so 10h, 00h loads 0x0010.
TEST_F(PitSpeaker, LatchCommandLeavesTheCountRunning) {
    write_all({{0x43, 0xB6}, {0x42, 0x1D}, {0x42, 0x01}});
    events.clear();
    port_write(0x43, 0x80); // channel 2 latch
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(pit_speaker.counting);
    EXPECT_EQ(pit_speaker.divisor, 285);
    write_all({{0x42, 0x10}, {0x42, 0x00}}); // the pair order is undisturbed
    EXPECT_EQ(pit_speaker.divisor, 0x10);
}

TEST_F(PitSpeaker, GateChangesOfBits0And1GoToTheSink) {
    struct Step {
        uint8_t value;
        std::vector<Event> want;
    };
    // The steps build on each other: an event is due when value & 3 differs from the previous
    // step. 0x07 after 0x03 is silent, while 0x05 gives 1. The event carries just those two bits,
    // but the port keeps the full byte.
    const std::vector<Step> steps = {
        {0x03, {gate(0x03)}}, // both bits open
        {0x03, {}},           // no change
        {0x07, {}},           // bit 2 is not the gate
        {0x05, {gate(0x01)}}, // speaker data off
        {0x04, {gate(0x00)}},
        {0x02, {gate(0x02)}},
        {0xFC, {gate(0x00)}},
    };
    for (const Step& s : steps) {
        events.clear();
        port_write(0x61, s.value);
        EXPECT_EQ(events, s.want) << "write " << int(s.value);
        EXPECT_EQ(port_read(0x61), s.value) << "port 61h reads back what was written";
    }
}

// The model's state must not depend on the sink: with a null one, the count and the port byte are
// still stored.
TEST_F(PitSpeaker, WorksWithoutAListener) {
    harness.sound = nullptr;
    write_all({{0x61, 0x03}, {0x43, 0xB6}, {0x42, 0x1D}, {0x42, 0x01}});
    EXPECT_EQ(pit_speaker.divisor, 285);
    EXPECT_EQ(pit_speaker.port_61, 0x03);
}

} // namespace
