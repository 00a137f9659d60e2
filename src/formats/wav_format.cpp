/*
 * Builds WAV headers field by field and lays samples out as little-endian bytes. The caller's rf64
 * flag, not the size, decides between the plain RIFF header and the longer RF64 one; both take
 * their format fields from the same helper. A header for a pipe is the RIFF one with its sizes
 * pushed to the 32-bit limit. Nothing is kept between calls, and the order of the put calls is the
 * layout of the file.
 */
#include "formats/wav_format.h"

#include <algorithm>

namespace {

constexpr uint16_t format_pcm = 0x0001;
constexpr uint16_t format_extensible = 0xFFFE;
constexpr uint16_t bits = 16;
constexpr uint32_t size_in_ds64 = 0xFFFFFFFF; // RF64: the real size is in the ds64 chunk
constexpr uint32_t speaker_front_center = 0x4;
constexpr uint32_t speakers_front_left_right = 0x3;
// KSDATAFORMAT_SUBTYPE_PCM, the GUID of PCM samples in an extensible format chunk
constexpr uint8_t subtype_pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Lowest byte first, and bits above the given width are dropped: 44100 (AC44h) in 4 bytes becomes
// 44 AC 00 00.
void put(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// byte by byte: GCC 12 warns falsely on a ranged insert into a growing vector here
void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    // The array's fifth char is the literal's closing zero, which stays out of the file.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

uint16_t block_bytes(uint16_t channels) { return static_cast<uint16_t>(channels * bits / 8); }

void put_format_fields(std::vector<uint8_t> &out, uint16_t format, uint32_t rate_hz, uint16_t channels) {
    put(out, format, 2);
    put(out, channels, 2);
    put(out, rate_hz, 4);
    // Bytes per second, multiplied in 64 bits before the low 32 are kept: 44100 in stereo gives
    // 176400.
    put(out, uint64_t{rate_hz} * block_bytes(channels), 4);
    put(out, block_bytes(channels), 2);
    put(out, bits, 2);
}

constexpr uint64_t unknown_size = 0xFFFFFFFF;

std::vector<uint8_t> riff_header(uint32_t rate_hz, uint64_t data_bytes, uint16_t channels) {
    std::vector<uint8_t> out;
    put_tag(out, "RIFF");
    // Counts all that follows this field, so 36 bytes of header and the data: 1000 mono frames
    // give 2036. The clamp keeps a larger sum from wrapping round to a small size.
    put(out, std::min<uint64_t>(wav_header_bytes - 8 + data_bytes, unknown_size), 4);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put(out, 16, 4);
    put_format_fields(out, format_pcm, rate_hz, channels);
    put_tag(out, "data");
    put(out, std::min<uint64_t>(data_bytes, unknown_size), 4);
    return out;
}

std::vector<uint8_t> rf64_header(uint32_t rate_hz, uint64_t frames, uint64_t data_bytes, uint16_t channels) {
    std::vector<uint8_t> out;
    put_tag(out, "RF64");
    put(out, size_in_ds64, 4);
    put_tag(out, "WAVE");
    put_tag(out, "ds64");
    // Three 8-byte sizes and a 4-byte table count.
    put(out, 28, 4);
    put(out, rf64_header_bytes - 8 + data_bytes, 8); // the RIFF size
    put(out, data_bytes, 8);
    put(out, frames, 8); // the sample count, which the format counts in frames
    put(out, 0, 4); // no table of other chunk sizes
    put_tag(out, "fmt ");
    // The 16 bytes of the common fields, then a 2-byte extension size and its 22 bytes: valid bits
    // (2), speaker mask (4) and GUID (16).
    put(out, 40, 4);
    put_format_fields(out, format_extensible, rate_hz, channels);
    put(out, 22, 2); // the extension's size
    put(out, bits, 2);
    put(out, channels == 2 ? speakers_front_left_right : speaker_front_center, 4);
    for (uint8_t byte : subtype_pcm)
        out.push_back(byte);
    put_tag(out, "data");
    put(out, size_in_ds64, 4);
    return out;
}

} // namespace

std::vector<uint8_t> wav_header(uint32_t rate_hz, uint64_t frames, bool rf64, uint16_t channels) {
    uint64_t data_bytes = frames * block_bytes(channels);
    return rf64 ? rf64_header(rate_hz, frames, data_bytes, channels) : riff_header(rate_hz, data_bytes, channels);
}

std::vector<uint8_t> wav_stream_header(uint32_t rate_hz, uint16_t channels) {
    return riff_header(rate_hz, unknown_size, channels);
}

void wav_samples(const int16_t* samples, std::size_t count, uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // The cast to unsigned keeps the two's complement bits, so -2 is written as FE FF.
        auto value = static_cast<uint16_t>(samples[i]);
        out[2 * i] = static_cast<uint8_t>(value & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}
