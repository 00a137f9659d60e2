// PIT channel 2 and port 61h model: count loading, control bytes, the gate,
// and the events it hands to the sound sink.
#include <gtest/gtest.h>

#include <vector>

#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"

namespace {

struct Event {
    SoundEventKind kind;
    uint16_t value;
    bool operator==(const Event&) const = default;
};

std::vector<Event> events;

void record(SoundEventKind kind, uint16_t value) { events.push_back({kind, value}); }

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
        port_bus = {};
        pit_speaker = {};
        events.clear();
        pit_speaker.sink = record;
        pit_speaker_attach();
    }
    static void write_all(const std::vector<PortWrite>& writes) {
        for (const PortWrite& w : writes)
            port_write(w.port, w.value);
    }
};

TEST_F(PitSpeaker, AttachKeepsTheSinkAndStartsFromZero) {
    pit_speaker.divisor = 1234;
    pit_speaker.port_61 = 0x03;
    port_bus = {};
    pit_speaker_attach();
    EXPECT_EQ(pit_speaker.sink, record);
    EXPECT_EQ(pit_speaker.divisor, 0);
    EXPECT_EQ(port_read(0x61), 0x00);
}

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
        pit_speaker_attach();
        events.clear();
        write_all(c.writes);
        EXPECT_EQ(events, c.want) << c.name;
        EXPECT_EQ(pit_speaker.divisor, c.want_divisor) << c.name;
    }
}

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

TEST_F(PitSpeaker, WorksWithoutASink) {
    pit_speaker.sink = nullptr;
    write_all({{0x61, 0x03}, {0x43, 0xB6}, {0x42, 0x1D}, {0x42, 0x01}});
    EXPECT_EQ(pit_speaker.divisor, 285);
    EXPECT_EQ(pit_speaker.port_61, 0x03);
}

TEST_F(PitSpeaker, PortBusRecordsAccessesAndUnattachedPortsReadFF) {
    std::vector<PortAccess> log;
    port_bus.log = &log;
    port_write(0x61, 0x03);
    EXPECT_EQ(port_read(0x61), 0x03);
    EXPECT_EQ(port_read(0x60), 0xFF);
    port_write(0x388, 0x01); // nothing attached: dropped, but logged
    const std::vector<PortAccess> want = {
        {true, 0x61, 0x03}, {false, 0x61, 0x03}, {false, 0x60, 0xFF}, {true, 0x388, 0x01}};
    EXPECT_EQ(log, want);
    EXPECT_EQ(port_read(0x42), 0x00); // channel 2 count is not read back

    // a run of reads is logged and observed read by read, as single reads would be
    log.clear();
    static int observed = 0;
    observed = 0;
    port_bus.observer = [](bool is_write, uint16_t port, uint8_t value) {
        observed += !is_write && port == 0x61 && value == 0x03 ? 1 : 100;
    };
    port_read_repeat(0x61, 6);
    port_read_repeat(0x61, 0);
    port_read_repeat(0x60, 2);
    port_bus.observer = nullptr;
    std::vector<PortAccess> runs(6, PortAccess{false, 0x61, 0x03});
    runs.insert(runs.end(), 2, PortAccess{false, 0x60, 0xFF});
    EXPECT_EQ(log, runs);
    EXPECT_EQ(observed, 6 + 200);
}

} // namespace
