// The speaker synth's band-limited step: a Kaiser-windowed sinc, integrated.
// The table is made at build time (tools/speaker_blep_table.cpp runs
// speaker_blep_compute and writes it out exactly), not at every start,
// where it cost ~5 ms (an empty song's render 13 -> 8 ms). The formula
// stays here so the build's table can be checked against it.
#pragma once

#include <cmath>
#include <vector>

#include "synth/speaker_synth.h"

constexpr int speaker_blep_taps = 2 * speaker_blep_half;
constexpr int speaker_blep_phases = 256; // edge positions per sample, interpolated between

// Step residual: band-limited unit step minus the plain step at sample 1.
// Row p is an edge p / speaker_blep_phases of a sample after sample 0;
// column k is the sample k - (speaker_blep_half - 1) relative to sample 0.
struct SpeakerBlepTable {
    float residual[speaker_blep_phases + 1][speaker_blep_taps];
};

// The build's table (synth/speaker_blep.cpp).
extern const SpeakerBlepTable speaker_blep_table;

namespace speaker_blep_formula {

constexpr double cutoff = 0.45;      // cycles per sample: 19.8 kHz at 44.1 kHz
constexpr double kaiser_beta = 8.0;  // about 80 dB stop-band
constexpr int integration_steps = 4; // per table phase

inline double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

inline double kernel(double x) {
    double window_pos = x / speaker_blep_half;
    if (window_pos <= -1 || window_pos >= 1)
        return 0;
    double arg = 2 * cutoff * x;
    double sinc = arg == 0 ? 1 : std::sin(M_PI * arg) / (M_PI * arg);
    return sinc * bessel_i0(kaiser_beta * std::sqrt(1 - window_pos * window_pos));
}

} // namespace speaker_blep_formula

// The table from the formula, as the build makes it.
inline void speaker_blep_compute(SpeakerBlepTable &table) {
    using namespace speaker_blep_formula;
    // the running integral of the kernel, from -blep_half to +blep_half
    constexpr int points = speaker_blep_taps * speaker_blep_phases * integration_steps;
    constexpr double dx = 1.0 / (speaker_blep_phases * integration_steps);
    std::vector<double> step(points + 1, 0.0);
    double previous = kernel(-speaker_blep_half);
    for (int g = 1; g <= points; ++g) {
        double current = kernel(-speaker_blep_half + g * dx);
        step[g] = step[g - 1] + (previous + current) * dx / 2;
        previous = current;
    }
    for (int p = 0; p <= speaker_blep_phases; ++p)
        for (int k = 0; k < speaker_blep_taps; ++k) {
            int j = k - (speaker_blep_half - 1);
            int g = ((k + 1) * speaker_blep_phases - p) * integration_steps;
            table.residual[p][k] = static_cast<float>(step[g] / step[points] - (j >= 1 ? 1 : 0));
        }
}
