// The General MIDI FM driver's rhythm section: the chip's five rhythm
// instruments on voices 6-8, taken when a drum needs one and given back to
// the melodic notes once the section has been quiet for a while.
#pragma once

#include <cstdint>

#include "machine/drivers/gm_bank.h"

constexpr uint8_t fm_gm_rhythm_instruments = 5; // bass drum, snare, tom-tom, cymbal, hi-hat

// A rhythm instrument of the chip, and the drum note that struck it last.
struct FmGmRhythm {
    uint8_t note = 0;
    bool keyed = false;
    uint64_t struck_ms = 0;
};

// BDh: the deep vibrato, the shallow tremolo, the rhythm mode and its keyed drums.
void fm_gm_write_rhythm_register();
// No strike for longer than any rhythm instrument rings.
bool fm_gm_rhythm_quiet();
void fm_gm_leave_rhythm_mode();
// A drum whose place is a rhythm instrument, struck at its velocity; the
// rhythm section is taken first when it is not.
void fm_gm_strike(const GmInstrument& drum, uint16_t note, uint16_t velocity);
// Voices 6-8 to channel 10's side, their feedback and connection kept.
void fm_gm_rhythm_pan();
// Every rhythm instrument keyed off at its fastest release.
void fm_gm_rhythm_sound_off();
