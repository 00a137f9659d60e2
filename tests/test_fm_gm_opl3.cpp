// The General MIDI FM driver on an OPL3: OPL3 mode and centred voices from
// its reset, 18 voices (15 beside the rhythm section), the second set's
// voices at 38Ah/38Bh, and the chip back in OPL2 mode at its silence; and
// the OPL2 driver's nine voices when the card is an OPL2.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/output_device.h"
#include "machine/machine.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "support/program_harness.h"

namespace {

std::vector<PortAccess> log_of_ports;

void start(bool opl3) { start_fm_gm_driver(opl3, log_of_ports); }

// The key-on bit of voice 0-17 as the chip holds it.
bool keyed(uint16_t voice) {
    const uint8_t* set = voice < 9 ? opl2.registers : opl2.high_registers;
    return (set[0xB0 + voice % 9] & opl_key_on) != 0;
}

int keyed_count() {
    int count = 0;
    for (uint16_t v = 0; v < 18; ++v)
        count += keyed(v);
    return count;
}

bool wrote_port(uint16_t port) {
    return std::any_of(log_of_ports.begin(), log_of_ports.end(),
                       [port](const PortAccess& a) { return a.is_write && a.port == port; });
}

TEST(FmGmOpl3, ResetSetsOpl3ModeAndCentresEveryVoice) {
    start(true);
    EXPECT_TRUE(opl3_mode());
    EXPECT_EQ(opl3_four_op_connections(), 0);
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(opl2.registers[0xC0 + c] & 0x30, 0x30) << "first set, voice " << c;
        EXPECT_EQ(opl2.high_registers[0xC0 + c] & 0x30, 0x30) << "second set, voice " << c;
    }
}

// A patch's C0h written on a note keeps both outputs, in either set;
// the 19th note takes the oldest voice.
TEST(FmGmOpl3, EighteenVoicesBothSetsCentred) {
    start(true);
    for (uint16_t i = 0; i < 18; ++i)
        fm_gm_note_on(static_cast<uint16_t>(i % 8), static_cast<uint16_t>(40 + i), 100);
    EXPECT_EQ(keyed_count(), 18);
    EXPECT_TRUE(wrote_port(0x38A));
    EXPECT_TRUE(wrote_port(0x38B));
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(opl2.registers[0xC0 + c] & 0x30, 0x30) << c;
        EXPECT_EQ(opl2.high_registers[0xC0 + c] & 0x30, 0x30) << c;
    }
    fm_gm_note_on(0, 90, 100); // the 19th takes the oldest note's voice
    EXPECT_EQ(keyed_count(), 18);
    EXPECT_EQ(opl2.registers[0xB0] & opl_key_on, opl_key_on) << "voice 0 retaken";
}

// The drums keep the rhythm section on voices 6-8: 15 melodic voices beside it.
TEST(FmGmOpl3, FifteenMelodicVoicesBesideTheRhythmSection) {
    start(true);
    fm_gm_note_on(gm_drum_channel, 41, 100); // a tom: a rhythm instrument
    ASSERT_TRUE(fm_gm.rhythm_mode);
    for (uint16_t i = 0; i < 17; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(40 + i), 100);
    EXPECT_EQ(keyed_count(), 15);
    for (uint16_t v = 6; v < 9; ++v)
        EXPECT_FALSE(keyed(v)) << "voice " << v << " is the rhythm section's";
    EXPECT_EQ(opl2.registers[0xBD] & (opl_rhythm_mode | opl_rhythm_tom_tom), opl_rhythm_mode | opl_rhythm_tom_tom);
    fm_gm_note_on(gm_drum_channel, 36, 100); // the kick: its patch's C6h written at the strike
    ASSERT_EQ(opl2.registers[0xBD] & opl_rhythm_bass_drum, opl_rhythm_bass_drum);
    for (int c = 6; c < 9; ++c)
        EXPECT_EQ(opl2.registers[0xC0 + c] & 0x30, 0x30) << "rhythm voice " << c << " sounds centred";
}

TEST(FmGmOpl3, SilenceKeysOffTheSecondSetAndLeavesOpl3Mode) {
    start(true);
    for (uint16_t i = 0; i < 18; ++i)
        fm_gm_note_on(1, static_cast<uint16_t>(50 + i), 100);
    fm_gm_silence();
    EXPECT_EQ(keyed_count(), 0);
    EXPECT_FALSE(opl3_mode());
}

TEST(FmGmOpl3, OnAnOpl2NineVoicesAndNothingAt38Ah) {
    start(false);
    for (uint16_t i = 0; i < 12; ++i)
        fm_gm_note_on(0, static_cast<uint16_t>(40 + i), 100);
    EXPECT_EQ(keyed_count(), 9);
    EXPECT_FALSE(wrote_port(0x38A));
    EXPECT_FALSE(wrote_port(0x38B));
    EXPECT_EQ(opl2.registers[0xC0] & 0x30, 0) << "no output bits on the OPL2";
}

} // namespace
