/*
 * Records the FM chip's register writes as a VGM file. Each write is preceded by wait commands
 * that bring the body up to the current clock time, and the bytes pass through a buffer to the
 * output file. Opening reserves room for the header and hooks the chip's listener; a complete
 * close adds the final wait, the end command and the text tag, then fills in the header. The
 * running byte count supplies the offsets that the header needs.
 */
#include "platform/hardware/vgm_capture.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/hardware/opl2.h"
#include "platform/terminal/cp437.h"

VgmCaptureState vgm_capture;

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

// Stores the lowest byte first whatever the host's byte order: 0x151 becomes 51 01 00 00.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void flush() {
    if (vgm_capture.used > 0)
        output_file_write(vgm_capture.out, vgm_capture.buffer, vgm_capture.used);
    vgm_capture.used = 0;
}

void append(const uint8_t* bytes, std::size_t count) {
    if (vgm_capture.used + count > vgm_buffer_bytes)
        flush();
    std::copy(bytes, bytes + count, vgm_capture.buffer + vgm_capture.used);
    vgm_capture.used += count;
    // Counts buffered bytes too, so it gives the file position of the next byte without a flush.
    vgm_capture.file_bytes += count;
}

void wait_until(uint64_t stamp) {
    // Writes that share a stamp follow one another with no wait between them.
    if (stamp <= vgm_capture.at_samples)
        return;
    uint64_t samples = stamp - vgm_capture.at_samples;
    uint8_t command[3];
    // vgm_wait_command lowers samples by reference, which ends the loop; a long gap takes several
    // commands.
    while (samples > 0)
        append(command, vgm_wait_command(samples, command));
    vgm_capture.at_samples = stamp;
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
    // Code points above 0xFFFF need a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D and
    // DE00.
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

std::vector<uint8_t> gd3_tag() {
    std::vector<uint8_t> strings;
    append_gd3_string(strings, vgm_capture.track_name);
    // Readers tell the strings apart by position alone, so the nine between track name and notes
    // must be present for the notes to come eleventh.
    for (int i = 1; i < gd3_strings - 1; ++i)
        append_gd3_string(strings, "");
    append_gd3_string(strings, vgm_capture.notes);
    std::vector<uint8_t> tag(12);
    std::copy_n("Gd3 ", 4, tag.begin());
    put32(tag.data() + 4, gd3_version);
    // The length covers the strings only, not the 12 bytes in front of them.
    put32(tag.data() + 8, static_cast<uint32_t>(strings.size()));
    tag.insert(tag.end(), strings.begin(), strings.end());
    return tag;
}

// Needs the final file_bytes, so it runs after everything else is appended. It overwrites the
// placeholder at position 0.
void write_header(uint64_t gd3_at, uint64_t end_samples) {
    uint8_t header[vgm_header_bytes] = {};
    std::copy_n("Vgm ", 4, header);
    put32(header + header_eof_offset, static_cast<uint32_t>(vgm_capture.file_bytes - header_eof_offset));
    put32(header + header_version, vgm_version);
    put32(header + header_gd3_offset, static_cast<uint32_t>(gd3_at - header_gd3_offset));
    // the field holds 27 hours; a longer capture says so much and no more
    put32(header + header_total_samples, static_cast<uint32_t>(std::min<uint64_t>(end_samples, UINT32_MAX)));
    // Relative to the field itself: 0x80 - 0x34 = 0x4C.
    put32(header + header_data_offset, static_cast<uint32_t>(vgm_header_bytes - header_data_offset));
    put32(header + header_ym3812_clock, ym3812_clock_hz);
    output_file_write_at(vgm_capture.out, 0, header, sizeof header);
}

void finish_file(uint64_t end_samples) {
    wait_until(end_samples);
    append(&vgm_end, 1);
    // Taken after the end command and before the tag is appended, so it is the tag's first byte.
    uint64_t gd3_at = vgm_capture.file_bytes;
    std::vector<uint8_t> tag = gd3_tag();
    append(tag.data(), tag.size());
    flush();
    write_header(gd3_at, end_samples);
}

} // namespace

bool vgm_capture_open(const std::string& path, std::string& error) {
    // An earlier capture is dropped without its header or tag.
    vgm_capture_close(false, 0);
    int out = output_file_open(path, error);
    if (out == output_file_none)
        return false;
    // The reset waits until the new file is open, and out is set after it or the handle would be
    // lost. Texts received before this point are forgotten.
    vgm_capture = {};
    vgm_capture.out = out;
    // the header is written last, when its offsets and length are known
    uint8_t placeholder[vgm_header_bytes] = {};
    append(placeholder, sizeof placeholder);
    opl2.listener = vgm_capture_write;
    return true;
}

void vgm_capture_write(uint8_t reg, uint8_t value) {
    // The wait is measured from the absolute clock stamp, so rounding does not add up over many
    // writes.
    wait_until(clock_now_samples(vgm_rate_hz));
    const uint8_t command[3] = {vgm_ym3812_write, reg, value};
    append(command, sizeof command);
}

void vgm_capture_meta_text(uint8_t type, const std::string& text) {
    constexpr uint8_t meta_copyright = 0x02, meta_track_name = 0x03;
    // Only the first text of each type counts. The flag, not the string, records it, so an empty
    // first name also blocks later ones.
    if (type == meta_track_name && !vgm_capture.have_track_name) {
        vgm_capture.track_name = text;
        vgm_capture.have_track_name = true;
    } else if (type == meta_copyright && !vgm_capture.have_notes) {
        vgm_capture.notes = text;
        vgm_capture.have_notes = true;
    }
}

// Picks the one-byte forms where they fit exactly: 5 samples become 0x74, and 735 or 882 have
// their own commands. Other waits take three bytes, so 100,000 samples split into 65,535 and
// 34,465. Zero would produce 0x6F, which is no wait command, so callers check first.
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
    // Low byte first: 34,465 is 0x86A1 and is written as A1 86.
    out[1] = static_cast<uint8_t>(count & 0xFF);
    out[2] = static_cast<uint8_t>(count >> 8);
    samples -= count;
    return 3;
}

void vgm_capture_close(bool complete, uint64_t end_samples) {
    if (vgm_capture.out == output_file_none)
        return;
    if (opl2.listener == vgm_capture_write)
        opl2.listener = nullptr;
    // When not complete, bytes still in the buffer are not written and the header keeps its zeros.
    if (complete)
        finish_file(end_samples);
    vgm_capture.out = output_file_none;
}
