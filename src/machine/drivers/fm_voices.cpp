/*
 * Turns note events into register writes on the FM chip. A note-on picks a voice, ends the note
 * that still owns it, loads the channel's patch at the velocity's loudness, then writes the pitch
 * and starts the sound. fm.fm_voice_map leads from channel and note to a voice, and fm.fm_voices
 * leads back from the voice to its owner, so note-off and key pressure need no search. Rhythm
 * notes start and stop through bits in fm.fm_rhythm_shadow, the others through the voice's own key
 * bit.
 */
#include "machine/drivers/fm_voices.h"

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/output_device.h"

// One octave, indexed by note % 12; the block supplies the octave. A further semitone above 647
// would be about 686, twice 343, which is where the next block takes over.
const uint16_t fm_fnumber[12] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647};
// by rhythm instrument: bass drum, snare, tom-tom, top cymbal, hi-hat
const uint8_t rhythm_voice[5] = {6, 7, 8, 8, 7};
const uint8_t rhythm_bit[5] = {opl_rhythm_bass_drum, opl_rhythm_snare, opl_rhythm_tom_tom,
                               opl_rhythm_top_cymbal, opl_rhythm_hi_hat};

namespace {

constexpr uint16_t melodic_voices = 6;
constexpr uint16_t rhythm_channel = 9;
constexpr uint16_t rhythm_programs = 5;
constexpr uint16_t percussion_first_program = 5; // programs below share entry 0
constexpr uint16_t max_loudness = 127;
constexpr uint16_t highest_block = 7; // notes 96 and up keep octave 7's pitch
constexpr uint16_t bass_drum_voice = 6; // its carrier sounds; on 7 and 8 the modulator's drum


// Indexes the five-entry rhythm tables, so callers check fm_rhythm_note first, which keeps it
// below 5.
uint8_t rhythm_instrument() {
    return output.channel_program[rhythm_channel];
}

// Notes of 128 or more have no map entry: nothing sounds for them.
uint8_t *map_entry(uint16_t channel, uint16_t note) {
    if (channel >= 16 || note >= 128)
        return nullptr;
    // Columns are shifted by one: note 127 uses index 128.
    return &fm.fm_voice_map[channel][note + 1];
}

// a program byte of 128 or more keeps its low seven bits
const FmPatch &melodic_patch(uint16_t program) {
    return fm_melodic_bank[program % fm_melodic_count];
}

// Program 5 also lands on entry 0 and program 6 on entry 1; programs past the end of the bank use
// its last entry. Rhythm notes from fm_note_on have programs 0-4, so they get entry 0.
const FmPatch &percussion_patch(uint16_t program) {
    uint16_t index = program < percussion_first_program ? 0 : program - percussion_first_program;
    if (index > fm_percussion_count - 1)
        index = fm_percussion_count - 1;
    return fm_percussion_bank[index].patch;
}

void write_fnumber_low(uint16_t voice, uint16_t note) {
    opl_write_frequency_low(voice, fm_fnumber[note % 12]);
}

// Key bit, block and the F-number's high bits go out together, so a key change has to repeat the
// pitch. Note 100 gives 100 / 12 = 8, held to 7, with F-number 432: it sounds like note 88.
void write_block(uint16_t voice, uint16_t note, bool start) {
    uint16_t block = note / 12;
    if (block > highest_block)
        block = highest_block;
    opl_write_key_block(voice, start, block, fm_fnumber[note % 12]);
}

// the lowest free voice of 0-5, else the one allocated longest ago
uint16_t choose_melodic_voice() {
    uint16_t candidate = 0;
    int32_t best = fm.fm_voices[0].stamp;
    // Stamps are set at note-on and not renewed by key pressure, so the smallest belongs to the
    // earliest start. The candidate counts only if the loop finds no free voice.
    for (uint16_t i = 0; i < melodic_voices; ++i) {
        if (fm.fm_voices[i].owner_channel == fm_no_voice)
            return i;
        if (fm.fm_voices[i].stamp < best) {
            candidate = i;
            best = fm.fm_voices[i].stamp;
        }
    }
    return candidate;
}

} // namespace

bool fm_rhythm_note(uint16_t channel) {
    return channel == rhythm_channel && output.channel_program[rhythm_channel] < rhythm_programs;
}

uint8_t fm_scaled_level(uint8_t level, uint16_t loudness) {
    if (loudness > max_loudness) // more than full level would wrap the field
        loudness = max_loudness;
    constexpr unsigned quietest = opl_level_attenuation;
    // Scales the distance from silence, not the attenuation itself. With a field of 0-63,
    // attenuation 23 at loudness 64 gives 40 * 64 / 127 = 20, written as 63 - 20 = 43. Loudness
    // 127 returns the patch's own level, 0 the quietest.
    unsigned volume = (quietest - (level & opl_level_attenuation)) * loudness / max_loudness;
    return static_cast<uint8_t>((level & opl_level_key_scale) | (quietest - volume));
}

void fm_program_voice(bool percussion, uint16_t voice, uint16_t program, uint16_t loudness) {
    const FmPatch &p = percussion ? percussion_patch(program) : melodic_patch(program);
    uint8_t modulator = opl_modulator_offset(voice);
    uint8_t carrier = opl_carrier_offset(voice);
    uint8_t modulator_level = fm_scaled_level(p.modulator_level, loudness);
    uint8_t carrier_level = fm_scaled_level(p.carrier_level, loudness);
    opl_write_character(modulator, p.modulator_characteristic);
    opl_write_attack_decay(modulator, p.modulator_attack_decay);
    opl_write_sustain_release(modulator, p.modulator_sustain_release);
    if (!percussion) {
        opl_write_character(carrier, p.carrier_characteristic);
        opl_write_attack_decay(carrier, p.carrier_attack_decay);
        opl_write_sustain_release(carrier, p.carrier_sustain_release);
    }
    opl_write_feedback_connection(voice, p.feedback_connection);
    if (!percussion) {
        bool both_sound = (p.feedback_connection & opl_connection_both_sound) != 0;
        opl_write_level(carrier, both_sound ? carrier_level : p.carrier_level);
        opl_write_level(modulator, modulator_level);
    } else if (voice == bass_drum_voice) {
        opl_write_level(carrier, carrier_level);
    } else {
        opl_write_level(modulator, modulator_level);
    }
}

void fm_note_on(uint16_t channel, uint16_t note, uint16_t velocity) {
    uint8_t *entry = map_entry(channel, note);
    if (entry == nullptr)
        return;
    bool rhythm = fm_rhythm_note(channel);
    uint16_t voice = rhythm ? rhythm_voice[rhythm_instrument()] : choose_melodic_voice();
    FmVoice &held = fm.fm_voices[voice];
    // Must come before the map entry is written: if the voice holds this same channel and note,
    // the release would otherwise erase the new entry.
    if (held.owner_channel != fm_no_voice)
        fm_note_off(held.owner_channel, held.owner_note, 0);
    *entry = static_cast<uint8_t>(voice);
    held.owner_channel = static_cast<uint8_t>(channel);
    held.owner_note = static_cast<uint8_t>(note);
    held.stamp = ++fm.fm_stamp_counter;
    fm_program_voice(rhythm, voice, output.channel_program[channel], velocity);
    write_fnumber_low(voice, note);
    if (rhythm) {
        // The drums share one byte, so changing a single bit in the shadow leaves the other drums
        // as they are.
        fm.fm_rhythm_shadow |= rhythm_bit[rhythm_instrument()];
        fm_write_rhythm();
    }
    // A rhythm note leaves the voice's key bit off, since its rhythm bit has already struck it. A
    // melodic note is keyed here, after its patch and low F-number bits are in place.
    write_block(voice, note, !rhythm);
}

void fm_note_off(uint16_t channel, uint16_t note, uint16_t /*velocity*/) {
    uint8_t *entry = map_entry(channel, note);
    if (entry == nullptr || *entry == fm_no_voice)
        return;
    uint16_t voice = *entry;
    *entry = fm_no_voice;
    // The voice counts as free at once, though its release may still be sounding; the next note
    // can take it.
    fm.fm_voices[voice].owner_channel = fm_no_voice;
    if (fm_rhythm_note(channel)) {
        fm.fm_rhythm_shadow &= static_cast<uint8_t>(~rhythm_bit[rhythm_instrument()]);
        fm_write_rhythm();
    } else {
        // The same pitch is written again with the key off, so the release fades at the note's own
        // frequency.
        write_fnumber_low(voice, note);
        write_block(voice, note, false);
    }
}

void fm_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure) {
    uint8_t *entry = map_entry(channel, note);
    if (entry == nullptr || *entry == fm_no_voice)
        return;
    // Reloads the patch with the pressure as its loudness, without touching key or pitch. It reads
    // the channel's current program, so a program change during a held note is heard from here on.
    fm_program_voice(fm_rhythm_note(channel), *entry, output.channel_program[channel], pressure);
}
