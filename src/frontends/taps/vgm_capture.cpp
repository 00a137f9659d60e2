#include "frontends/taps/vgm_capture.h"

#include <algorithm>
#include <vector>

#include "formats/vgm_format.h"
#include "frontends/posix/output_file.h"

VgmCaptureState vgm_capture;

namespace {

void flush() {
    if (vgm_capture.used > 0 && output_file_is_stream(vgm_capture.out))
        vgm_capture.held.insert(vgm_capture.held.end(), vgm_capture.buffer, vgm_capture.buffer + vgm_capture.used);
    else if (vgm_capture.used > 0)
        output_file_write(vgm_capture.out, vgm_capture.buffer, vgm_capture.used);
    vgm_capture.used = 0;
}

void append(const uint8_t* bytes, std::size_t count) {
    if (vgm_capture.used + count > vgm_buffer_bytes)
        flush();
    std::copy(bytes, bytes + count, vgm_capture.buffer + vgm_capture.used);
    vgm_capture.used += count;
    vgm_capture.file_bytes += count;
}

void wait_until(uint64_t stamp) {
    if (stamp <= vgm_capture.at_samples)
        return;
    uint64_t samples = stamp - vgm_capture.at_samples;
    uint8_t command[3];
    while (samples > 0)
        append(command, vgm_wait_command(samples, command));
    vgm_capture.at_samples = stamp;
}

void finish_file(uint64_t end_samples) {
    wait_until(end_samples);
    append(&vgm_end, 1);
    uint64_t gd3_at = vgm_capture.file_bytes;
    std::vector<uint8_t> tag = vgm_gd3_tag(vgm_capture.track_name, vgm_capture.notes);
    append(tag.data(), tag.size());
    flush();
    uint8_t header[vgm_header_bytes];
    vgm_header(header, vgm_capture.file_bytes, gd3_at, end_samples);
    if (!output_file_is_stream(vgm_capture.out)) {
        output_file_write_at(vgm_capture.out, 0, header, sizeof header);
        return;
    }
    std::copy(header, header + sizeof header, vgm_capture.held.begin());
    output_file_write(vgm_capture.out, vgm_capture.held.data(), vgm_capture.held.size());
}

} // namespace

bool vgm_capture_open(const std::string& path, std::string& error) {
    vgm_capture_close(false, 0);
    int out = output_file_open(path, error);
    if (out == output_file_none)
        return false;
    vgm_capture = {};
    vgm_capture.out = out;
    // the header is written last, when its offsets and length are known
    uint8_t placeholder[vgm_header_bytes] = {};
    append(placeholder, sizeof placeholder);
    return true;
}

void vgm_capture_write(uint8_t reg, uint8_t value, uint64_t time_ms) {
    if (vgm_capture.out == output_file_none)
        return;
    wait_until(time_ms * vgm_rate_hz / 1000);
    const uint8_t command[3] = {vgm_ym3812_write, reg, value};
    append(command, sizeof command);
}

void vgm_capture_meta_text(uint8_t type, const std::string& text) {
    constexpr uint8_t meta_copyright = 0x02, meta_track_name = 0x03;
    if (type == meta_track_name && !vgm_capture.have_track_name) {
        vgm_capture.track_name = text;
        vgm_capture.have_track_name = true;
    } else if (type == meta_copyright && !vgm_capture.have_notes) {
        vgm_capture.notes = text;
        vgm_capture.have_notes = true;
    }
}

void vgm_capture_close(bool complete, uint64_t end_samples) {
    if (vgm_capture.out == output_file_none)
        return;
    if (complete)
        finish_file(end_samples);
    vgm_capture.out = output_file_none;
}
