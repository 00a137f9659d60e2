// FM driver for General MIDI: the song as written for a General MIDI
// synthesizer, on the same chip as the driver as written (fm_chip's access,
// detection and reset). This is the chip programming: a note's patch,
// loudness and pitch, and what a channel's change (gm_channel) does to its
// sounding voices; which voice a note takes is fm_gm_voices', the drums on
// the chip's rhythm instruments fm_gm_rhythm's, pitch and loudness in
// integers fm_gm_tone's.
//
// Pitch is General MIDI's (A4 = 440 Hz), loudness follows velocity, volume
// and expression on 40 log10 curves, and the channel's sustain, modulation
// and bend (with its RPN 0 range) act on its sounding voices.
#pragma once

#include <cstdint>

#include "machine/drivers/fm_gm_rhythm.h"
#include "machine/drivers/fm_gm_voices.h"
#include "machine/drivers/gm_channel.h"

struct FmGmState {
    FmGmVoice voices[fm_gm_voices];
    GmChannel channels[gm_channel_count];
    FmGmRhythm rhythm[fm_gm_rhythm_instruments];
    bool rhythm_mode = false;
    uint8_t four_op_pairs[fm_gm_chips] = {}; // each chip's 104h as written
    bool keep_pairs = false; // the bank has 4-op instruments and the card pairs for them
    // Each channel's notes' usual length, key down to key up (the pedal's
    // lift), in ms: 0 until one ends. fm_gm_voices' steal order reads it.
    uint32_t held_ms[gm_channel_count] = {};
    int32_t stamp = 0;
    // C0h's feedback and connection bits per voice as last written, so that a
    // pan can move a voice's outputs and keep them
    uint8_t connections[fm_gm_voices] = {};
};
extern FmGmState& fm_gm; // a member of the machine

void fm_gm_reset();
// C0h's output bits: both (centre) on an OPL3, none on an OPL2.
uint8_t fm_gm_outputs();
// A channel's: left, both or right as its pan lies (gm_pan_side) on an OPL3, none on an OPL2.
uint8_t fm_gm_channel_outputs(uint16_t channel);
// C0h of a voice: its feedback and connection (kept for a later pan) with
// the outputs of the channel that plays it.
void fm_gm_write_connection(uint16_t voice, uint16_t channel, uint8_t feedback_connection);
void fm_gm_silence();
void fm_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity);
void fm_gm_note_off(uint16_t channel, uint16_t note, uint16_t velocity);
void fm_gm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure);
void fm_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value);
void fm_gm_channel_pressure(uint16_t channel, uint16_t pressure, uint16_t unused);
void fm_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t unused);
// The GM, GS and XG reset messages: every channel's controllers at their
// power-on values (gm_channel_reset), heard on the sounding voices.
void fm_gm_general_midi_reset();
