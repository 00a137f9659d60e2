// The General MIDI driver's own bank as heard, on both cores: plucked and
// struck programs fade while held, organs let go at their release, the
// drums carry nothing below 30 Hz (the closed hat no thump under 40 Hz) and
// the snare has a body rather than a hiss.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"
#include "support/fm_render.h"
#include "support/program_harness.h"
#include "support/signal.h"

namespace {

constexpr uint16_t drum_channel = 9;

class GmDefaultBankSound : public FmRender {
  protected:
    void SetUp() override {
        FmRender::SetUp();
        // The bank pointer is cleared before the reset, so a bank chosen by an earlier test is not
        // the one heard here.
        gm_bank_state.bank = nullptr;
        fm_gm_reset();
    }
    void TearDown() override {
        fm_gm_silence();
        FmRender::TearDown();
    }
};

// The share of x[from, to)'s energy below hz: the bins of one transform of
// the whole stretch, which starts and ends in silence (no window's edges).
double share_below(const std::vector<float> &x, size_t from, size_t to, double hz) {
    size_t n = to - from;
    double total = 0, low = 0;
    for (size_t i = from; i < to; ++i)
        total += double(x[i]) * x[i];
    // Bin k stands for k * rate / n Hz, and only those under hz are worked out, which is why a
    // plain sum per bin will do. A stretch of 1,950 ms has bins about 0.51 Hz apart, so a limit of
    // 30 Hz takes k = 0 to 58.
    for (size_t k = 0; k * rate < hz * n; ++k) {
        std::complex<double> sum = 0, turn = 1;
        const std::complex<double> step = std::polar(1.0, -2 * M_PI * double(k) / double(n));
        for (size_t i = 0; i < n; ++i, turn *= step)
            sum += double(x[from + i]) * turn;
        // Dividing by n puts the bin's power on the scale of the sample energy in total
        // (Parseval), so the two can be divided. Bin 0 has no mirror and counts once.
        low += std::norm(sum) * (k == 0 ? 1 : 2) / double(n); // k and n - k
    }
    // The tiny term makes a silent stretch give 0 instead of dividing by zero.
    return low / (total + 1e-30);
}

double centroid_hz(const std::vector<float> &x, size_t from, size_t to) {
    // The transform's length is rounded up to a power of two and the tail left at zero: 5 samples
    // would go into 8.
    size_t n = 1;
    while (n < to - from)
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = from; i < to; ++i)
        a[i - from] = x[i];
    fft(a);
    double weighted = 0, sum = 0;
    // The mean frequency is weighted by power over the lower half of the bins; bin 0 is left out,
    // so a constant offset does not add to the sum.
    for (size_t k = 1; k < n / 2; ++k) {
        double p = std::norm(a[k]);
        weighted += p * double(k) * rate / double(n);
        sum += p;
    }
    return weighted / (sum + 1e-30);
}

struct Held {
    uint8_t program;
    uint64_t start_ms;
};

std::vector<Held> play_each(const std::vector<uint8_t> &programs, uint32_t hold_ms) {
    std::vector<Held> held;
    // The channel's volume is set once at its top, so the programs are compared at the same level.
    fm_gm_control_change(0, 7, 127);
    for (uint8_t program : programs) {
        output.channel_program[0] = program;
        // The start is noted before the note goes on; the tests turn these times into sample
        // positions once finish() has returned the whole recording.
        held.push_back({program, clock_now_ms()});
        fm_gm_note_on(0, 60, 93);
        delay_ms(hold_ms);
        fm_gm_note_off(0, 60, 0);
        // A second of rest lets one program die away before the next attack is measured.
        delay_ms(1000);
    }
    return held;
}

} // namespace

TEST_P(GmDefaultBankSound, PluckedAndStruckProgramsFadeWhileHeld) {
    std::vector<uint8_t> programs;
    for (int p = 0; p < 16; ++p) // pianos, chromatic percussion
        programs.push_back(static_cast<uint8_t>(p));
    for (int p = 24; p < 40; ++p) // guitars, basses
        programs.push_back(static_cast<uint8_t>(p));
    for (int p : {45, 46, 104, 105, 106, 107, 108}) // pizzicato, harp, the plucked ethnic ones
        programs.push_back(static_cast<uint8_t>(p));
    std::vector<Held> held = play_each(programs, 1000);
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (const Held &h : held) {
        size_t start = at_ms(h.start_ms);
        double attack = loudest_window_db(x, start, start + at_ms(300));
        // The window from 880 to 920 ms lies before the release at 1,000 ms, so the fade measured
        // is the held note's own. The small term keeps the logarithm finite on silence.
        double late = dbfs(rms(x, start + at_ms(880), start + at_ms(920)) + 1e-12);
        EXPECT_LT(late, attack - 5) << "program " << int(h.program) << " still sounds like a held tone";
    }
}

TEST_P(GmDefaultBankSound, OrgansLetGoAtTheirRelease) {
    std::vector<uint8_t> organs = {16, 17, 18, 19, 20, 21, 22, 23};
    std::vector<Held> held = play_each(organs, 500);
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (const Held &h : held) {
        // The level is taken from 30 to 10 ms before the release and again 140 to 160 ms after it,
        // clear of the moment itself; at least 8 dB must be gone by then.
        size_t release = at_ms(h.start_ms + 500);
        double before = dbfs(rms(x, release - at_ms(30), release - at_ms(10)) + 1e-12);
        double after = dbfs(rms(x, release + at_ms(140), release + at_ms(160)) + 1e-12);
        EXPECT_LT(after, before - 8) << "program " << int(h.program) << " rings on after its release";
    }
}

TEST_P(GmDefaultBankSound, DrumsHaveNoThumpBelowTheirSoundAndTheSnareABody) {
    std::vector<uint64_t> struck;
    fm_gm_control_change(drum_channel, 7, 127);
    for (uint16_t note = 35; note <= 81; ++note) {
        struck.push_back(clock_now_ms());
        fm_gm_note_on(drum_channel, note, 100);
        delay_ms(100);
        fm_gm_note_off(drum_channel, note, 0);
        delay_ms(1900);
    }
    std::vector<float> x = finish();
    ASSERT_FALSE(x.empty());
    for (uint16_t note = 35; note <= 81; ++note) {
        // Each drum has a slot of 2,000 ms (100 held, 1,900 after); stopping at 1,950 keeps the
        // next stroke out of the sum.
        size_t from = at_ms(struck[note - 35]), to = from + at_ms(1950);
        EXPECT_LT(share_below(x, from, to, 30), 0.01) << "drum " << note << ": energy below 30 Hz";
        if (note == 42) {
            EXPECT_LT(share_below(x, from, to, 40), 0.01) << "the closed hat thumps";
        }
    }
    size_t snare = at_ms(struck[38 - 35]);
    double snare_hz = centroid_hz(x, snare, snare + at_ms(250));
    EXPECT_GT(snare_hz, 500) << "no noise in it";
    EXPECT_LT(snare_hz, 2000) << "a hiss with no body";
}

INSTANTIATE_TEST_SUITE_P(Cores, GmDefaultBankSound, ::testing::Values(OplCore::nuked, OplCore::mame),
                         [](const ::testing::TestParamInfo<OplCore> &info) {
                             return info.param == OplCore::nuked ? "nuked" : "mame";
                         });
