// The bank the General MIDI FM driver plays from: 128 melodic instruments
// and the drums of notes 35-81, each with its voice(s) and what General MIDI
// playback makes of a bank file's fields. The default bank is the General
// MIDI driver's own (gm_default_bank); a front-end may hand the run another one, read
// from a file (SongRun::gm_bank). The machine never opens a bank file.
#pragma once

#include <cstdint>

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"

struct GmBankVoice {
    FmPatch patch;
    int8_t note_offset = 0; // semitones added to the note it plays
};

struct GmInstrument {
    GmBankVoice voices[2];
    // 2: the file gives a second voice to sound with the first: a voice of
    // its own (a double voice), or with four_operator the second pair of
    // one 4-op voice (pitched by the first pair's note offset).
    uint8_t voice_count = 1;
    bool four_operator = false;
    bool fixed_pitch = false;        // plays at fixed_note whatever the key
    uint8_t fixed_note = 0;
    int16_t second_voice_cents = 0;  // a double voice's second voice's detune
    int8_t velocity_offset = 0;      // added to the note's velocity (within 1-127)
    uint8_t drum_place = 0;          // drums: FmDrumPlace (fm_gm_drums.h)
    uint8_t drum_group = 0;          // drums: FmDrumGroup, a strike cuts the group's others
    // Every instrument of the default bank and of a bank file writes its
    // waveforms (E0h/E3h): the voice keeps no other instrument's.
    bool writes_waveforms = false;
};

struct GmBank {
    GmInstrument melodic[fm_melodic_count];
    GmInstrument percussion[fm_percussion_count]; // notes 35-81
    // BDh's depths of the chip's tremolo and vibrato: the default bank was
    // tuned with the deep vibrato and the shallow tremolo.
    uint8_t depths = opl_rhythm_vibrato_depth;
};

// The General MIDI driver's own bank, tuned for General MIDI songs.
const GmBank& gm_default_bank();

// The run's bank (null: the default), a member of the machine.
struct GmBankState {
    const GmBank* bank = nullptr;
};
extern GmBankState& gm_bank_state;

const GmBank& gm_bank();
// The drum of a note, or null outside 35-81.
const GmInstrument* gm_bank_drum(uint16_t note);
// The note an instrument's voice sounds for a key: its fixed note or the
// key, moved by the voice's offset, kept within 0-127.
uint8_t gm_bank_voice_note(const GmInstrument& instrument, uint8_t voice, uint8_t key);
// Whether any of the bank's instruments is one of four operators.
bool gm_bank_four_operator(const GmBank& bank);
// A note's velocity moved by the instrument's offset, kept within 1-127.
uint8_t gm_bank_velocity(const GmInstrument& instrument, uint16_t velocity);
