// The VGM 1.51 format of a YM3812 capture (or a YMF262's, for an OPL3, or
// two YMF262s: the header's dual-chip bit), as bytes: the header, the wait commands and the GD3 tag. Host-free, so any
// front-end makes the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/program/song_loop.h"

constexpr uint32_t vgm_rate_hz = 44100;
constexpr std::size_t vgm_header_bytes = 0x80;

// VGM commands
constexpr uint8_t vgm_ym3812_write = 0x5A; // reg, value
constexpr uint8_t vgm_ymf262_write_first = 0x5E;  // reg, value: registers 00h-FFh
constexpr uint8_t vgm_ymf262_write_second = 0x5F; // reg, value: registers 100h-1FFh
constexpr uint8_t vgm_ymf262_chip2_write_first = 0xAE;  // the second chip's 00h-FFh (200h-2FFh)
constexpr uint8_t vgm_ymf262_chip2_write_second = 0xAF; // the second chip's 100h-1FFh (300h-3FFh)
constexpr uint32_t vgm_dual_chip = 0x40000000;          // bit 30 of a chip's clock: two of it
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
// A capture as it is made: each write waits from the last one's sample to
// its own, at 44,100 a second, as the render stamps them. The bytes go to
// `pending` (the header's place first) until the writer takes them.
struct VgmStream {
    bool ymf262 = false; // the chip is an OPL3
    bool dual = false;   // two OPL3s
    uint64_t at_samples = 0; // where the waits so far have brought the body
    uint64_t file_bytes = 0; // every byte made so far, taken or pending
    std::vector<uint8_t> pending;
    std::string track_name; // the first track name and copyright met, for the tag
    std::string notes;
    bool have_track_name = false;
    bool have_notes = false;
    uint64_t stamp_at_bytes = vgm_header_bytes; // where the writes of the latest stamp begin
    bool looped = false; // the loop's start is marked: players go back to loop_at_bytes at the end
    uint64_t loop_at_bytes = 0;
    uint64_t loop_at_samples = 0;
};

// ymf262: the capture of an OPL3 (its registers 100h-1FFh are the second
// set); dual: of two (registers 200h-3FFh are the second chip's).
void vgm_stream_start(VgmStream& stream, bool ymf262 = false, bool dual = false);
// The times given are the program clock's; the body's sample 0 is the
// output's origin (clock_output_origin_ms), as the render's is.
// A register write of the chip at the clock's time.
void vgm_stream_write(VgmStream& stream, uint16_t reg, uint8_t value, uint64_t time_ms);
// The loop starts at the clock's time: before the writes of that stamp,
// when some have come.
void vgm_stream_mark_loop(VgmStream& stream, uint64_t time_ms);
// A looping song (General MIDI) whose loop would go on (the run named no
// count) is captured once through its loop: the writes from the loop's
// start to its first end, the releases at the seam included (the pass
// that meets the end mark plays none of the song after it before the
// jump); the loop's start marked at its first write. One played a named
// count (--loop) is captured as it played, every pass and the tail, with
// no loop to repeat.
// False: the write comes after that one pass and is left out.
bool vgm_stream_write_looping(VgmStream& stream, const SongLoopState& loop, uint16_t reg, uint8_t value,
                              uint64_t time_ms);
// Where a complete capture ends: where a loop that would go on first ended,
// once a pass was made; else at end_samples, with no loop to repeat.
uint64_t vgm_stream_capture_end(VgmStream& stream, const SongLoopState& loop, uint64_t end_samples);
// A text meta event: type 03h track name, 02h copyright.
void vgm_stream_meta_text(VgmStream& stream, uint8_t type, const std::string& text);
// The body waited out to end_samples, the end command and the tag pending;
// the header, to lay at byte 0, in header.
void vgm_stream_finish(VgmStream& stream, uint64_t end_samples, uint8_t (&header)[vgm_header_bytes]);

// The header of a file of file_bytes whose GD3 tag starts at gd3_at and
// whose body lasts end_samples; loop_samples not 0: the body from loop_at
// repeats, loop_samples long. ymf262: the chip's clock is the YMF262's (at
// 5Ch), else the YM3812's (at 50h); dual: with the dual-chip bit.
void vgm_header(uint8_t (&header)[vgm_header_bytes], uint64_t file_bytes, uint64_t gd3_at,
                uint64_t end_samples, uint64_t loop_at = 0, uint64_t loop_samples = 0, bool ymf262 = false,
                bool dual = false);
