// The General MIDI FM driver's voices: which voice a note takes, and a
// voice's release and cut. Nine melodic voices on an OPL2, 18 on an OPL3
// (9-17 its second register set), 36 on two (18-35 the second chip's), one
// pool; the rhythm section (fm_gm_rhythm), while it holds voices 6-8 of the
// first chip, leaves six, 15 or 33. The drums keep the rhythm section on an
// OPL3 too, so they sound as on the OPL2.
//
// A note takes one voice, or two: a double-voice instrument's second voice
// (its own 2-op voice), or a 4-op instrument's pair on an OPL3 (voices 0-2
// with 3-5 and 9-11 with 12-14 of each chip, its 104h's bits 0-5 making
// each one voice of four operators).
#pragma once

#include <cstdint>

constexpr uint8_t fm_gm_free = 0xFF; // FmGmVoice::channel: no note
constexpr uint8_t fm_gm_voices = 36;     // two OPL3s'
constexpr uint8_t fm_gm_chips = 2;
constexpr uint8_t fm_gm_opl2_voices = 9;
constexpr uint16_t fm_gm_pair_distance = 3; // a 4-op pair's second voice, 3 above its first
// 80h once keyed off: the release at its fastest (the sustain level no longer counts)
constexpr uint8_t fm_gm_fast_release = 0xFF;

enum FmGmPart : uint8_t {
    fm_gm_first_voice = 0,  // a note's voice, or the first of its two
    fm_gm_second_voice = 1, // a double voice's second, keyed on its own
    fm_gm_pair_half = 2,    // a 4-op pair's second voice: keyed and pitched by the first
};

struct FmGmVoice {
    uint8_t channel = fm_gm_free;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t program = 0;   // read at the note-on
    uint8_t drum = 0;      // channel 10: the percussion entry + 1 (0: a melodic note)
    uint8_t part = fm_gm_first_voice;
    bool keyed = false;    // key on at the chip
    int32_t stamp = 0;     // when the note started, or was keyed off
    uint64_t started_ms = 0;
    uint16_t block = 0;    // as last written, for the key-off
    uint16_t fnumber = 0;
    uint8_t carrier_base = 0;   // the patch's attenuation fields, before loudness
    uint8_t modulator_base = 0;
    bool carrier_sounds = true;    // heard, so it follows loudness; else it modulates
    bool modulator_sounds = false;
};

// 9, 18 or 36, as the card is an OPL2, an OPL3 or two.
uint16_t fm_gm_voice_count();
// A voice the chip has, and not the rhythm section's.
bool fm_gm_melodic_voice(uint16_t voice);
// The voice a note takes: its own if the note sounds (or rings) there
// already, else a voice keyed off at the chip (the longest ago; with a bank
// of 4-op instruments on an OPL3 one in no pair first), else
// another note's second voice, else a drum's struck 100 ms ago or more
// (for a drum, any drum's), else the held note likeliest to sound longest (held longest plus its
// channel's usual length). A drum rings keyed on, aged from its strike. With no voice keyed off and the rhythm section
// quiet, the section's voices come back first. The voice is free when it
// returns (fm_gm_take).
uint16_t fm_gm_choose_voice(uint16_t channel, uint16_t note, uint8_t drum);
// A double voice's second: the note's own, else a voice keyed off at the
// chip (the longest ago); -1 when every other voice is keyed, so a second
// voice never cuts a note. Free when it returns.
int fm_gm_choose_second(uint16_t channel, uint16_t note, uint8_t drum);
// A 4-op note's pair on an OPL3: the first voice of the note's own pair, or
// of a pair both keyed off at the chip (the longest ago); -1 when none is.
// Both voices free, their pair joined (104h), when it returns.
int fm_gm_choose_pair(uint16_t channel, uint16_t note, uint8_t drum);
// Makes a voice ready for a new note: keyed off, and a 4-op pair it is in
// cut and parted into two voices again.
void fm_gm_take(uint16_t voice);
// A new note on the voice: keyed, the newest.
void fm_gm_voice_started(uint16_t voice);
// Key off with the pitch last written (a pair's second voice has no key).
void fm_gm_key_off(uint16_t voice);
// Key off: the note rings out at its own release.
void fm_gm_release(uint16_t voice);
// Key off at the fastest release, the voice free.
void fm_gm_cut(uint16_t voice);
