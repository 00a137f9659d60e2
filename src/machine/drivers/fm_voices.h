// FM driver, voices: programming a voice from the banks, and the note
// operations of the output device (six melodic voices, oldest allocation
// taken over first; channel 9 on the rhythm section).
#pragma once

#include <cstdint>

extern const uint16_t fm_fnumber[12];
extern const uint8_t rhythm_voice[5];
extern const uint8_t rhythm_bit[5];

// The level byte b at loudness L: key-scale bits kept, attenuation scaled.
uint8_t fm_scaled_level(uint8_t level, uint16_t loudness);
void fm_program_voice(bool percussion, uint16_t voice, uint16_t program, uint16_t loudness);

// Channel 9 while its program is 0-4: the note plays a rhythm instrument
// (chosen by the program, not the note).
bool fm_rhythm_note(uint16_t channel);

void fm_note_on(uint16_t channel, uint16_t note, uint16_t velocity);
void fm_note_off(uint16_t channel, uint16_t note, uint16_t velocity);
void fm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure);
