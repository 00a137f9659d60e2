/*
 * Plays percussion on the chip's five rhythm instruments, which occupy voices 6-8 of the first
 * register set. The first strike takes those voices from melodic notes and turns rhythm mode on;
 * each strike then loads operators, pitch and finally the key bit. The mode flag and the keyed
 * flags in fm_gm are the source for BDh, so code here changes them first and then has the register
 * rebuilt from them.
 */
#include "machine/drivers/fm_gm_rhythm.h"

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/fm_gm_drums.h"
#include "machine/drivers/fm_gm_tone.h"
#include "machine/drivers/fm_gm_voices.h"
#include "machine/drivers/gm_pitch.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"

namespace {

constexpr uint16_t first_rhythm_voice = 6;
constexpr uint16_t bass_drum_voice = 6, snare_hat_voice = 7, tom_cymbal_voice = 8;
// Longer than any rhythm instrument rings: a melodic note may take the
// rhythm section's voices back only after this long without a drum on it.
constexpr uint64_t rhythm_quiet_ms = 3000;

// Indexed by drum place minus 1, the same order as rhythm_layout and fm_gm.rhythm; the three must
// stay in step.
constexpr uint8_t rhythm_bits[fm_gm_rhythm_instruments] = {
    opl_rhythm_bass_drum, opl_rhythm_snare, opl_rhythm_tom_tom, opl_rhythm_top_cymbal, opl_rhythm_hi_hat};

struct RhythmOperators {
    uint16_t voice;       // the voice whose F-number sets its pitch
    uint8_t operators[2]; // its operator offsets; the carrier's patch fields load the last
    uint8_t count;
};

// bass drum, snare, tom-tom, cymbal, hi-hat: the chip's fixed layout
const RhythmOperators rhythm_layout[fm_gm_rhythm_instruments] = {
    {bass_drum_voice, {opl_modulator_offset(6), opl_carrier_offset(6)}, 2},
    {snare_hat_voice, {opl_carrier_offset(7), 0}, 1},
    {tom_cymbal_voice, {opl_modulator_offset(8), 0}, 1},
    {tom_cymbal_voice, {opl_carrier_offset(8), 0}, 1},
    {snare_hat_voice, {opl_modulator_offset(7), 0}, 1},
};

void enter_rhythm_mode() {
    for (uint16_t voice = first_rhythm_voice; voice <= tom_cymbal_voice; ++voice) {
        if (fm_gm.voices[voice].channel != fm_gm_free)
            fm_gm_cut(voice);
        // One-operator strikes never write C0h, so voices 7 and 8 get the drum channel's outputs
        // here, and a melodic patch's feedback is cleared.
        fm_gm_write_connection(voice, gm_drum_channel, 0);
    }
    fm_gm.rhythm_mode = true;
    fm_gm_write_rhythm_register();
}

void load_rhythm_operator(uint8_t offset, const FmPatch& p, bool carrier, uint8_t steps) {
    opl_write_character(offset, carrier ? p.carrier_characteristic : p.modulator_characteristic);
    opl_write_attack_decay(offset, carrier ? p.carrier_attack_decay : p.modulator_attack_decay);
    opl_write_sustain_release(offset, carrier ? p.carrier_sustain_release : p.modulator_sustain_release);
    opl_write_level(offset, fm_gm_attenuated(carrier ? p.carrier_level : p.modulator_level, steps));
}

} // namespace

// CC 1 turns each voice's VIB bit on; the depths are the bank's.
void fm_gm_write_rhythm_register() {
    // Mode, keys and depths share one register, so each write carries all three: with depths 0,
    // bass drum and hi-hat keyed give 20h + 10h + 01h = 31h.
    uint8_t value = gm_bank().depths;
    if (fm_gm.rhythm_mode) {
        value |= opl_rhythm_mode;
        for (uint16_t i = 0; i < fm_gm_rhythm_instruments; ++i)
            if (fm_gm.rhythm[i].keyed)
                value |= rhythm_bits[i];
    }
    opl_write(opl_rhythm_register, value);
}

// Measures from the latest strike of any instrument: after strikes at 5000 and 7000 ms it turns
// true at 10000.
bool fm_gm_rhythm_quiet() {
    uint64_t last = 0;
    for (const FmGmRhythm& r : fm_gm.rhythm)
        last = r.struck_ms > last ? r.struck_ms : last;
    return clock_now_ms() - last >= rhythm_quiet_ms;
}

// The keyed flags are cleared too, or the next entry into rhythm mode would key old drums again.
void fm_gm_leave_rhythm_mode() {
    for (FmGmRhythm& r : fm_gm.rhythm)
        r.keyed = false;
    fm_gm.rhythm_mode = false;
    fm_gm_write_rhythm_register();
}

void fm_gm_strike(const GmInstrument& drum, uint16_t note, uint16_t velocity) {
    if (!fm_gm.rhythm_mode)
        enter_rhythm_mode();
    // Places 1-5 become 0-4; a melodic drum's place 0 would wrap to 65535, so callers must sort
    // those out beforehand.
    uint16_t instrument = drum.drum_place - fm_drum_bass;
    const RhythmOperators& layout = rhythm_layout[instrument];
    const FmPatch& p = drum.voices[0].patch;
    uint8_t steps = fm_gm_loudness_steps(velocity, fm_gm.channels[gm_drum_channel]);
    // A modulator that drives the carrier shapes the tone rather than the loudness, so it then
    // gets 0 steps.
    bool additive = (p.feedback_connection & opl_connection_both_sound) != 0;
    FmGmRhythm& r = fm_gm.rhythm[instrument];
    if (r.keyed) { // a new strike needs the key to go off first
        r.keyed = false;
        fm_gm_write_rhythm_register();
    }
    if (layout.count == 2) {
        load_rhythm_operator(layout.operators[0], p, false, additive ? steps : 0);
        load_rhythm_operator(layout.operators[1], p, true, steps);
        fm_gm_write_connection(layout.voice, gm_drum_channel, p.feedback_connection);
    } else {
        load_rhythm_operator(layout.operators[0], p, true, steps);
    }
    FmGmPitch pitch = fm_gm_pitch(gm_note_fine_cents(gm_bank_voice_note(drum, 0, static_cast<uint8_t>(note)), gm_bend_centre, 0));
    opl_write_frequency_low(layout.voice, pitch.fnumber);
    // The voice's own key bit stays off because BDh keys the instrument. Snare and hi-hat share
    // voice 7's pitch, tom-tom and cymbal voice 8's, so the later strike sets it for both.
    opl_write_key_block(layout.voice, false, pitch.block, pitch.fnumber);
    r.note = static_cast<uint8_t>(note);
    r.keyed = true;
    r.struck_ms = clock_now_ms();
    // Comes last, so that the envelope starts with the new patch, level and pitch in place.
    fm_gm_write_rhythm_register();
}

void fm_gm_rhythm_pan() {
    for (uint16_t voice = first_rhythm_voice; voice <= tom_cymbal_voice; ++voice)
        fm_gm_write_connection(voice, gm_drum_channel, fm_gm.connections[voice]);
}

// Loads the fast release before the keys go off, so ringing drums end quickly. Rhythm mode stays
// on, and the next strike reloads the patch's own release.
void fm_gm_rhythm_sound_off() {
    for (uint16_t i = 0; i < fm_gm_rhythm_instruments; ++i) {
        const RhythmOperators& layout = rhythm_layout[i];
        for (uint8_t k = 0; k < layout.count; ++k)
            opl_write_sustain_release(layout.operators[k], fm_gm_fast_release);
        fm_gm.rhythm[i].keyed = false;
    }
    fm_gm_write_rhythm_register();
}
