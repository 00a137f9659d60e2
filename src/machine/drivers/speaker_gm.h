// PC speaker driver for General MIDI: the song as written for a General
// MIDI synthesizer, on the one tone of the speaker (the driver as written's
// port access). The latest sounding note sounds (its key down, or held by
// the pedal): when it ends, the one before it sounds again. The drum channel
// is silent; bends follow RPN 0 (gm_channel).
#pragma once

#include <cstdint>

#include "machine/drivers/gm_channel.h"

constexpr int speaker_gm_most_held = 64; // held notes remembered; the oldest give way

struct SpeakerGmHeld {
    uint8_t channel = 0;
    uint8_t note = 0;
};

struct SpeakerGmState {
    SpeakerGmHeld held[speaker_gm_most_held]; // oldest first
    int held_count = 0;
    GmChannel channels[gm_channel_count];
    uint32_t sounding_divisor = 0; // 0: the speaker is off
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
// The GM, GS and XG reset messages: every channel's controllers at their
// power-on values (gm_channel_reset).
void speaker_gm_general_midi_reset();
// The timer divisor that sounds this note of this channel at General MIDI
// pitch, bent; 0 when the speaker cannot sound it.
uint32_t speaker_gm_divisor(uint16_t channel, uint16_t note);
