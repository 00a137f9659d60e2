// Two OPL3s: the second at 38Ch-38Fh with its own latch, registers and
// timers, its writes sound events of their own kinds, and the FM driver's
// voices 18-35 reaching it; one chip only when the run asks for no OPL3.
#include <gtest/gtest.h>

#include <vector>

#include "machine/drivers/fm_chip.h"
#include "machine/machine.h"
#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/pc/sound_event.h"
#include "support/program_harness.h"

namespace {

using Sunk = OplEvent;
std::vector<Sunk> sunk;

void start(bool opl3, uint8_t chips) { start_machine_with_chips(opl3, chips, sunk); }

constexpr auto chip1 = SoundEventKind::opl_write;
constexpr auto chip1_high = SoundEventKind::opl_write_high;
constexpr auto chip2 = SoundEventKind::opl_chip2_write;
constexpr auto chip2_high = SoundEventKind::opl_chip2_write_high;

TEST(Opl3Chips, EachPortPathOfBothChips) {
    struct Case {
        const char* what;
        uint16_t address_port, data_port;
        uint8_t reg, value;
        Sunk want;
        bool second_chip, high;
    };
    const Case cases[] = {
        {"first chip, first set", 0x388, 0x389, 0x20, 0x21, {chip1, 0x2021}, false, false},
        {"first chip, second set", 0x38A, 0x38B, 0xC3, 0x31, {chip1_high, 0xC331}, false, true},
        {"second chip, first set", 0x38C, 0x38D, 0x20, 0x21, {chip2, 0x2021}, true, false},
        {"second chip, second set", 0x38E, 0x38F, 0xC3, 0x31, {chip2_high, 0xC331}, true, true},
        {"second chip's second set latched, data at 38Dh", 0x38E, 0x38D, 0xB2, 0x2A, {chip2_high, 0xB22A}, true, true},
        {"second chip's first set latched, data at 38Fh", 0x38C, 0x38F, 0xBD, 0x20, {chip2, 0xBD20}, true, false},
        {"second chip's OPL3 mode", 0x38E, 0x38F, 0x05, 0x01, {chip2_high, 0x0501}, true, true},
    };
    for (const Case& c : cases) {
        start(true, 2);
        port_write(c.address_port, c.reg);
        port_write(c.data_port, c.value);
        ASSERT_EQ(sunk.size(), 1u) << c.what;
        EXPECT_EQ(sunk[0], c.want) << c.what;
        Opl2State& chip = c.second_chip ? opl2_chip2 : opl2;
        Opl2State& other = c.second_chip ? opl2 : opl2_chip2;
        EXPECT_EQ((c.high ? chip.high_registers : chip.registers)[c.reg], c.value) << c.what;
        EXPECT_EQ((c.high ? chip.registers : chip.high_registers)[c.reg], 0) << c.what << ": the other set";
        EXPECT_EQ(other.registers[c.reg], 0) << c.what << ": the other chip";
        EXPECT_EQ(other.high_registers[c.reg], 0) << c.what << ": the other chip";
    }
}

// Each chip's latch is its own: an address latched on one is not the other's.
TEST(Opl3Chips, EachChipHasItsOwnLatch) {
    start(true, 2);
    port_write(port_opl_address, 0xA1);
    port_write(port_opl_chip2_high_address, 0xA2);
    port_write(port_opl_data, 0x11);
    port_write(port_opl_chip2_data, 0x22);
    EXPECT_EQ(sunk, (std::vector<Sunk>{{chip1, 0xA111}, {chip2_high, 0xA222}}));
}

// The second chip's timers answer at 38Ch only, the first's at 388h only.
TEST(Opl3Chips, EachChipHasItsOwnStatusAndTimers) {
    start(true, 2);
    opl_write(opl_second_chip | 0x02, 0xFF);
    opl_write(opl_second_chip | 0x04, 0x01);
    delay_ms(1);
    EXPECT_EQ(port_read(port_opl_chip2_address), 0xC0);
    EXPECT_EQ(port_read(port_opl_address), 0x00) << "the first chip's timer never started";
    EXPECT_FALSE(opl2.timer1.started);
    EXPECT_EQ(port_read(port_opl_chip2_data), 0xFF);
    EXPECT_EQ(port_read(port_opl_chip2_high_address), 0xFF);
    opl_write(opl_second_chip | 0x04, 0x80);
    EXPECT_EQ(port_read(port_opl_chip2_address), 0x00) << "the flags reset";
}

TEST(Opl3Chips, VoiceRegistersOfBothChips) {
    struct Case {
        uint16_t voice, modulator, carrier, key_block;
    };
    const Case cases[] = {
        {0, 0x000, 0x003, 0x0B0},  {8, 0x012, 0x015, 0x0B8},  {9, 0x100, 0x103, 0x1B0},
        {17, 0x112, 0x115, 0x1B8}, {18, 0x200, 0x203, 0x2B0}, {22, 0x209, 0x20C, 0x2B4},
        {26, 0x212, 0x215, 0x2B8}, {27, 0x300, 0x303, 0x3B0}, {35, 0x312, 0x315, 0x3B8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opl_modulator_offset(c.voice), c.modulator) << c.voice;
        EXPECT_EQ(opl_carrier_offset(c.voice), c.carrier) << c.voice;
        EXPECT_EQ(opl_voice_register(opl_key_block_base, c.voice), c.key_block) << c.voice;
    }
}

// The driver's write to voice 31 (the second chip's second set, its voice
// 4): address and data at 38Eh/38Fh with the delay reads, in the port log.
TEST(Opl3Chips, TheDriversSecondChipWriteInThePortLog) {
    start(true, 2);
    harness.port_log.clear();
    opl_write_feedback_connection(31, 0x31);
    opl_write_level(opl_carrier_offset(20), 0x3F); // voice 20: the second chip's first set, 45h
    ASSERT_EQ(harness.port_log.size(), 2 * (2 + 6 + 36u));
    EXPECT_EQ(harness.port_log[0], (PortAccess{true, 0x38E, 0xC4}));
    EXPECT_EQ(harness.port_log[1], (PortAccess{false, 0x38E, 0xFF}));
    EXPECT_EQ(harness.port_log[7], (PortAccess{true, 0x38F, 0x31}));
    EXPECT_EQ(harness.port_log[43], (PortAccess{false, 0x38F, 0xFF}));
    EXPECT_EQ(harness.port_log[44], (PortAccess{true, 0x38C, 0x45}));
    EXPECT_EQ(harness.port_log[44 + 7], (PortAccess{true, 0x38D, 0x3F}));
    EXPECT_EQ(sunk, (std::vector<Sunk>{{chip2_high, 0xC431}, {chip2, 0x453F}}));
    EXPECT_EQ(opl2_chip2.high_registers[0xC4], 0x31);
    EXPECT_EQ(opl2.high_registers[0xC4], 0);
}

// What a sound event's kind and value say of the register, both ways.
TEST(Opl3Chips, SoundEventRegistersOfEachKind) {
    for (uint16_t reg : {0x0B0, 0x1B0, 0x2B0, 0x3B0, 0x3F5, 0x001}) {
        SoundEventKind kind = sound_event_opl_kind(reg);
        EXPECT_TRUE(sound_event_is_opl(kind));
        EXPECT_EQ(sound_event_chip(kind), reg >> 9) << reg;
        EXPECT_EQ(sound_event_register(kind, static_cast<uint16_t>((reg & 0xFF) << 8 | 0x5A)), reg) << reg;
    }
    EXPECT_FALSE(sound_event_is_opl(SoundEventKind::speaker_gate));
}

// Two chips need the OPL3: an OPL2 run, or one chip, has nothing at 38Ch.
TEST(Opl3Chips, OneChipUnlessTwoOpl3sAreAskedFor) {
    struct Case {
        bool opl3;
        uint8_t chips;
        uint8_t want_chips;
    };
    for (Case c : {Case{true, 1, 1}, Case{false, 2, 1}, Case{true, 2, 2}}) {
        start(c.opl3, c.chips);
        EXPECT_EQ(output.chips, c.want_chips);
        port_write(port_opl_chip2_address, 0x20);
        port_write(port_opl_chip2_data, 0x21);
        EXPECT_EQ(sunk.size(), c.want_chips == 2 ? 1u : 0u);
        EXPECT_EQ(port_read(port_opl_chip2_address), c.want_chips == 2 ? 0x00 : 0xFF);
    }
}

} // namespace
