// --capture: the FM chip's register writes as a VGM file (version 1.51, a
// YM3812 at 3,579,545 Hz, or for an OPL3 a YMF262 at 14,318,180 Hz, two
// with the dual-chip bit), made by formats/vgm_format's stream. Each write
// is stamped like the render's at 44,100 samples per second; the file lasts
// as long as the render of the same song, its tail included (a looping
// song's as vgm_stream_write_looping says). A GD3 tag
// carries the first track name and the first copyright notice that
// playback met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/vgm_format.h"

constexpr std::size_t vgm_buffer_bytes = 16 * 1024; // pending bytes go to the file in blocks of this

struct VgmCaptureState {
    int out = -1; // output file handle; -1: not capturing
    VgmStream stream;
};
extern VgmCaptureState vgm_capture;

// After the song's start: the chip is the machine's (output.opl3, output.chips).
bool vgm_capture_open(const std::string& path, std::string& error);
// The chip's register writes (100h-1FFh: an OPL3's second set, 200h-3FFh
// the second chip's), at the clock's time; nothing while no capture is open.
void vgm_capture_write(uint16_t reg, uint8_t value, uint64_t time_ms);
// The decoder's text hook: type 03h track name, 02h copyright.
void vgm_capture_meta_text(uint8_t type, const std::string& text);
// complete: the body is waited out to end_samples and the header and tag
// are written.
void vgm_capture_close(bool complete, uint64_t end_samples);
