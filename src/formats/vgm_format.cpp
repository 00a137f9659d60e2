#include "formats/vgm_format.h"

#include <algorithm>

#include "machine/pc/cp437.h"

namespace {

constexpr uint32_t vgm_version = 0x151;
constexpr uint32_t gd3_version = 0x100;
constexpr uint32_t ym3812_clock_hz = 3579545;
constexpr int gd3_strings = 11; // track, game, system, author (each English, Japanese), date, converter, notes
constexpr uint16_t longest_wait = 0xFFFF;

// Header fields: offsets are relative to the field's own position.
constexpr std::size_t header_eof_offset = 0x04;
constexpr std::size_t header_version = 0x08;
constexpr std::size_t header_gd3_offset = 0x14;
constexpr std::size_t header_total_samples = 0x18;
constexpr std::size_t header_data_offset = 0x34;
constexpr std::size_t header_ym3812_clock = 0x50;

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void append_utf16(std::vector<uint8_t>& out, char32_t code_point) {
    auto unit = [&out](uint32_t value) {
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>(value >> 8));
    };
    if (code_point < 0x10000) {
        unit(code_point);
        return;
    }
    code_point -= 0x10000;
    unit(0xD800 + (code_point >> 10));
    unit(0xDC00 + (code_point & 0x3FF));
}

// A code page 437 string as UTF-16LE with its ending 0 word; 00h shows
// as a blank, so no string ends early.
void append_gd3_string(std::vector<uint8_t>& out, const std::string& text) {
    for (char byte : text)
        append_utf16(out, cp437_glyph(static_cast<uint8_t>(byte)));
    append_utf16(out, 0);
}

} // namespace

std::vector<uint8_t> vgm_gd3_tag(const std::string& track_name, const std::string& notes) {
    std::vector<uint8_t> strings;
    append_gd3_string(strings, track_name);
    for (int i = 1; i < gd3_strings - 1; ++i)
        append_gd3_string(strings, "");
    append_gd3_string(strings, notes);
    std::vector<uint8_t> tag(12);
    std::copy_n("Gd3 ", 4, tag.begin());
    put32(tag.data() + 4, gd3_version);
    put32(tag.data() + 8, static_cast<uint32_t>(strings.size()));
    tag.insert(tag.end(), strings.begin(), strings.end());
    return tag;
}

void vgm_header(uint8_t (&header)[vgm_header_bytes], uint64_t file_bytes, uint64_t gd3_at,
                uint64_t end_samples) {
    std::fill(std::begin(header), std::end(header), uint8_t{0});
    std::copy_n("Vgm ", 4, header);
    put32(header + header_eof_offset, static_cast<uint32_t>(file_bytes - header_eof_offset));
    put32(header + header_version, vgm_version);
    put32(header + header_gd3_offset, static_cast<uint32_t>(gd3_at - header_gd3_offset));
    // the field holds 27 hours; a longer capture says so much and no more
    put32(header + header_total_samples, static_cast<uint32_t>(std::min<uint64_t>(end_samples, UINT32_MAX)));
    put32(header + header_data_offset, static_cast<uint32_t>(vgm_header_bytes - header_data_offset));
    put32(header + header_ym3812_clock, ym3812_clock_hz);
}

std::size_t vgm_wait_command(uint64_t& samples, uint8_t* out) {
    if (samples <= 16) {
        out[0] = static_cast<uint8_t>(vgm_wait_short + samples - 1);
        samples = 0;
        return 1;
    }
    if (samples == 735 || samples == 882) {
        out[0] = samples == 735 ? vgm_wait_735 : vgm_wait_882;
        samples = 0;
        return 1;
    }
    auto count = static_cast<uint16_t>(std::min<uint64_t>(samples, longest_wait));
    out[0] = vgm_wait;
    out[1] = static_cast<uint8_t>(count & 0xFF);
    out[2] = static_cast<uint8_t>(count >> 8);
    samples -= count;
    return 3;
}

