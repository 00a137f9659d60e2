// --capture: the FM chip's register writes as a VGM file (version 1.51, a
// YM3812 at 3,579,545 Hz). Each write is stamped like the render's at
// 44,100 samples per second; the file lasts as long as the render of the
// same song, its tail included. A GD3 tag carries the first track name and
// the first copyright notice that playback met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t vgm_rate_hz = 44100;
constexpr std::size_t vgm_header_bytes = 0x80;
constexpr std::size_t vgm_buffer_bytes = 16 * 1024;

// VGM commands
constexpr uint8_t vgm_ym3812_write = 0x5A; // reg, value
constexpr uint8_t vgm_wait = 0x61;         // 16-bit little-endian count of samples
constexpr uint8_t vgm_wait_735 = 0x62;     // one 60 Hz frame
constexpr uint8_t vgm_wait_882 = 0x63;     // one 50 Hz frame
constexpr uint8_t vgm_wait_short = 0x70;   // 0x70 + n waits n + 1 samples (1-16)
constexpr uint8_t vgm_end = 0x66;

struct VgmCaptureState {
    int out = -1;                // output file handle; -1: not capturing
    uint64_t at_samples = 0;     // where the waits so far have brought the body
    uint64_t file_bytes = 0;     // written or buffered so far
    bool have_track_name = false;
    bool have_notes = false;
    std::string track_name;      // code page 437, as in the song
    std::string notes;           // the copyright notice
    std::size_t used = 0;
    uint8_t buffer[vgm_buffer_bytes] = {};
};
extern VgmCaptureState vgm_capture;

// Listens to the chip's writes from now on.
bool vgm_capture_open(const std::string& path, std::string& error);
// The chip's listener.
void vgm_capture_write(uint8_t reg, uint8_t value);
// The decoder's text hook: type 03h track name, 02h copyright.
void vgm_capture_meta_text(uint8_t type, const std::string& text);
// One wait command for as much of samples (> 0) as it holds, into out (3
// bytes); takes that much off samples and returns the command's length.
std::size_t vgm_wait_command(uint64_t& samples, uint8_t* out);
// complete: the body is waited out to end_samples and the header and tag
// are written. Either way the chip is no longer listened to.
void vgm_capture_close(bool complete, uint64_t end_samples);
