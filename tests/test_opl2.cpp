// The emulated OPL2's register side: status byte, the two timers counted
// from the program clock, and what the sound side is handed.
#include <gtest/gtest.h>

#include <vector>

#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "support/program_harness.h"

namespace {

// These tests drive the emulated chip through its two ports and check its status byte, its
// registers and the words it hands to the sound side. SetUp resets the program, empties the shared
// list sunk and hooks record in as the sound receiver, so a register write made through the port
// bus ends up in sunk. Time passes only where a test calls delay_ms, which is what lets the timers
// overflow.
std::vector<uint16_t> sunk;
void record(SoundEventKind kind, uint16_t value, uint64_t /*time_ms*/) {
    if (kind == SoundEventKind::opl_write)
        sunk.push_back(value);
}

class Opl2 : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        sunk.clear();
        harness.sound = record;
    }

    // The chip takes a register write in two steps: the address port selects the register, then
    // the data port fills it. Reading the address port gives the status instead.
    static void write(uint8_t reg, uint8_t value) {
        port_write(port_opl_address, reg);
        port_write(port_opl_data, value);
    }
    static uint8_t status() { return port_read(port_opl_address); }
};

TEST_F(Opl2, IdleChipReadsZeroAndOtherPortsReadFF) {
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(port_read(port_opl_data), 0xFF);
    EXPECT_EQ(port_read(0x38A), 0xFF);
    EXPECT_EQ(port_read(0x220), 0xFF);
}

// One row per timer setup: the status read after `wait_ms`.
TEST_F(Opl2, TimersSetTheirFlagsOnOverflowOnlyWhileStartedAndUnmasked) {
    struct Case {
        const char *what;
        uint8_t preset1, preset2, control;
        uint16_t wait_ms;
        uint8_t want;
    };
    // Timer 1 counts up from its preset in 80 us steps and timer 2 in 320 us steps, overflowing at
    // 256. From 00h timer 1 needs 256 * 80 us = 20.48 ms, so 20 ms is too short and 21 ms is
    // enough. In the status, 80h goes with either flag, 40h is timer 1 and 20h timer 2.
    const Case cases[] = {
        {"timer 1 from FFh overflows after 80 us", 0xFF, 0x00, 0x21, 1, 0xC0},
        {"timer 1 not yet at 256", 0x00, 0x00, 0x01, 20, 0x00}, // 20.48 ms
        {"timer 1 from 00h after 20.48 ms", 0x00, 0x00, 0x01, 21, 0xC0},
        {"timer 2 from 00h not yet at 81.92 ms", 0x00, 0x00, 0x02, 81, 0x00},
        {"timer 2 from 00h", 0x00, 0x00, 0x02, 82, 0xA0},
        {"timer 2 from FFh after 320 us", 0x00, 0xFF, 0x02, 1, 0xA0},
        {"both", 0xFF, 0xFF, 0x03, 1, 0xE0},
        {"timer 1 masked", 0xFF, 0x00, 0x41, 5, 0x00},
        {"timer 2 masked, timer 1 runs", 0xFF, 0xFF, 0x23, 5, 0xC0},
        {"not started", 0xFF, 0xFF, 0x00, 5, 0x00},
    };
    for (const Case &c : cases) {
        // The fixture runs SetUp once per test, so each row repeats it; otherwise flags and
        // running timers would carry over from the row before.
        SetUp();
        write(0x02, c.preset1);
        write(0x03, c.preset2);
        write(0x04, c.control);
        EXPECT_EQ(status(), 0x00) << c.what << ": at once";
        delay_ms(c.wait_ms);
        EXPECT_EQ(status(), c.want) << c.what;
    }
}

TEST_F(Opl2, FlagResetClearsBothFlagsAndLeavesTheTimersRunning) {
    write(0x02, 0xFF);
    write(0x03, 0xFF);
    write(0x04, 0x03);
    delay_ms(1);
    ASSERT_EQ(status(), 0xE0);
    // Bit 7 clears the flags and makes the chip ignore the rest of the byte, so the zero start
    // bits here stop nothing.
    write(0x04, 0x80);
    EXPECT_EQ(status(), 0x00);
    EXPECT_TRUE(opl2.timer1.started);
    EXPECT_TRUE(opl2.timer2.started);
    delay_ms(1);
    EXPECT_EQ(status(), 0xE0) << "still counting after the reset";
    // stopping the timers keeps the flags until they are reset
    write(0x04, 0x00);
    delay_ms(5);
    EXPECT_EQ(status(), 0xE0);
    write(0x04, 0x80);
    delay_ms(5);
    EXPECT_EQ(status(), 0x00);
}

TEST_F(Opl2, EveryRegisterWriteReachesTheSoundSideInOrder) {
    write(0x20, 0x21);
    write(0xB0, 0x35);
    write(0x04, 0x80);
    port_write(port_opl_data, 0x11); // the address latch stays
    // Each word holds the register in its high byte and the data in its low byte: 21h written to
    // register 20h gives 0x2021.
    EXPECT_EQ(sunk, (std::vector<uint16_t>{0x2021, 0xB035, 0x0480, 0x0411}));
    EXPECT_EQ(opl2.registers[0xB0], 0x35);
}

} // namespace
