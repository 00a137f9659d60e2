// The FM chip's sound, measured on renders: the driver runs through the
// port bus and the OPL2 model on the virtual clock into a chip core, and
// the render is read back from its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/pc/clock.h"
#include "frontends/render/audio_render.h"
#include "machine/pc/opl2.h"
#include "synth/opl_synth.h"
#include "machine/pc/port_bus.h"
#include "synth/sound_stream.h"
#include "frontends/posix/output_file.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/output_device.h"
#include "support/fm_render.h"
#include "support/program_harness.h"
#include "support/signal.h"

namespace {

// The pitch the chip makes of F-number f in block b with multiplier 1.
double chip_hz(uint16_t f, uint16_t block) {
    return f * 49716.0 / std::pow(2.0, 20 - block);
}

// Loudest 10 ms window of a stretch, in dBFS.
class FmSound : public FmRender {
  protected:
    static void hold(uint16_t channel, uint16_t note, uint16_t on_ms, uint16_t after_ms) {
        fm_note_on(channel, note, 127);
        delay_ms(on_ms);
        fm_note_off(channel, note, 0);
        delay_ms(after_ms);
    }
};

// Program 0's patch: both operators at multiplier 1, so the note's pitch is
// the F-number and block the driver wrote.
TEST_P(FmSound, MelodicNotesSoundAtTheirFNumberAndFallSilentAfterRelease) {
    struct Note {
        uint16_t note;
        uint16_t f, block;
    };
    const Note notes[] = {{60, 343, 5}, {69, 577, 5}, {45, 577, 3}, {84, 343, 7}};
    std::vector<uint64_t> starts;
    for (const Note &n : notes) {
        starts.push_back(clock_now_ms());
        hold(0, n.note, 400, 2600);
    }
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (size_t i = 0; i < std::size(notes); ++i) {
        size_t start = at_ms(starts[i]);
        double want = chip_hz(notes[i].f, notes[i].block);
        EXPECT_GT(loudest_window_db(x, start, start + at_ms(400)), -40) << notes[i].note;
        EXPECT_NEAR(fundamental_hz(x, start + at_ms(100), start + at_ms(350), 80, 4000), want,
                    want * 0.01)
            << notes[i].note;
        EXPECT_LT(loudest_window_db(x, start + at_ms(2400), start + at_ms(3000)), -80)
            << notes[i].note;
    }
}

// Percussion entry 0 leaves the tom-tom's and hi-hat's operator far down:
// they are heard, but some 15 dB under the others.
TEST_P(FmSound, EachRhythmInstrumentIsHeardOnItsOwn) {
    const char *names[] = {"bass drum", "snare", "tom-tom", "top cymbal", "hi-hat"};
    const double heard_db[] = {-40, -40, -55, -40, -55};
    std::vector<uint64_t> starts;
    for (uint8_t program = 0; program < 5; ++program) {
        output.channel_program[9] = program;
        starts.push_back(clock_now_ms());
        hold(9, 48, 300, 1700);
    }
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (size_t i = 0; i < 5; ++i) {
        size_t start = at_ms(starts[i]);
        EXPECT_GT(loudest_window_db(x, start, start + at_ms(300)), heard_db[i]) << names[i];
        EXPECT_LT(loudest_window_db(x, start + at_ms(1500), start + at_ms(2000)), -80) << names[i];
    }
}

// Six piano voices at velocity 127, started together, stay below full scale.
TEST_P(FmSound, AFullChordDoesNotClipAndOneNotePeaksNearMinusTwentySeven) {
    fm_note_on(0, 60, 127);
    delay_ms(500);
    fm_note_off(0, 60, 0);
    delay_ms(1000);
    for (uint16_t note : {48, 55, 60, 64, 67, 72})
        fm_note_on(0, note, 127);
    delay_ms(1000);
    std::vector<float> x = finish();
    double single = dbfs(peak(x, 0, at_ms(500)));
    EXPECT_GT(single, -29);
    EXPECT_LT(single, -24);
    EXPECT_LT(peak(x, at_ms(1500), x.size()), 0.999);
}

INSTANTIATE_TEST_SUITE_P(Cores, FmSound, ::testing::Values(OplCore::nuked, OplCore::mame),
                         [](const auto &info) {
                             return info.param == OplCore::nuked ? "nuked" : "mame";
                         });

// A voice of an OPL3's second set, keyed in OPL3 mode with both outputs:
// the Nuked core sounds it, at the level of the same voice in the first
// set; the MAME-derived core, an OPL2, passes the second set by.
TEST(OplSynth, TheSecondSetSoundsOnTheNukedCoreOnly) {
    auto peak = [](OplCore core, uint16_t set) {
        OplSynth synth;
        opl_synth_open(synth, core, 44100);
        opl_synth_write(synth, 0x105, 0x01);
        const uint16_t regs[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF0},
                                    {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xC0, 0x31}, {0xA0, 0x44},
                                    {0xB0, 0x32}};
        for (const auto& r : regs)
            opl_synth_write(synth, static_cast<uint16_t>(set | r[0]), static_cast<uint8_t>(r[1]));
        std::vector<int16_t> out(4410);
        opl_synth_generate(synth, out.data(), static_cast<uint32_t>(out.size()));
        opl_synth_close(synth);
        int most = 0;
        for (int16_t v : out)
            most = std::max(most, std::abs(static_cast<int>(v)));
        return most;
    };
    int first = peak(OplCore::nuked, 0x000), second = peak(OplCore::nuked, 0x100);
    EXPECT_GT(first, 1000);
    EXPECT_EQ(second, first);
    EXPECT_GT(peak(OplCore::mame, 0x000), 1000);
    EXPECT_EQ(peak(OplCore::mame, 0x100), 0);
    EXPECT_TRUE(opl_core_has_opl3(OplCore::nuked));
    EXPECT_FALSE(opl_core_has_opl3(OplCore::mame));
}

// One voice in OPL3 mode with the output bits `c0_outputs` (C0h bits 4-5),
// through the mixer, both sides (full scale 1.0).
struct Sides {
    std::vector<float> left, right, mono;
};
Sides keyed_voice(OplCore core, uint8_t c0_outputs) {
    Sides sides;
    for (bool stereo : {false, true}) {
        OplSynth synth;
        opl_synth_open(synth, core, 44100);
        opl_synth_write(synth, 0x105, 0x01);
        const uint16_t regs[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF0},
                                    {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x44}, {0xB0, 0x32}};
        for (const auto& r : regs)
            opl_synth_write(synth, r[0], static_cast<uint8_t>(r[1]));
        opl_synth_write(synth, 0xC0, static_cast<uint8_t>(c0_outputs | 0x01));
        std::vector<float> left(4410, 0.0f), right(4410, 0.0f);
        opl_synth_mix(synth, left.data(), 4410, stereo ? right.data() : nullptr);
        opl_synth_close(synth);
        if (stereo) {
            sides.left = left;
            sides.right = right;
        } else {
            sides.mono = left;
        }
    }
    return sides;
}

// Stereo on the Nuked core: each output bit feeds its own side, each side
// through its own DC block (a silent side stays exactly silent); a centred
// voice keeps the mono level on both sides (the core makes its right
// output a few microseconds after the left: the same level, not the same
// samples). The MAME-derived core has one output: mono's on both sides.
TEST(OplSynth, StereoGivesEachSideItsOutputBit) {
    struct Case {
        const char* what;
        OplCore core;
        uint8_t outputs;
        bool left, right;
    };
    const Case cases[] = {
        {"nuked left", OplCore::nuked, 0x10, true, false},
        {"nuked right", OplCore::nuked, 0x20, false, true},
        {"nuked centre", OplCore::nuked, 0x30, true, true},
        {"mame", OplCore::mame, 0x30, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Sides centred = keyed_voice(c.core, 0x30);
        const std::size_t n = centred.mono.size();
        ASSERT_GT(peak(centred.mono, 0, n), 0.03);
        EXPECT_TRUE(centred.left == centred.mono);
        EXPECT_NEAR(dbfs(rms(centred.right, 0, n)), dbfs(rms(centred.mono, 0, n)), 0.05);
        if (c.core == OplCore::mame) {
            EXPECT_TRUE(centred.right == centred.mono);
        }
        const std::vector<float> silence(n, 0.0f);
        Sides sides = keyed_voice(c.core, c.outputs);
        EXPECT_TRUE(sides.left == (c.left ? centred.left : silence));
        EXPECT_TRUE(sides.right == (c.right ? centred.right : silence));
    }
}

} // namespace
