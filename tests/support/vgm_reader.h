// A reader of the captures' VGM files, our own: the header's lengths and
// loop, the body's register writes at their waits, played back into the
// chip core as a VGM player would play the body once through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VgmWrite {
    std::size_t at_byte; // where the command starts in the file
    uint64_t at_samples;
    uint16_t reg; // 100h-1FFh: a YMF262's second set (5Fh); 200h-3FFh the second chip's (AEh, AFh)
    uint8_t value;
};

struct VgmFile {
    uint64_t total_samples = 0; // the header's
    uint32_t ym3812_hz = 0, ymf262_hz = 0; // the header's chip clocks (0: no such chip)
    bool dual_ymf262 = false;              // the YMF262 clock's dual-chip bit (taken off ymf262_hz)
    std::size_t loop_at = 0;    // the file's byte the loop goes back to; 0: no loop
    uint64_t loop_samples = 0;
    std::vector<VgmWrite> writes;
    uint64_t samples = 0; // all the body's waits
    bool ended = false;   // met 66h
    std::string unknown;  // the first command the reader does not know
};

uint32_t vgm_u32_at(const std::string& file, std::size_t at);
// 5A (or 5E, 5F, AE, AF) reg value, the waits and 66h; anything else stops the reading.
VgmFile read_vgm(const std::string& file);
// The writes played into the chip core at their waits, total frames of it
// at the mixer's level, as 16 bits; channels 2: both outputs, interleaved.
std::vector<int16_t> vgm_replay(const std::vector<VgmWrite>& writes, uint64_t total, float level, int channels = 1);
// The writes that start a note (a channel's key-on bit set from clear, in
// any set of either chip), in order.
std::vector<VgmWrite> vgm_key_ons(const std::vector<VgmWrite>& writes);
