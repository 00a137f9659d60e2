// FM driver for General MIDI: the song as written for a General MIDI
// synthesizer, on the same chip as the driver as written (fm_chip's access,
// detection and reset).
#pragma once

#include <cstdint>

struct FmGmState {
};
extern FmGmState& fm_gm; // a member of the machine

void fm_gm_reset();
void fm_gm_silence();
void fm_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity);
void fm_gm_note_off(uint16_t channel, uint16_t note, uint16_t velocity);
void fm_gm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure);
void fm_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value);
void fm_gm_channel_pressure(uint16_t channel, uint16_t pressure, uint16_t unused);
void fm_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t unused);
