// The FM chip rendered to a file on the render host, for the sound tests of
// the driver and the bank: a fresh temporary folder, the chip detected and
// reset on the core under test, the samples read back at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "synth/opl_synth.h"

// The sample where the render's ms falls (44,100 a second).
std::size_t at_ms(uint64_t ms);
// The loudest 10 ms window of x between from and to, in dBFS.
double loudest_window_db(const std::vector<float>& x, std::size_t from, std::size_t to);

class FmRender : public ::testing::TestWithParam<OplCore> {
  protected:
    std::string dir, path;
    void SetUp() override;
    void TearDown() override;
    // Closes the render and reads it back, full scale = 1.0.
    std::vector<float> finish();
};
