/*
 * Turns register writes into a VGM file through one shared capture state. Opening starts the
 * stream, each write adds to its pending bytes, which go out in blocks, and a complete close
 * supplies the header. The header comes last because it is made only once the end is known.
 */
#include "frontends/taps/vgm_capture.h"

#include <algorithm>

#include "frontends/posix/output_file.h"
#include "machine/machine.h"

VgmCaptureState vgm_capture;

namespace {

// A FIFO or a device cannot take the header last: it gets the file whole at the end.
void flush() {
    std::vector<uint8_t>& pending = vgm_capture.stream.pending;
    if (pending.empty() || output_file_is_stream(vgm_capture.out))
        return;
    output_file_write(vgm_capture.out, pending.data(), pending.size());
    pending.clear();
}

void finish_file(uint64_t end_samples) {
    uint8_t header[vgm_header_bytes];
    vgm_stream_finish(vgm_capture.stream, end_samples, header);
    if (output_file_is_stream(vgm_capture.out)) {
        // Still holds the output from its first byte, since flush never empties it for a stream;
        // the header therefore replaces the bytes at its front.
        std::vector<uint8_t>& whole = vgm_capture.stream.pending;
        std::copy(header, header + sizeof header, whole.begin());
        output_file_write(vgm_capture.out, whole.data(), whole.size());
        return;
    }
    // Comes after vgm_stream_finish, so bytes it left pending are written too.
    flush();
    output_file_write_at(vgm_capture.out, 0, header, sizeof header);
}

} // namespace

bool vgm_capture_open(const std::string& path, std::string& error) {
    vgm_capture_close(false, 0);
    // Must follow the close, which needs the old handle.
    vgm_capture = {}; // nothing of the last song's capture is kept
    int out = output_file_open(path, error);
    if (out == output_file_none)
        return false;
    vgm_capture.out = out;
    vgm_stream_start(vgm_capture.stream, output.opl3, output.chips == 2);
    return true;
}

void vgm_capture_write(uint16_t reg, uint8_t value, uint64_t time_ms) {
    if (vgm_capture.out == output_file_none ||
        !vgm_stream_write_looping(vgm_capture.stream, song_loop, reg, value, time_ms))
        return;
    if (vgm_capture.stream.pending.size() >= vgm_buffer_bytes)
        flush();
}

void vgm_capture_meta_text(uint8_t type, const std::string& text) {
    vgm_stream_meta_text(vgm_capture.stream, type, text);
}

void vgm_capture_close(bool complete, uint64_t end_samples) {
    if (vgm_capture.out == output_file_none)
        return;
    // Without complete, bytes still pending are dropped and no header is written.
    if (complete)
        finish_file(vgm_stream_capture_end(vgm_capture.stream, song_loop, end_samples));
    vgm_capture.out = output_file_none;
}
