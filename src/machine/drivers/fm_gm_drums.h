// General MIDI drums on the FM chip: what the extra bytes of a percussion
// bank entry (gm_default_percussion[note - 35], laid out as the driver as
// written's fm_percussion_bank) say to the General MIDI driver.
//   extra[0]  where it sounds: a melodic voice or one rhythm instrument
//   extra[1]  the note whose pitch it is played at (its voice's F-number)
//   extra[2]  its exclusive group: a strike cuts the group's other notes
// A rhythm instrument of one operator (snare, tom-tom, cymbal, hi-hat)
// takes that operator's registers from the patch's carrier fields; the bass
// drum and a melodic drum use the whole patch.
#pragma once

#include <cstdint>

#include "machine/drivers/fm_banks.h"

enum FmDrumPlace : uint8_t {
    fm_drum_melodic = 0,
    fm_drum_bass = 1,
    fm_drum_snare = 2,
    fm_drum_tom = 3,
    fm_drum_cymbal = 4,
    fm_drum_hi_hat = 5,
};

enum FmDrumGroup : uint8_t {
    fm_drum_no_group = 0,
    fm_drum_hi_hats = 1, // 42, 44, 46
    fm_drum_whistles = 2, // 71, 72
    fm_drum_guiros = 3,   // 73, 74
    fm_drum_cuicas = 4,   // 78, 79
    fm_drum_triangles = 5, // 80, 81
};

constexpr uint16_t fm_first_drum_note = 35;
constexpr uint16_t fm_last_drum_note = fm_first_drum_note + fm_percussion_count - 1; // 81

// The entry for a drum note, or null outside 35-81.
inline const FmPercussionPatch *fm_drum_entry(uint16_t note) {
    if (note < fm_first_drum_note || note > fm_last_drum_note)
        return nullptr;
    return &fm_percussion_bank[note - fm_first_drum_note];
}
inline FmDrumPlace fm_drum_place(const FmPercussionPatch &drum) { return FmDrumPlace(drum.extra[0]); }
inline uint8_t fm_drum_pitch(const FmPercussionPatch &drum) { return drum.extra[1]; }
inline uint8_t fm_drum_group(const FmPercussionPatch &drum) { return drum.extra[2]; }
