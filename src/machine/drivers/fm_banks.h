// The FM driver's instrument data: 128 melodic patches (one per General
// MIDI program), 47 percussion patches, and the rhythm operators that the
// voice programming never writes, loaded once by the reset.
#pragma once

#include <cstddef>
#include <cstdint>

// One two-operator voice. Fields named after the register each loads;
// operator 1 is the modulator, operator 2 the carrier.
struct FmPatch {
    uint8_t modulator_characteristic;  // 20h: AM VIB EG KSR MULT
    uint8_t carrier_characteristic;    // 23h
    uint8_t modulator_level;           // 40h: KSL(7-6) attenuation(5-0)
    uint8_t carrier_level;             // 43h
    uint8_t modulator_attack_decay;    // 60h
    uint8_t carrier_attack_decay;      // 63h
    uint8_t modulator_sustain_release; // 80h
    uint8_t carrier_sustain_release;   // 83h
    uint8_t modulator_waveform;        // E0h: never written
    uint8_t carrier_waveform;          // E3h: never written
    uint8_t feedback_connection;       // C0h: feedback(3-1) connection(0)
};

struct FmPercussionPatch {
    FmPatch patch;
    uint8_t extra[3]; // General MIDI only: where the drum sounds, its pitch, its group (fm_gm_drums.h)
};

struct OplRegisterValue {
    uint8_t reg;
    uint8_t value;
};

constexpr size_t fm_melodic_count = 128;
constexpr size_t fm_percussion_count = 47;

extern const FmPatch fm_melodic_bank[fm_melodic_count];
extern const FmPercussionPatch fm_percussion_bank[fm_percussion_count];

// Written by the reset after 01h := 20h, before BDh := 20h: the bass drum's
// carrier and modulator level, the snare and the cymbal operators.
extern const OplRegisterValue fm_rhythm_operators[];
extern const size_t fm_rhythm_operator_count;
