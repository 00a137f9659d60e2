// The port bus: dispatch by port, unattached ports, and what the host hears.
#include <gtest/gtest.h>

#include <vector>

#include "machine/pc/clock.h"
#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "support/program_harness.h"

namespace {

struct Heard {
    bool is_write;
    uint16_t port;
    uint8_t value;
    int count;
    uint64_t time_ms;
    bool operator==(const Heard &) const = default;
};
std::vector<Heard> heard;

void hear(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms) {
    heard.push_back({is_write, port, value, count, time_ms});
}

uint8_t device_reads(uint16_t port) {
    return static_cast<uint8_t>(port & 0xFF);
}
int writes_seen = 0;
void device_writes(uint16_t, uint8_t) {
    ++writes_seen;
}

class PortBus : public ::testing::Test {
  protected:
    Host listening;
    void SetUp() override {
        listening = harness_host();
        listening.port_access = hear;
        reset_program_state(listening);
        heard.clear();
        writes_seen = 0;
    }
};

TEST_F(PortBus, DispatchesByPortAndUnattachedPortsReadFF) {
    port_attach({0x300, 0x30F, device_reads, device_writes});
    EXPECT_EQ(port_read(0x305), 0x05);
    EXPECT_EQ(port_read(0x30F), 0x0F);
    EXPECT_EQ(port_read(0x310), 0xFF);
    EXPECT_EQ(port_read(0x2FF), 0xFF);
    port_write(0x300, 1);
    port_write(0x310, 1); // nothing there: dropped, but heard
    EXPECT_EQ(writes_seen, 1);
    EXPECT_EQ(heard.size(), 6u);
}

// Every access reaches the host with the value the device returned and the
// clock's time; a run of reads is one call that says how many.
TEST_F(PortBus, TheHostHearsEveryAccessAndRunsInOneCall) {
    port_write(0x61, 0x03);
    delay_ms(7);
    EXPECT_EQ(port_read(0x61), 0x03);
    port_read_repeat(0x61, 6);
    port_read_repeat(0x61, 0);
    port_read_repeat(0x60, 2);
    const std::vector<Heard> want = {{true, 0x61, 0x03, 1, 0},
                                     {false, 0x61, 0x03, 1, 7},
                                     {false, 0x61, 0x03, 6, 7},
                                     {false, 0x60, 0xFF, 2, 7}};
    EXPECT_EQ(heard, want);
}

TEST_F(PortBus, ARunOfReadsIsLoggedAsSingleReadsWouldBe) {
    reset_program_state();
    port_write(0x61, 0x03);
    port_read_repeat(0x61, 3);
    const std::vector<PortAccess> want = {
        {true, 0x61, 0x03}, {false, 0x61, 0x03}, {false, 0x61, 0x03}, {false, 0x61, 0x03}};
    EXPECT_EQ(harness.port_log, want);
}

} // namespace
