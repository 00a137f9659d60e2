// PC speaker driver for General MIDI: the song as written for a General
// MIDI synthesizer, on the one tone of the speaker (the driver as written's
// port access). The latest held note sounds: when it ends, the one held
// before it sounds again. The drum channel is silent; bends follow RPN 0.
#pragma once

#include <cstdint>

constexpr int speaker_gm_most_held = 64; // held notes remembered; the oldest give way

struct SpeakerGmHeld {
    uint8_t channel = 0;
    uint8_t note = 0;
};

struct SpeakerGmChannel {
    uint16_t bend = 8192;            // 0-16383, centre 8192
    uint16_t bend_range_cents = 200; // RPN 0
    uint8_t rpn_msb = 127, rpn_lsb = 127; // the parameter data entry sets; 127/127: none
};

struct SpeakerGmState {
    SpeakerGmHeld held[speaker_gm_most_held]; // oldest first
    int held_count = 0;
    SpeakerGmChannel channels[16];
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
// The timer divisor that sounds this note of this channel at General MIDI
// pitch, bent; 0 when the speaker cannot sound it.
uint32_t speaker_gm_divisor(uint16_t channel, uint16_t note);
