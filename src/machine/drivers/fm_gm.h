// FM driver for General MIDI: the song as written for a General MIDI
// synthesizer, on the same chip as the driver as written (fm_chip's access,
// detection and reset).
//
// Nine melodic voices while no rhythm instrument of the chip sounds; once a
// drum needs one, voices 6-8 become the rhythm section and six stay
// melodic, until the rhythm section has been quiet for a while. Pitch is
// General MIDI's (A4 = 440 Hz), loudness follows velocity, volume and
// expression on 40 log10 curves, and the channel's sustain, modulation and
// bend (with its RPN 0 range) act on its sounding voices.
#pragma once

#include <cstdint>

constexpr uint8_t fm_gm_free = 0xFF;  // FmGmVoice::channel: no note
constexpr uint8_t fm_gm_voices = 9;
constexpr uint8_t fm_gm_rhythm_instruments = 5; // bass drum, snare, tom-tom, cymbal, hi-hat

struct FmGmVoice {
    uint8_t channel = fm_gm_free;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t program = 0;   // read at the note-on
    uint8_t drum = 0;      // channel 9: the percussion entry + 1 (0: a melodic note)
    bool keyed = false;    // key on at the chip
    bool held = false;     // released while the sustain pedal was down
    int32_t stamp = 0;     // when the note started, or was released
    uint16_t block = 0;    // as last written, for the key-off
    uint16_t fnumber = 0;
    uint8_t carrier_base = 0;   // the patch's attenuation fields, before loudness
    uint8_t modulator_base = 0;
    bool additive = false;      // connection 1: both operators follow loudness
};

struct FmGmChannel {
    uint8_t volume = 100;       // CC 7
    uint8_t expression = 127;   // CC 11
    uint8_t modulation = 0;     // CC 1
    bool sustain = false;       // CC 64
    uint16_t bend = 8192;       // 0-16383
    uint8_t rpn_msb = 127;      // CC 101 / 100; 127/127: none selected
    uint8_t rpn_lsb = 127;
    uint8_t bend_semitones = 2; // RPN 0
    uint8_t bend_cents = 0;
};

// A rhythm instrument of the chip, and the drum note that struck it last.
struct FmGmRhythm {
    uint8_t note = 0;
    bool keyed = false;
    uint64_t struck_ms = 0;
};

struct FmGmState {
    FmGmVoice voices[fm_gm_voices];
    FmGmChannel channels[16];
    FmGmRhythm rhythm[fm_gm_rhythm_instruments];
    bool rhythm_mode = false;
    int32_t stamp = 0;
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

// The chip's F-number and block for a pitch in semitones (60 is middle C,
// fractions allowed): the highest-precision F-number below 1024.
struct FmGmPitch {
    uint16_t block;
    uint16_t fnumber;
};
FmGmPitch fm_gm_pitch(double semitones);
// Attenuation in the chip's 0.75 dB steps for a 0-127 value on the curve
// 40 log10(value / 127) dB (0 gives the most).
uint8_t fm_gm_attenuation_steps(uint16_t value);
