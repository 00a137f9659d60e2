// The WAV and RF64 layout is the one libsndfile writes, byte for byte, so a
// front-end without libsndfile makes the same files as the player.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/wav_format.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

// The reference bytes go through a real file. If libsndfile cannot open it, the failure is
// recorded and an empty string returned, so the caller's comparison runs on without touching a
// null handle.
std::string written_by_libsndfile(const std::vector<int16_t> &samples, int format, int channels) {
    std::string path = write_temp_file("reference.wav", {});
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr)
        return {};
    // sf_write_short counts single samples, not frames, so the whole vector's size is right for
    // mono and stereo alike.
    EXPECT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    // Closing comes before reading back: libsndfile completes the header and flushes its data
    // here.
    sf_close(file);
    return read_whole_file(path);
}

// The header is told frames while the body is sized in samples of two bytes: 100 stereo frames are
// 200 samples, so 400 bytes follow the header.
std::string written_here(const std::vector<int16_t> &samples, bool rf64, uint16_t channels) {
    std::vector<uint8_t> bytes = wav_header(44100, samples.size() / channels, rf64, channels);
    std::size_t header = bytes.size();
    // The resize may move the buffer, so the address to write at is taken only after it, from the
    // header length saved before.
    bytes.resize(header + 2 * samples.size());
    wav_samples(samples.data(), samples.size(), bytes.data() + header);
    return {bytes.begin(), bytes.end()};
}

TEST(WavFormat, HeaderAndSamplesAreWhatLibsndfileWrites) {
    for (uint16_t channels : {1, 2})
        for (std::size_t frames : {0u, 1u, 100u, 44100u}) {
            std::size_t count = frames * channels;
            std::vector<int16_t> samples(count);
            // The cast keeps the low 16 bits, so the values jump over the whole range with both
            // signs: -32768, -24849, and at i = 9 38503 wraps to -27033.
            for (std::size_t i = 0; i < count; ++i)
                samples[i] = static_cast<int16_t>(i * 7919 - 32768);
            EXPECT_EQ(written_here(samples, false, channels), written_by_libsndfile(samples, SF_FORMAT_WAV, channels))
                << frames << " frames of " << channels;
            EXPECT_EQ(written_here(samples, true, channels), written_by_libsndfile(samples, SF_FORMAT_RF64, channels))
                << frames << " frames of " << channels;
        }
    EXPECT_EQ(wav_header(44100, 0, false).size(), wav_header_bytes);
    EXPECT_EQ(wav_header(44100, 0, true).size(), rf64_header_bytes);
}

// A file in memory, as libsndfile's virtual I/O reads it.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // The read position, shared by the seek, read and tell callbacks.
    sf_count_t at = 0;
};

sf_count_t memory_length(void *file) { return static_cast<sf_count_t>(static_cast<MemoryFile *>(file)->bytes.size()); }
// The position is not clamped to the file; memory_read copes with one past the end.
sf_count_t memory_seek(sf_count_t offset, int whence, void *file) {
    MemoryFile &memory = *static_cast<MemoryFile *>(file);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory.at : memory_length(file);
    memory.at = base + offset;
    return memory.at;
}
sf_count_t memory_read(void *out, sf_count_t count, void *file) {
    MemoryFile &memory = *static_cast<MemoryFile *>(file);
    // Signed arithmetic matters here: with 60 bytes, a position of 50 leaves 10 for a request of
    // 16, and a position of 70 gives -10, raised to 0, which reads as end of file.
    sf_count_t left = std::max<sf_count_t>(0, memory_length(file) - memory.at);
    sf_count_t n = std::min(count, left);
    std::copy_n(memory.bytes.begin() + memory.at, n, static_cast<uint8_t *>(out));
    memory.at += n;
    return n;
}
// Has to exist to fill the callback table; the file is opened only for reading.
sf_count_t memory_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t memory_tell(void *file) { return static_cast<MemoryFile *>(file)->at; }

// What a WAV reader takes from the header: the rate, the channels, the frames.
SF_INFO as_read(std::vector<uint8_t> bytes) {
    static SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    // libsndfile keeps a pointer to this local, so the handle must be closed before the function
    // returns.
    MemoryFile memory{std::move(bytes)};
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    // A header that is refused comes back as all zeros, which matches no rate of the loop and so
    // counts as wrong.
    if (file == nullptr)
        return SF_INFO{};
    sf_close(file);
    return info;
}

// Every rate the render takes, in each layout: a field written too narrow
// (96 kHz in 16 bits reads as 30,464 Hz) shows at some rate of the range.
TEST(WavFormat, EveryRateOfTheRenderReadsBackAsWritten) {
    // Eight samples divide evenly into 8 mono or 4 stereo frames.
    const std::vector<int16_t> samples = {1, -2, 3, -4, 5, -6, 7, -8};
    int wrong = 0;
    for (uint32_t rate = 8000; rate <= 192000; ++rate) {
        for (bool rf64 : {false, true}) {
            uint16_t channels = rate % 2 == 0 ? 2 : 1; // both layouts, each over the whole range
            std::size_t frames = samples.size() / channels;
            std::vector<uint8_t> bytes = wav_header(rate, frames, rf64, channels);
            std::size_t header = bytes.size();
            bytes.resize(header + 2 * samples.size());
            wav_samples(samples.data(), samples.size(), bytes.data() + header);
            SF_INFO info = as_read(std::move(bytes));
            if (info.samplerate != static_cast<int>(rate) || info.channels != channels ||
                info.frames != static_cast<sf_count_t>(frames)) {
                ADD_FAILURE() << rate << " Hz" << (rf64 ? " (RF64)" : "") << " reads as " << info.samplerate
                              << " Hz, " << info.channels << " channels, " << info.frames << " frames";
                // Ends the test at the fifth mismatch, since one bad field could otherwise report
                // nearly every rate.
                if (++wrong == 5)
                    return;
            }
        }
    }
}

} // namespace
