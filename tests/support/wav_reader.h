// A rendered WAV's samples as 16-bit values, for tests that compare renders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every sample of the file (channels interleaved); empty when it cannot be read.
std::vector<int16_t> read_wav(const std::string& path);
