// The FM bank as heard: every program's pitch and level at a soft velocity,
// and the bass drum's onset, measured on renders of the driver through the
// port bus and the OPL2 model into a chip core.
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
#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/output_device.h"
#include "support/fm_render.h"
#include "support/program_harness.h"
#include "support/signal.h"

namespace {

// A fourth-order Butterworth high-pass (two second-order sections).
std::vector<float> high_pass(const std::vector<float> &x, size_t from, size_t to, double hz) {
    std::vector<double> y(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to));
    double w = std::tan(M_PI * hz / rate);
    for (double q : {0.5411961, 1.3065630}) {
        double n = 1 / (1 + w / q + w * w);
        double b0 = n, b1 = -2 * n, b2 = n;
        double a1 = 2 * (w * w - 1) * n, a2 = (1 - w / q + w * w) * n;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : y) {
            double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = out;
            v = out;
        }
    }
    return {y.begin(), y.end()};
}

class FmBankSound : public FmRender {};

// Under connection 1 both operators follow the velocity, so these two fall
// about 36 dB at velocity 32; the bank's other programs keep their carrier
// level at every velocity.
bool both_operators_follow_velocity(size_t program) {
    return fm_melodic_bank[program].feedback_connection & 1;
}

// C4 (note 60: F-number 343, block 5) of each program at velocity 32: the
// pitched programs 0-111 repeat at the written frequency, and every program
// is heard.
TEST_P(FmBankSound, EveryProgramIsHeardAtVelocity32AndThePitchedOnesAtTheirWrittenPitch) {
    const double written_hz = 343 * 49716.0 / std::pow(2.0, 20 - 5);
    std::vector<uint64_t> starts;
    for (uint8_t program = 0; program < fm_melodic_count; ++program) {
        output.channel_program[0] = program;
        starts.push_back(clock_now_ms());
        fm_note_on(0, 60, 32);
        delay_ms(600);
        fm_note_off(0, 60, 0);
        delay_ms(150);
    }
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (size_t program = 0; program < fm_melodic_count; ++program) {
        size_t start = at_ms(starts[program]);
        double level = loudest_window_db(x, start, start + at_ms(600));
        if (both_operators_follow_velocity(program)) {
            EXPECT_LT(level, -40) << "program " << program << ": connection 1 is expected soft";
        } else {
            EXPECT_GT(level, -40) << "program " << program;
        }
        if (program < 112) {
            EXPECT_NEAR(fundamental_hz(x, start + at_ms(300), start + at_ms(590), 100, 2500),
                        written_hz, written_hz * 0.01)
                << "program " << program;
        }
    }
}

// The share of a stretch's energy that lies above hz, in dB.
double share_above_db(const std::vector<float> &x, size_t from, size_t n, double hz) {
    std::vector<double> power = power_spectrum(x, from, n);
    double all = 0, high = 0;
    for (size_t i = 0; i < power.size(); ++i) {
        all += power[i];
        if (static_cast<double>(i) * rate / static_cast<double>(n) >= hz)
            high += power[i];
    }
    return 10 * std::log10(std::max(high, 1e-30) / std::max(all, 1e-30));
}

// Velocity only deepens the modulation, so velocity 127 is each program at
// its brightest: a held C4 and an arpeggio C3-C6 (General MIDI pitch, the
// notes the driver writes an octave down) keep at most -25 dB of their
// energy above 10 kHz, where a bright patch turns into hiss.
TEST_P(FmBankSound, NoPitchedProgramTurnsToHissAtFullVelocity) {
    const uint16_t arpeggio[] = {36, 40, 43, 48, 52, 55, 60, 64, 67, 72};
    std::vector<uint64_t> held, arpeggios;
    for (uint8_t program = 0; program < 112; ++program) {
        output.channel_program[0] = program;
        held.push_back(clock_now_ms());
        fm_note_on(0, 48, 127);
        delay_ms(800);
        fm_note_off(0, 48, 0);
        delay_ms(200);
        arpeggios.push_back(clock_now_ms());
        for (uint16_t note : arpeggio) {
            fm_note_on(0, note, 127);
            delay_ms(150);
            fm_note_off(0, note, 0);
            delay_ms(30);
        }
        delay_ms(400);
    }
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (size_t program = 0; program < 112; ++program) {
        EXPECT_LT(share_above_db(x, at_ms(held[program]), 32768, 10000), -25)
            << "program " << program << ", held C4";
        EXPECT_LT(share_above_db(x, at_ms(arpeggios[program]), 65536, 10000), -25)
            << "program " << program << ", arpeggio";
    }
}

// The onset of a hit (its first sample above -50 dBFS): the share of the
// first 2 ms above 10 kHz against the first 100 ms of the hit.
TEST_P(FmBankSound, TheBassDrumStartsWithoutAClick) {
    struct Hit {
        uint16_t note, velocity;
    };
    const Hit hits[] = {{36, 127}, {36, 100}, {48, 127}, {60, 100}, {72, 127}};
    std::vector<uint64_t> starts;
    for (const Hit &h : hits) {
        starts.push_back(clock_now_ms());
        fm_note_on(9, h.note, h.velocity);
        delay_ms(400);
        fm_note_off(9, h.note, 0);
        delay_ms(600);
    }
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (size_t i = 0; i < std::size(hits); ++i) {
        size_t onset = first_above(x, at_ms(starts[i]), std::pow(10.0, -50 / 20.0));
        ASSERT_LT(onset + at_ms(100), x.size()) << "note " << hits[i].note << " not heard";
        std::vector<float> high = high_pass(x, onset, onset + at_ms(100), 10000);
        double click = dbfs(rms(high, 0, at_ms(2)) / rms(x, onset, onset + at_ms(100)));
        EXPECT_LT(click, -35) << "note " << hits[i].note << " velocity " << hits[i].velocity;
        EXPECT_GT(dbfs(peak(x, onset, onset + at_ms(300))), -40) << "note " << hits[i].note;
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, FmBankSound, ::testing::Values(OplCore::nuked, OplCore::mame),
                         [](const auto &info) {
                             return info.param == OplCore::nuked ? "nuked" : "mame";
                         });

} // namespace
