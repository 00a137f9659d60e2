// The WAV and RF64 layout is the one libsndfile writes, byte for byte, so a
// front-end without libsndfile makes the same files as the player.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "formats/wav_format.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

std::string written_by_libsndfile(const std::vector<int16_t> &samples, int format) {
    std::string path = write_temp_file("reference.wav", {});
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr)
        return {};
    EXPECT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return read_whole_file(path);
}

std::string written_here(const std::vector<int16_t> &samples, bool rf64) {
    std::vector<uint8_t> bytes = wav_header(44100, samples.size(), rf64);
    std::size_t header = bytes.size();
    bytes.resize(header + 2 * samples.size());
    wav_samples(samples.data(), samples.size(), bytes.data() + header);
    return {bytes.begin(), bytes.end()};
}

TEST(WavFormat, HeaderAndSamplesAreWhatLibsndfileWrites) {
    for (std::size_t count : {0u, 1u, 100u, 44100u}) {
        std::vector<int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(i * 7919 - 32768);
        EXPECT_EQ(written_here(samples, false), written_by_libsndfile(samples, SF_FORMAT_WAV))
            << count;
        EXPECT_EQ(written_here(samples, true), written_by_libsndfile(samples, SF_FORMAT_RF64))
            << count;
    }
    EXPECT_EQ(wav_header(44100, 0, false).size(), wav_header_bytes);
    EXPECT_EQ(wav_header(44100, 0, true).size(), rf64_header_bytes);
}

} // namespace
