// The FM driver for General MIDI as heard: renders of its calls through
// the port bus, the OPL2 model and each chip core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/drivers/fm_gm.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"
#include "support/fm_render.h"
#include "support/signal.h"
#include "synth/opl_synth.h"

namespace {

class FmGmSound : public FmRender {
  protected:
    void SetUp() override {
        FmRender::SetUp();
        fm_gm_reset();
    }
};

// The power-weighted mean frequency of 16384 samples from `from`, from 40 Hz
// up: the hi-hat's offset (its output is mostly of one sign) is no sound.
double centroid_hz(const std::vector<float> &x, size_t from) {
    constexpr size_t n = 16384;
    std::vector<double> p = power_spectrum(x, from, n);
    double sum = 0, weighted = 0;
    for (auto i = static_cast<size_t>(40 * n / rate); i < p.size(); ++i) {
        sum += p[i];
        weighted += p[i] * static_cast<double>(i) * rate / n;
    }
    return weighted / sum;
}

TEST_P(FmGmSound, KickBelowSnareBelowHiHatsAndCymbal) {
    const uint16_t drums[] = {36, 38, 42, 46, 49}; // kick, snare, closed and open hat, crash
    std::vector<uint64_t> starts;
    for (uint16_t note : drums) {
        starts.push_back(clock_now_ms());
        fm_gm_note_on(gm_drum_channel, note, 110);
        delay_ms(100);
        fm_gm_note_off(gm_drum_channel, note, 0);
        delay_ms(1400);
    }
    std::vector<float> x = finish();
    ASSERT_GT(x.size(), at_ms(starts.back()) + 16384);
    double kick = centroid_hz(x, at_ms(starts[0]));
    double snare = centroid_hz(x, at_ms(starts[1]));
    EXPECT_LT(kick, 150);
    EXPECT_GT(snare, 2 * kick); // a body near 200 Hz under its burst of noise
    for (size_t i = 2; i < std::size(drums); ++i) {
        EXPECT_GT(centroid_hz(x, at_ms(starts[i])), snare) << "note " << drums[i];
        EXPECT_GT(loudest_window_db(x, at_ms(starts[i]), at_ms(starts[i] + 100)), -60) << "note " << drums[i];
    }
}

// 40 log10(64 / 127): velocity 64 sounds 11.9 dB below 127, as on General
// MIDI synthesizers; and A4 at 440 Hz.
TEST_P(FmGmSound, VelocityStepAndConcertPitch) {
    fm_gm_control_change(0, 7, 127);
    std::vector<uint64_t> starts;
    for (uint16_t velocity : {127, 64}) {
        starts.push_back(clock_now_ms());
        fm_gm_note_on(0, 69, velocity);
        delay_ms(600);
        fm_gm_note_off(0, 69, 0);
        delay_ms(400);
    }
    std::vector<float> x = finish();
    ASSERT_GT(x.size(), at_ms(starts[1] + 600));
    double loud = loudest_window_db(x, at_ms(starts[0]), at_ms(starts[0] + 600));
    double soft = loudest_window_db(x, at_ms(starts[1]), at_ms(starts[1] + 600));
    EXPECT_NEAR(loud - soft, 40 * std::log10(127 / 64.0), 2.0);
    EXPECT_NEAR(fundamental_hz(x, at_ms(starts[0] + 100), at_ms(starts[0] + 500), 200, 1000), 440, 2);
}

INSTANTIATE_TEST_SUITE_P(Cores, FmGmSound, ::testing::Values(OplCore::nuked, OplCore::mame),
                         [](const ::testing::TestParamInfo<OplCore> &info) {
                             return info.param == OplCore::nuked ? "nuked" : "mame";
                         });

} // namespace
