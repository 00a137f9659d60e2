/*
 * Supplies the instruments in force, either the bank the run was handed or a default built from
 * the tables on first use, and works out the note and velocity an instrument really plays. Lookups
 * go through gm_bank(), which reads the shared pointer at each call, so a changed bank counts from
 * the next lookup.
 */
#include "machine/drivers/gm_bank.h"

#include "machine/drivers/fm_gm_drums.h"
#include "machine/drivers/gm_default_bank.h"

namespace {

// Fields not set here keep GmInstrument's defaults: one voice, two operators, no offsets.
GmBank make_default_bank() {
    GmBank bank;
    for (size_t i = 0; i < fm_melodic_count; ++i) {
        bank.melodic[i].voices[0].patch = gm_default_melodic[i];
        bank.melodic[i].writes_waveforms = true;
    }
    for (size_t i = 0; i < fm_percussion_count; ++i) {
        const FmPercussionPatch& drum = gm_default_percussion[i];
        GmInstrument& instrument = bank.percussion[i];
        instrument.voices[0].patch = drum.patch;
        instrument.writes_waveforms = true;
        instrument.fixed_pitch = true;
        instrument.fixed_note = fm_drum_pitch(drum);
        instrument.drum_place = fm_drum_place(drum);
        instrument.drum_group = fm_drum_group(drum);
    }
    return bank;
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

} // namespace

const GmBank& gm_default_bank() {
    static const GmBank bank = make_default_bank();
    return bank;
}

const GmBank& gm_bank() { return gm_bank_state.bank != nullptr ? *gm_bank_state.bank : gm_default_bank(); }

const GmInstrument* gm_bank_drum(uint16_t note) {
    if (note < fm_first_drum_note || note > fm_last_drum_note)
        return nullptr;
    // Note 35 is entry 0 and note 81 entry 46.
    return &gm_bank().percussion[note - fm_first_drum_note];
}

uint8_t gm_bank_voice_note(const GmInstrument& instrument, uint8_t voice, uint8_t key) {
    int note = instrument.fixed_pitch ? instrument.fixed_note : key;
    // The sum is made as an int, so key 5 with offset -12 gives -7 and is held at 0 instead of
    // wrapping.
    return static_cast<uint8_t>(clamp(note + instrument.voices[voice & 1].note_offset, 0, 127));
}

bool gm_bank_four_operator(const GmBank& bank) {
    for (const GmInstrument& instrument : bank.melodic)
        if (instrument.four_operator)
            return true;
    for (const GmInstrument& instrument : bank.percussion)
        if (instrument.four_operator)
            return true;
    return false;
}

uint8_t gm_bank_velocity(const GmInstrument& instrument, uint16_t velocity) {
    // The floor is 1 because 0 means silence to the loudness curve. An incoming 0 is raised too,
    // so a caller that takes velocity 0 as a note-off must test for it first.
    return static_cast<uint8_t>(clamp(static_cast<int>(velocity) + instrument.velocity_offset, 1, 127));
}
