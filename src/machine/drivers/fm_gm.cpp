#include "machine/drivers/fm_gm.h"

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm_drums.h"
#include "machine/drivers/fm_gm_tone.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/gm_pitch.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/opl2.h"

namespace {

constexpr uint8_t vibrato_bit = 0x40; // 20h
constexpr uint8_t opl_waveform_register = 0xE0; // E0h + the operator's offset
constexpr uint16_t second_set_last_register = opl_waveform_register + opl_carrier_offset(8);

GmChannel& channel_of(uint16_t channel) { return fm_gm.channels[channel & 15]; }

const GmInstrument& voice_instrument(const FmGmVoice& v) {
    if (v.drum != 0)
        return gm_bank().percussion[v.drum - 1];
    return gm_bank().melodic[v.program % fm_melodic_count];
}

// The instrument's voice a chip voice plays: its second for a double
// voice's second and for a 4-op pair's second half.
uint8_t bank_voice(const FmGmVoice& v) { return v.part == fm_gm_first_voice ? 0 : 1; }

const FmPatch& voice_patch(const FmGmVoice& v) { return voice_instrument(v).voices[bank_voice(v)].patch; }

// A drum sounds unbent (at its entry's fixed pitch in the default bank), a
// melodic note bent by its channel; a double voice's second at its own
// note offset and detune.
int32_t voice_cents(const FmGmVoice& v) {
    const GmInstrument& instrument = voice_instrument(v);
    uint8_t note = gm_bank_voice_note(instrument, bank_voice(v), v.note);
    int32_t detune = v.part == fm_gm_second_voice ? int32_t{instrument.second_voice_cents} << gm_cent_fraction_bits : 0;
    if (v.drum != 0)
        return gm_note_fine_cents(note, gm_bend_centre, 0) + detune;
    return gm_channel_note_fine_cents(channel_of(v.channel), note) + detune;
}

void write_pitch(uint16_t voice, bool key_on) {
    FmGmVoice& v = fm_gm.voices[voice];
    FmGmPitch pitch = fm_gm_pitch(voice_cents(v));
    v.block = pitch.block;
    v.fnumber = pitch.fnumber;
    opl_write_frequency_low(voice, pitch.fnumber);
    opl_write_key_block(voice, key_on, pitch.block, pitch.fnumber);
}

void write_levels(uint16_t voice) {
    const FmGmVoice& v = fm_gm.voices[voice];
    uint8_t steps = fm_gm_loudness_steps(v.velocity, channel_of(v.channel));
    opl_write_level(opl_carrier_offset(voice), v.carrier_sounds ? fm_gm_attenuated(v.carrier_base, steps) : v.carrier_base);
    opl_write_level(opl_modulator_offset(voice),
                    v.modulator_sounds ? fm_gm_attenuated(v.modulator_base, steps) : v.modulator_base);
}

void write_characters(uint16_t voice, const FmPatch& p, bool vibrato) {
    uint8_t vib = vibrato ? vibrato_bit : 0;
    opl_write_character(opl_modulator_offset(voice), p.modulator_characteristic | vib);
    opl_write_character(opl_carrier_offset(voice), p.carrier_characteristic | vib);
}

void write_patch(uint16_t voice, const FmPatch& p, bool vibrato) {
    uint16_t modulator = opl_modulator_offset(voice);
    uint16_t carrier = opl_carrier_offset(voice);
    write_characters(voice, p, vibrato);
    opl_write_attack_decay(modulator, p.modulator_attack_decay);
    opl_write_attack_decay(carrier, p.carrier_attack_decay);
    opl_write_sustain_release(modulator, p.modulator_sustain_release);
    opl_write_sustain_release(carrier, p.carrier_sustain_release);
    fm_gm_write_connection(voice, fm_gm.voices[voice].channel, p.feedback_connection);
}

void write_waveforms(uint16_t voice, const FmPatch& p) {
    opl_write(static_cast<uint16_t>(opl_waveform_register + opl_modulator_offset(voice)), p.modulator_waveform);
    opl_write(static_cast<uint16_t>(opl_waveform_register + opl_carrier_offset(voice)), p.carrier_waveform);
}

bool additive(const FmPatch& p) { return (p.feedback_connection & opl_connection_both_sound) != 0; }

// Which operators of a voice are heard, so follow loudness. A 4-op pair's
// operators 1-4 (the first voice's modulator and carrier, the second's)
// by the two connection bits: 0-0 1>2>3>4, 1-0 1 + 2>3>4, 0-1 1>2 + 3>4,
// 1-1 1 + 2>3 + 4.
void set_heard(FmGmVoice& v, const GmInstrument& instrument, bool paired) {
    const FmPatch& p = instrument.voices[bank_voice(v)].patch;
    if (!paired) {
        v.carrier_sounds = true;
        v.modulator_sounds = additive(p);
        return;
    }
    bool first = additive(instrument.voices[0].patch), second = additive(instrument.voices[1].patch);
    if (v.part == fm_gm_first_voice) {
        v.modulator_sounds = first;
        v.carrier_sounds = !first && second;
    } else {
        v.modulator_sounds = first && second;
        v.carrier_sounds = true;
    }
}

struct NoteStart {
    uint16_t channel, note, velocity;
    uint8_t drum;
};

// One chip voice of a note, its patch and levels written; keyed and
// pitched unless it is a pair's second half, which its first keys.
void start_voice(uint16_t voice, const NoteStart& n, uint8_t part, bool paired) {
    FmGmVoice& v = fm_gm.voices[voice];
    v.channel = static_cast<uint8_t>(n.channel);
    v.note = static_cast<uint8_t>(n.note);
    v.program = gm_channel_program(n.channel);
    v.drum = n.drum;
    v.part = part;
    const GmInstrument& instrument = voice_instrument(v);
    v.velocity = gm_bank_velocity(instrument, n.velocity > 127 ? 127 : n.velocity);
    fm_gm_voice_started(voice);
    const FmPatch& p = voice_patch(v);
    v.carrier_base = p.carrier_level;
    v.modulator_base = p.modulator_level;
    set_heard(v, instrument, paired);
    write_patch(voice, p, n.drum == 0 && channel_of(n.channel).modulation > 0);
    if (instrument.writes_waveforms)
        write_waveforms(voice, p);
    write_levels(voice);
    if (part != fm_gm_pair_half)
        write_pitch(voice, true);
}

const GmInstrument& instrument_of(const NoteStart& n) {
    if (n.drum != 0)
        return gm_bank().percussion[n.drum - 1];
    return gm_bank().melodic[gm_channel_program(n.channel) % fm_melodic_count];
}

void start_note(uint16_t channel, uint16_t note, uint16_t velocity, uint8_t drum) {
    NoteStart n{channel, note, velocity, drum};
    const GmInstrument& instrument = instrument_of(n);
    bool second = instrument.voice_count > 1;
    if (second && instrument.four_operator && output.opl3) {
        int pair = fm_gm_choose_pair(channel, note, drum);
        if (pair >= 0) { // the second half first: the first's key-on starts all four
            start_voice(static_cast<uint16_t>(pair + fm_gm_pair_distance), n, fm_gm_pair_half, true);
            start_voice(static_cast<uint16_t>(pair), n, fm_gm_first_voice, true);
            return;
        }
    }
    // with no pair keyed off (or on an OPL2) a 4-op note takes a 2-op voice
    // with its first pair alone, rather than cutting a held note's pair
    start_voice(fm_gm_choose_voice(channel, note, drum), n, fm_gm_first_voice, false);
    if (second && !instrument.four_operator) {
        int voice = fm_gm_choose_second(channel, note, drum);
        if (voice >= 0)
            start_voice(static_cast<uint16_t>(voice), n, fm_gm_second_voice, false);
    }
}

template <typename Action>
void each_voice_of(uint16_t channel, Action action) {
    // Released voices are visited too, as they keep their channel; an action that must skip them
    // tests keyed itself.
    for (uint16_t i = 0; i < fm_gm_voices; ++i)
        if (fm_gm.voices[i].channel == channel)
            action(i, fm_gm.voices[i]);
}

// ---------------------------------------------------------------- drums

void cut_group(uint8_t group, uint16_t note) {
    if (group == fm_drum_no_group)
        return;
    each_voice_of(gm_drum_channel, [&](uint16_t i, const FmGmVoice& v) {
        if (v.drum != 0 && v.note != note && gm_bank().percussion[v.drum - 1].drum_group == group)
            fm_gm_cut(i);
    });
}

void drum_on(uint16_t note, uint16_t velocity) {
    const GmInstrument* drum = gm_bank_drum(note);
    if (drum == nullptr)
        return;
    cut_group(drum->drum_group, note);
    if (drum->drum_place == fm_drum_melodic)
        start_note(gm_drum_channel, note, velocity, static_cast<uint8_t>(note - fm_first_drum_note + 1));
    else if (drum->drum_place <= fm_drum_hi_hat)
        fm_gm_strike(*drum, note, velocity);
}

// ---------------------------------------------------------------- what a channel's change does

void all_sound_off(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice&) { fm_gm_cut(i); });
    if (channel == gm_drum_channel && fm_gm.rhythm_mode)
        fm_gm_rhythm_sound_off();
}

// Keyed melodic notes whose channel no longer sounds them ring out; a drum
// rings as struck, so only all notes off ends it early.
void release_ended(uint16_t channel, bool drums_too) {
    const GmChannel& c = channel_of(channel);
    each_voice_of(channel, [&](uint16_t i, const FmGmVoice& v) {
        if (v.keyed && (v.drum != 0 ? drums_too : !gm_channel_sounding(c, v.note)))
            fm_gm_release(i);
    });
}

void update_levels(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice&) { write_levels(i); });
    // a struck rhythm instrument keeps the loudness of its strike
}

void update_pitch(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice& v) {
        if (v.drum == 0 && v.part != fm_gm_pair_half)
            write_pitch(i, v.keyed);
    });
}

void update_vibrato(uint16_t channel) {
    bool on = channel_of(channel).modulation > 0;
    each_voice_of(channel, [on](uint16_t i, const FmGmVoice& v) {
        if (v.drum == 0)
            write_characters(i, voice_patch(v), on);
    });
}

// The channel's voices (ringing ones too) to its new side at once; channel
// 10's moves the rhythm section's voices with it. An OPL2 has no sides.
void update_pan(uint16_t channel) {
    if (!output.opl3)
        return;
    each_voice_of(channel, [channel](uint16_t i, const FmGmVoice&) {
        fm_gm_write_connection(i, channel, fm_gm.connections[i]);
    });
    if (channel == gm_drum_channel && fm_gm.rhythm_mode)
        fm_gm_rhythm_pan();
}

void make_heard(uint16_t channel, uint8_t moved) {
    if (moved & gm_moved_sound_off)
        all_sound_off(channel);
    if (moved & gm_moved_notes_off)
        release_ended(channel, true);
    if (moved & gm_moved_vibrato)
        update_vibrato(channel);
    if (moved & gm_moved_pedal_notes)
        release_ended(channel, false);
    if (moved & gm_moved_levels)
        update_levels(channel);
    if (moved & gm_moved_pitch)
        update_pitch(channel);
    if (moved & gm_moved_pan)
        update_pan(channel);
}

} // namespace

// An OPL3 goes into OPL3 mode with no 4-op pairs, its second set zeroed as
// fm_reset zeroes the first, and every voice centred: a voice whose output
// bits are clear is silent in OPL3 mode. A second chip is zeroed whole
// (fm_reset knows the first alone), its BDh the bank's depths: the rhythm
// section is the first chip's.
void fm_gm_reset() {
    fm_reset();
    fm_gm = {};
    fm_gm.keep_pairs = output.opl3 && gm_bank_four_operator(gm_bank());
    if (output.opl3) {
        for (uint16_t chip = 0; chip < output.chips && chip < fm_gm_chips; ++chip) {
            uint16_t bits = chip == 0 ? 0 : opl_second_chip;
            opl_write(bits | opl3_mode_register, opl3_mode_on);
            opl_write(bits | opl3_four_op_register, 0); // fm_gm's four_op_pairs, as zeroed
            for (uint16_t set = chip == 0 ? opl_second_set : 0; set <= opl_second_set; set += opl_second_set)
                for (uint16_t reg = opl_character_base; reg <= second_set_last_register; ++reg)
                    opl_write(static_cast<uint16_t>(bits | set | reg), 0x00);
            if (chip != 0)
                opl_write(bits | opl_rhythm_register, gm_bank().depths);
        }
        for (uint16_t voice = 0; voice < fm_gm_voice_count(); ++voice)
            opl_write_feedback_connection(voice, fm_gm_outputs());
    }
    fm_gm_write_rhythm_register();
}

// An OPL3's voices past the first set keyed off and each chip back in its
// OPL2 mode, as a program after this one expects it.
void fm_gm_silence() {
    if (output.opl3) {
        for (uint16_t voice = fm_gm_opl2_voices; voice < fm_gm_voice_count(); ++voice) {
            opl_write_level(opl_modulator_offset(voice), opl_level_attenuation);
            opl_write_level(opl_carrier_offset(voice), opl_level_attenuation);
            opl_write_key_block(voice, false, 0, 0);
        }
        for (uint16_t chip = 0; chip < output.chips && chip < fm_gm_chips; ++chip) {
            uint16_t bits = chip == 0 ? 0 : opl_second_chip;
            if (fm_gm.four_op_pairs[chip] != 0)
                opl_write(bits | opl3_four_op_register, 0);
            opl_write(bits | opl3_mode_register, 0);
        }
    }
    fm_silence();
    fm_gm = {};
}

uint8_t fm_gm_outputs() { return output.opl3 ? opl3_output_left | opl3_output_right : 0; }

uint8_t fm_gm_channel_outputs(uint16_t channel) {
    if (!output.opl3)
        return 0;
    switch (gm_pan_side(channel_of(channel).pan)) {
    case GmPanSide::left: return opl3_output_left;
    case GmPanSide::right: return opl3_output_right;
    case GmPanSide::centre: break;
    }
    return opl3_output_left | opl3_output_right;
}

// An OPL2 takes the bank's byte as it is (bits 4-7 mean nothing there); an
// OPL3's outputs are the channel's alone: a bank file's bits 4-7 would pick
// other outputs (6-7 are the card's unwired C and D), so only the feedback
// and connection are kept.
void fm_gm_write_connection(uint16_t voice, uint16_t channel, uint8_t feedback_connection) {
    constexpr uint8_t feedback_and_connection = 0x0F;
    uint8_t kept = output.opl3 ? static_cast<uint8_t>(feedback_connection & feedback_and_connection)
                               : feedback_connection;
    fm_gm.connections[voice % fm_gm_voices] = kept;
    opl_write_feedback_connection(voice, static_cast<uint8_t>(kept | fm_gm_channel_outputs(channel)));
}

void fm_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity) {
    if (channel >= gm_channel_count || note >= 128)
        return;
    if (velocity == 0) {
        fm_gm_note_off(channel, note, 0);
        return;
    }
    gm_channel_key_down(channel_of(channel), static_cast<uint8_t>(note));
    if (channel == gm_drum_channel)
        drum_on(note, velocity);
    else
        start_note(channel, note, velocity, 0);
}

// A drum rings out as struck: its note-off changes nothing on the chip.
void fm_gm_note_off(uint16_t channel, uint16_t note, uint16_t) {
    if (channel >= gm_channel_count || note >= 128)
        return;
    if (!gm_channel_key_up(channel_of(channel), static_cast<uint8_t>(note)))
        return; // the pedal holds it
    each_voice_of(channel, [note](uint16_t i, const FmGmVoice& v) {
        if (v.note == note && v.keyed && v.drum == 0)
            fm_gm_release(i);
    });
}

// Pressure is left alone: the bank's patches have no second loudness or
// colour to move to, and a pressure change on held notes would be heard
// as a level step.
void fm_gm_key_pressure(uint16_t, uint16_t, uint16_t) {}
void fm_gm_channel_pressure(uint16_t, uint16_t, uint16_t) {}

void fm_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value) {
    if (channel >= gm_channel_count)
        return;
    uint8_t moved = gm_channel_control(channel_of(channel), static_cast<uint8_t>(controller & 0x7F),
                                       static_cast<uint8_t>(value & 0x7F));
    make_heard(channel, moved);
}

void fm_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t) {
    if (channel >= gm_channel_count)
        return;
    make_heard(channel, gm_channel_bend(channel_of(channel), bend > 16383 ? 16383 : bend));
}

void fm_gm_general_midi_reset() {
    for (uint16_t channel = 0; channel < gm_channel_count; ++channel)
        make_heard(channel, gm_channel_reset(channel_of(channel)));
}
