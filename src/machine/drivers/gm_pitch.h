// General MIDI pitch: A4 (note 69) is 440 Hz, twelve equal semitones to the
// octave, a bend of the channel's range. In integers, so every build (the
// terminal's, the web page's) gives the same pitch to the last bit.
#pragma once

#include <cstdint>

constexpr uint16_t gm_bend_centre = 8192;
constexpr uint16_t gm_default_bend_range_cents = 200; // RPN 0 before a song sets it

// gm_note_fine_cents: 1/8192 cent, so a bend over a whole number of cents is exact
constexpr int gm_cent_fraction_bits = 13;

// Cents above A4 of a note bent by `bend` (0-16383) over `range_cents`,
// rounded down to a cent; the same in 1/8192 cent.
int32_t gm_note_cents(uint16_t note, uint16_t bend, uint16_t range_cents);
int32_t gm_note_fine_cents(uint16_t note, uint16_t bend, uint16_t range_cents);
// The frequency at that many cents (1/8192 cents) from A4, in Hz as a 32.32
// fixed-point number; 0 when it is out of the range anything plays (below
// 1 Hz, above 100 kHz).
uint64_t gm_frequency_q32(int32_t cents);
uint64_t gm_frequency_fine_q32(int32_t fine_cents);
