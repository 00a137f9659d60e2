// The FM chip's pitch and loudness for General MIDI, in integers, so every
// build (the terminal's, the web page's) writes the same registers.
#pragma once

#include <cstdint>

struct GmChannel;

// The chip's F-number and block for a pitch (in 1/8192 cents above A4, as
// gm_note_fine_cents gives): the highest-precision F-number below 1024,
// rounded to the nearest.
struct FmGmPitch {
    uint16_t block;
    uint16_t fnumber;
};
FmGmPitch fm_gm_pitch(int32_t fine_cents);

// Attenuation in the chip's 0.75 dB steps for a note's velocity and its
// channel's volume and expression, each on the curve 40 log10(value / 127)
// dB, added and rounded once (any of them 0: the most).
uint8_t fm_gm_loudness_steps(uint16_t velocity, const GmChannel& channel);
// A level byte (40h) with `steps` more attenuation, its key-scale bits kept.
uint8_t fm_gm_attenuated(uint8_t level, uint8_t steps);
