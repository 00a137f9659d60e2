// PC speaker driver for General MIDI: the song as written for a General
// MIDI synthesizer, on the one tone of the speaker (the driver as written's
// port access).
#pragma once

#include <cstdint>

struct SpeakerGmState {
};
extern SpeakerGmState& speaker_gm; // a member of the machine

void speaker_gm_reset();
void speaker_gm_silence();
void speaker_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity);
void speaker_gm_note_off(uint16_t channel, uint16_t note, uint16_t velocity);
void speaker_gm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure);
void speaker_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value);
void speaker_gm_channel_pressure(uint16_t channel, uint16_t pressure, uint16_t unused);
void speaker_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t unused);
