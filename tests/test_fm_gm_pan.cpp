// Pan on the General MIDI FM driver: on an OPL3 controller 10 puts a
// channel's voices left, centre or right (C0h bits 4-5) at once, their
// feedback and connection kept; a GM reset centres them; channel 10's pan
// moves the rhythm section's voices. On an OPL2 pan writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/gm_controllers.h"
#include "machine/drivers/output_device.h"
#include "machine/machine.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "support/program_harness.h"

namespace {

std::vector<PortAccess> log_of_ports;

void start(bool opl3) { start_fm_gm_driver(opl3, log_of_ports); }

struct C0Write {
    uint16_t voice; // 0-17
    uint8_t value;
};

// The C0h-C8h writes of the port log since it was last cleared, read as
// the chip's latch takes them (388h/38Ah the address, 389h/38Bh the data).
std::vector<C0Write> c0_writes() {
    std::vector<C0Write> writes;
    uint16_t latched = 0;
    for (const PortAccess& a : log_of_ports) {
        if (!a.is_write)
            continue;
        if (a.port == 0x388 || a.port == 0x38A)
            latched = static_cast<uint16_t>((a.port == 0x38A ? 0x100 : 0) | a.value);
        else if ((a.port == 0x389 || a.port == 0x38B) && (latched & 0xFF) >= 0xC0 && (latched & 0xFF) <= 0xC8)
            writes.push_back({static_cast<uint16_t>((latched & 0xFF) - 0xC0 + (latched >> 8) * 9), a.value});
    }
    log_of_ports.clear();
    return writes;
}

uint8_t c0_of(uint16_t voice) {
    return voice < 9 ? opl2.registers[0xC0 + voice] : opl2.high_registers[0xC0 + voice - 9];
}

std::vector<uint16_t> voices_of(uint16_t channel) {
    std::vector<uint16_t> voices;
    for (uint16_t v = 0; v < fm_gm_voices; ++v)
        if (fm_gm.voices[v].channel == channel)
            voices.push_back(v);
    return voices;
}

void pan(uint16_t channel, uint8_t value) { fm_gm_control_change(channel, gm_cc_pan, value); }

// A sweep over both sides and back: each move of side rewrites C0h of
// exactly the channel's voices (a ringing one too, in either set), with
// the side's bits and the patch's low bits; a move within a side writes
// nothing; another channel's voice stays centred; a later note on the
// channel starts on its side.
TEST(FmGmPan, ASweepMovesTheChannelsVoicesAtOnce) {
    start(true);
    for (uint16_t note = 40; note < 52; ++note) // twelve voices: into the second set
        fm_gm_note_on(0, note, 100);
    fm_gm_note_off(0, 40, 0); // ringing out, still the channel's
    fm_gm_note_on(1, 70, 100);
    std::vector<uint16_t> mine = voices_of(0);
    ASSERT_EQ(mine.size(), 12u);
    ASSERT_GT(mine.back(), 8) << "a voice of the second set";
    uint16_t other = voices_of(1).at(0);
    std::vector<uint8_t> low_bits;
    for (uint16_t v : mine)
        low_bits.push_back(c0_of(v) & 0x0F);
    c0_writes();
    struct Step {
        uint8_t pan;
        int outputs; // -1: no write
    };
    const Step sweep[] = {{70, -1}, {20, 0x10}, {0, -1}, {90, 0x30}, {127, 0x20}, {96, -1}, {64, 0x30}};
    for (const Step& step : sweep) {
        SCOPED_TRACE(int{step.pan});
        pan(0, step.pan);
        std::vector<C0Write> writes = c0_writes();
        if (step.outputs < 0) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), mine.size());
        for (std::size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(writes[i].voice, mine[i]);
            EXPECT_EQ(writes[i].value, step.outputs | low_bits[i]);
        }
        EXPECT_EQ(c0_of(other) & 0x30, 0x30) << "channel 2 stays centred";
    }
    pan(0, 10);
    fm_gm_note_on(0, 80, 100);
    for (uint16_t v : voices_of(0))
        EXPECT_EQ(c0_of(v) & 0x30, 0x10) << "voice " << v << ", the new note's too";
}

// A GM reset centres the panned channels' voices, the rhythm section's
// with channel 10; a centred channel is not rewritten.
TEST(FmGmPan, AResetCentresAndChannelTenMovesTheRhythmSection) {
    start(true);
    fm_gm_note_on(gm_drum_channel, 36, 100); // the kick: voice 6, its patch's connection
    fm_gm_note_on(gm_drum_channel, 41, 100); // a tom: voice 8
    ASSERT_TRUE(fm_gm.rhythm_mode);
    fm_gm_note_on(2, 60, 100);
    uint8_t kick_low = c0_of(6) & 0x0F;
    c0_writes();
    pan(gm_drum_channel, 110);
    std::vector<C0Write> writes = c0_writes();
    ASSERT_EQ(writes.size(), 3u);
    for (uint16_t v = 6; v <= 8; ++v) {
        EXPECT_EQ(writes[v - 6].voice, v);
        EXPECT_EQ(c0_of(v) & 0x30, 0x20) << "rhythm voice " << v;
    }
    EXPECT_EQ(c0_of(6) & 0x0F, kick_low) << "the kick keeps its feedback and connection";
    fm_gm_note_on(gm_drum_channel, 36, 100);
    EXPECT_EQ(c0_of(6) & 0x30, 0x20) << "a new strike on its side";
    pan(2, 0);
    c0_writes();
    fm_gm_general_midi_reset();
    writes = c0_writes();
    EXPECT_EQ(writes.size(), 4u) << "the rhythm section's three and channel 3's one";
    for (uint16_t v = 0; v < fm_gm_voice_count(); ++v)
        EXPECT_EQ(c0_of(v) & 0x30, 0x30) << "voice " << v;
}

// A bank file's C0h byte may carry bits 4-7 (output bits to an OPL3, the
// unwired C and D among them): on an OPL3 the channel's side replaces them,
// the feedback and connection kept.
TEST(FmGmPan, ABanksOutputBitsGiveWayToTheChannelsSide) {
    static GmBank bank;
    bank = gm_default_bank();
    FmPatch& piano = bank.melodic[0].voices[0].patch;
    piano.feedback_connection = static_cast<uint8_t>(0xF0 | (piano.feedback_connection & 0x0F));
    start(true);
    gm_bank_state.bank = &bank;
    for (uint8_t side : {64, 0, 127}) {
        SCOPED_TRACE(int{side});
        pan(0, side);
        fm_gm_note_on(0, 60, 100);
        uint16_t voice = voices_of(0).at(0);
        uint8_t outputs = side == 0 ? 0x10 : side == 127 ? 0x20 : 0x30;
        EXPECT_EQ(c0_of(voice), outputs | (piano.feedback_connection & 0x0F));
        fm_gm_note_off(0, 60, 0);
    }
    gm_bank_state.bank = nullptr;
}

// An OPL2 has one output: pan writes nothing, and its notes' C0h are as before.
TEST(FmGmPan, OnAnOpl2PanWritesNothing) {
    start(false);
    fm_gm_note_on(0, 60, 100);
    fm_gm_note_on(gm_drum_channel, 38, 100);
    log_of_ports.clear();
    for (uint8_t value : {0, 127, 64, 10}) {
        pan(0, value);
        pan(gm_drum_channel, value);
    }
    fm_gm_general_midi_reset();
    EXPECT_TRUE(c0_writes().empty());
    fm_gm_note_on(0, 62, 100);
    for (uint16_t v = 0; v < 9; ++v)
        EXPECT_EQ(c0_of(v) & 0x30, 0) << "voice " << v;
}

} // namespace
