// The header of a render as WAV: 16-bit PCM, mono or stereo (interleaved
// left, right). A plain RIFF file holds
// up to 4 GiB (its sizes are 32 bits); past that RF64 carries the sizes in
// 64 bits (its ds64 chunk) and says so with an extensible format chunk.
// Host-free: any front-end writes the same bytes as the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t wav_header_bytes = 44;
constexpr std::size_t rf64_header_bytes = 104;
// The most frames (a sample of each channel) a plain WAV holds: its RIFF
// and data sizes are 32 bits.
constexpr uint64_t wav_most_frames(uint16_t channels) {
    return (UINT32_MAX - wav_header_bytes) / (sizeof(int16_t) * channels);
}

// The header for a file of `frames` frames of `channels` samples at
// rate_hz; the samples follow it, little-endian.
std::vector<uint8_t> wav_header(uint32_t rate_hz, uint64_t frames, bool rf64, uint16_t channels = 1);
// The header of a WAV written to a pipe, whose length is not known when it
// starts: both sizes FFFFFFFFh, which readers of a stream take as "to the
// end of the data" (sox, ffmpeg, aplay, libsndfile).
std::vector<uint8_t> wav_stream_header(uint32_t rate_hz, uint16_t channels = 1);
// The samples as the file holds them: little-endian 16-bit.
void wav_samples(const int16_t* samples, std::size_t count, uint8_t* out);
