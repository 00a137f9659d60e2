// The emulated OPL3 at 388h-38Bh: the second register set behind 38Ah/38Bh,
// the one address latch, OPL3 mode, the 4-operator pairs and the output
// bits, as the port bus and the sound side see them; and the OPL2 that
// stays in its place when the run asks for no OPL3.
#include <gtest/gtest.h>

#include <vector>

#include "machine/drivers/fm_chip.h"
#include "machine/machine.h"
#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "support/program_harness.h"

namespace {

using Sunk = OplEvent;
std::vector<Sunk> sunk;

// The machine as a run starts it, with an OPL3 or an OPL2 at 388h.
void start(bool opl3) { start_machine_with_chips(opl3, 1, sunk); }

constexpr auto first = SoundEventKind::opl_write;
constexpr auto second = SoundEventKind::opl_write_high;

TEST(Opl3, EachRegisterPathOfBothSetsThroughThePortBus) {
    struct Case {
        const char* what;
        uint16_t address_port, data_port;
        uint8_t reg, value;
        Sunk want;
    };
    const Case cases[] = {
        {"first set", 0x388, 0x389, 0x20, 0x21, {first, 0x2021}},
        {"second set", 0x38A, 0x38B, 0x20, 0x21, {second, 0x2021}},
        {"second set latched, data at 389h", 0x38A, 0x389, 0xB3, 0x31, {second, 0xB331}},
        {"first set latched, data at 38Bh", 0x388, 0x38B, 0xA0, 0x44, {first, 0xA044}},
        {"OPL3 mode", 0x38A, 0x38B, 0x05, 0x01, {second, 0x0501}},
        {"4-op pairs", 0x38A, 0x38B, 0x04, 0x3F, {second, 0x043F}},
        {"outputs of a first-set voice", 0x388, 0x389, 0xC4, 0x31, {first, 0xC431}},
        {"outputs of a second-set voice", 0x38A, 0x38B, 0xC8, 0x21, {second, 0xC821}},
        {"the last operator of the second set", 0x38A, 0x38B, 0xF5, 0x02, {second, 0xF502}},
    };
    for (const Case& c : cases) {
        start(true);
        port_write(c.address_port, c.reg);
        port_write(c.data_port, c.value);
        ASSERT_EQ(sunk.size(), 1u) << c.what;
        EXPECT_EQ(sunk[0], c.want) << c.what;
        const uint8_t* set = c.want.kind == first ? opl2.registers : opl2.high_registers;
        const uint8_t* other = c.want.kind == first ? opl2.high_registers : opl2.registers;
        EXPECT_EQ(set[c.reg], c.value) << c.what << ": kept, the output bits too";
        EXPECT_EQ(other[c.reg], 0) << c.what << ": the other set untouched";
    }
}

TEST(Opl3, ModeAndFourOperatorPairsReadAsWritten) {
    start(true);
    EXPECT_FALSE(opl3_mode());
    opl_write(opl3_mode_register, opl3_mode_on);
    opl_write(opl3_four_op_register, 0xC5); // the top bits are not pairs
    EXPECT_TRUE(opl3_mode());
    EXPECT_EQ(opl3_four_op_connections(), 0x05);
    opl_write(opl3_mode_register, 0x00);
    EXPECT_FALSE(opl3_mode());
    EXPECT_EQ(opl2.registers[0x05], 0) << "105h is not 05h";
}

// 102h-104h are no timer registers: only 02h-04h start a timer.
TEST(Opl3, TheSecondSetHasNoTimers) {
    start(true);
    opl_write(0x102, 0xFF);
    opl_write(0x104, 0x01);
    delay_ms(5);
    EXPECT_EQ(port_read(port_opl_address), 0x00);
    EXPECT_FALSE(opl2.timer1.started);
    opl_write(0x02, 0xFF);
    opl_write(0x04, 0x01);
    delay_ms(1);
    EXPECT_EQ(port_read(port_opl_address), 0xC0) << "the first set's timer runs as on the OPL2";
    EXPECT_EQ(port_read(port_opl3_high_address), 0xFF);
    EXPECT_EQ(port_read(port_opl3_high_data), 0xFF);
}

// The driver's write to the second set: address and data at 38Ah/38Bh
// with the same delay reads as the first set's, every access in the log.
TEST(Opl3, TheDriversSecondSetWriteInThePortLog) {
    start(true);
    harness.port_log.clear();
    opl_write(opl_voice_register(opl_feedback_connection_base, 13), 0x31); // voice 13: C4h of the second set
    const std::vector<PortAccess> want = {
        {true, 0x38A, 0xC4}, {false, 0x38A, 0xFF}, {false, 0x38A, 0xFF}, {false, 0x38A, 0xFF},
        {false, 0x38A, 0xFF}, {false, 0x38A, 0xFF}, {false, 0x38A, 0xFF}, {true, 0x38B, 0x31},
    };
    ASSERT_GE(harness.port_log.size(), want.size() + 36);
    EXPECT_EQ(std::vector<PortAccess>(harness.port_log.begin(), harness.port_log.begin() + 8), want);
    EXPECT_EQ(harness.port_log.size(), want.size() + 36) << "36 delay reads of 38Bh";
    EXPECT_EQ(harness.port_log.back(), (PortAccess{false, 0x38B, 0xFF}));
    EXPECT_EQ(sunk, (std::vector<Sunk>{{second, 0xC431}}));
}

TEST(Opl3, VoiceRegistersOfBothSets) {
    EXPECT_EQ(opl_modulator_offset(0), 0x00);
    EXPECT_EQ(opl_carrier_offset(8), 0x15);
    EXPECT_EQ(opl_modulator_offset(9), 0x100);
    EXPECT_EQ(opl_carrier_offset(17), 0x115);
    EXPECT_EQ(opl_modulator_offset(12), 0x108);
    EXPECT_EQ(opl_voice_register(opl_key_block_base, 8), 0xB8);
    EXPECT_EQ(opl_voice_register(opl_key_block_base, 9), 0x1B0);
    EXPECT_EQ(opl_voice_register(opl_frequency_low_base, 17), 0x1A8);
}

// The PC as written: an OPL2 only, 38Ah/38Bh nobody's.
TEST(Opl3, WithoutItThePcKeepsItsOpl2) {
    start(false);
    port_write(port_opl3_high_address, 0x20);
    port_write(port_opl3_high_data, 0x21);
    port_write(port_opl_data, 0x11); // the OPL2's latch never saw 38Ah
    EXPECT_EQ(sunk, (std::vector<Sunk>{{first, 0x0011}}));
    EXPECT_EQ(port_read(port_opl3_high_address), 0xFF);
    EXPECT_FALSE(output.opl3);
}

} // namespace
