// The General MIDI FM driver's voices: which voice a note takes, and a
// voice's release and cut. Nine melodic voices on an OPL2, 18 on an OPL3
// (9-17 its second register set); the rhythm section (fm_gm_rhythm), while
// it holds voices 6-8, leaves six or 15. The drums keep the rhythm section
// on an OPL3 too, so they sound as on the OPL2.
#pragma once

#include <cstdint>

constexpr uint8_t fm_gm_free = 0xFF; // FmGmVoice::channel: no note
constexpr uint8_t fm_gm_voices = 18;     // an OPL3's
constexpr uint8_t fm_gm_opl2_voices = 9;
// 80h once keyed off: the release at its fastest (the sustain level no longer counts)
constexpr uint8_t fm_gm_fast_release = 0xFF;

struct FmGmVoice {
    uint8_t channel = fm_gm_free;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t program = 0;   // read at the note-on
    uint8_t drum = 0;      // channel 10: the percussion entry + 1 (0: a melodic note)
    bool keyed = false;    // key on at the chip
    int32_t stamp = 0;     // when the note started, or was keyed off
    uint16_t block = 0;    // as last written, for the key-off
    uint16_t fnumber = 0;
    uint8_t carrier_base = 0;   // the patch's attenuation fields, before loudness
    uint8_t modulator_base = 0;
    bool additive = false;      // connection 1: both operators follow loudness
};

// 9 or 18, as the card is an OPL2 or an OPL3.
uint16_t fm_gm_voice_count();
// A voice the chip has, and not the rhythm section's.
bool fm_gm_melodic_voice(uint16_t voice);
// The voice a note takes: its own if the note sounds (or rings) there
// already, else a voice keyed off at the chip (the longest ago), else one
// the pedal holds, else the oldest note's. A drum rings keyed on, aged from
// its strike. With no voice keyed off and the rhythm section quiet, the
// section's voices come back first.
uint16_t fm_gm_choose_voice(uint16_t channel, uint16_t note, uint8_t drum);
// A new note on the voice: keyed, the newest.
void fm_gm_voice_started(uint16_t voice);
// Key off with the pitch last written.
void fm_gm_key_off(uint16_t voice);
// Key off: the note rings out at its own release.
void fm_gm_release(uint16_t voice);
// Key off at the fastest release, the voice free.
void fm_gm_cut(uint16_t voice);
// Keyed, its key up, held by its channel's pedal.
bool fm_gm_pedal_holds(const FmGmVoice& voice);
