// A rendered WAV's samples as 16-bit values, for tests that compare renders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavSamples {
    int channels = 0; // 0: the file could not be read
    int rate_hz = 0;
    std::vector<int16_t> samples; // channels interleaved
};

// The file's samples and its layout.
WavSamples read_wav_file(const std::string& path);
// Every sample of the file (channels interleaved); empty when it cannot be read.
std::vector<int16_t> read_wav(const std::string& path);
