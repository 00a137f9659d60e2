// The VGM 1.51 format of a YM3812 capture, as bytes: the header, the wait
// commands and the GD3 tag. Host-free, so any front-end makes the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t vgm_rate_hz = 44100;
constexpr std::size_t vgm_header_bytes = 0x80;

// VGM commands
constexpr uint8_t vgm_ym3812_write = 0x5A; // reg, value
constexpr uint8_t vgm_wait = 0x61;         // 16-bit little-endian count of samples
constexpr uint8_t vgm_wait_735 = 0x62;     // one 60 Hz frame
constexpr uint8_t vgm_wait_882 = 0x63;     // one 50 Hz frame
constexpr uint8_t vgm_wait_short = 0x70;   // 0x70 + n waits n + 1 samples (1-16)
constexpr uint8_t vgm_end = 0x66;

// One wait command for as much of samples (> 0) as it holds, into out (3
// bytes); takes that much off samples and returns the command's length.
std::size_t vgm_wait_command(uint64_t& samples, uint8_t* out);
// The GD3 tag: the track name and the notes, as the song holds them (UTF-8
// where valid, else Latin-1), as UTF-16LE strings.
std::vector<uint8_t> vgm_gd3_tag(const std::string& track_name, const std::string& notes);
// The header of a file of file_bytes whose GD3 tag starts at gd3_at and
// whose body lasts end_samples.
void vgm_header(uint8_t (&header)[vgm_header_bytes], uint64_t file_bytes, uint64_t gd3_at,
                uint64_t end_samples);
