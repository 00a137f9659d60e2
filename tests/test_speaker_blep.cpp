// The speaker's step table as the build wrote it, against its formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "synth/speaker_blep.h"

namespace {

TEST(SpeakerBlep, BuiltTableIsTheFormulaBitForBit) {
    auto computed = std::make_unique<SpeakerBlepTable>();
    speaker_blep_compute(*computed);
    int differing = 0;
    for (int p = 0; p <= speaker_blep_phases; ++p)
        for (int k = 0; k < speaker_blep_taps; ++k)
            if (std::memcmp(&computed->residual[p][k], &speaker_blep_table.residual[p][k], sizeof(float)) != 0 &&
                ++differing <= 5)
                ADD_FAILURE() << "row " << p << ", tap " << k << ": built " << speaker_blep_table.residual[p][k]
                              << ", formula " << computed->residual[p][k];
    EXPECT_EQ(differing, 0);
}

// Row p plus the plain step is the band-limited step seen p / phases of a
// sample after the edge: nothing far from the edge, half way at it, and
// rows a phase apart differ by the step's slope over 1/256 of a sample.
TEST(SpeakerBlep, RowsAreTheStepAtEachEdgePosition) {
    for (int p = 0; p <= speaker_blep_phases; ++p) {
        const float *row = speaker_blep_table.residual[p];
        EXPECT_LT(std::fabs(row[0]), 1e-3) << "row " << p;
        EXPECT_LT(std::fabs(row[speaker_blep_taps - 1]), 1e-3) << "row " << p;
        if (p == speaker_blep_phases)
            continue;
        for (int k = 0; k < speaker_blep_taps; ++k)
            ASSERT_LT(std::fabs(speaker_blep_table.residual[p + 1][k] - row[k]), 0.01) << "row " << p << ", tap " << k;
    }
    // an edge on sample 0 (tap half - 1), and one a whole sample later, on sample 1
    EXPECT_NEAR(speaker_blep_table.residual[0][speaker_blep_half - 1], 0.5, 1e-4);
    EXPECT_NEAR(speaker_blep_table.residual[speaker_blep_phases][speaker_blep_half], -0.5, 1e-4);
}

} // namespace
