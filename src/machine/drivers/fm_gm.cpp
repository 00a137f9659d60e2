/*
 * Turns MIDI channel messages into OPL2 register writes, sharing the chip's voices between melodic
 * notes and drums. A note-on picks a voice by age and loads its patch, while a drum takes a voice
 * or strikes one of the chip's rhythm instruments. Controllers and bends are stored in the channel
 * first, then the registers of the voices it still owns, released ones included, are recomputed
 * from fm_gm. BDh is likewise rebuilt whole from the rhythm state there, so that state must be
 * changed before the register is written.
 */
#include "machine/drivers/fm_gm.h"

#include <cmath>

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm_drums.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"

namespace {

// The OPL2's sample rate: its 14.318 MHz / 4 clock over 72.
constexpr double chip_rate_hz = 14318180.0 / 4 / 72;
constexpr double level_step_db = 0.75;
constexpr uint8_t quietest = opl_level_attenuation;
constexpr uint16_t highest_block = 7;
constexpr uint16_t largest_fnumber = 1023;
// In rhythm mode melodic notes get voices 0 to 5; the chip's drums use the operators of voices 6
// to 8.
constexpr uint16_t melodic_beside_rhythm = 6;
constexpr uint16_t bass_drum_voice = 6, snare_hat_voice = 7, tom_cymbal_voice = 8;
// Longer than any rhythm instrument rings: a melodic note may take the
// rhythm section's voices back only after this long without a drum on it.
constexpr uint64_t rhythm_quiet_ms = 3000;
constexpr uint8_t vibrato_bit = 0x40;   // 20h
// 80h once keyed off: the release at its fastest (the sustain level no longer counts)
constexpr uint8_t fast_release = 0xFF;
constexpr uint8_t pedal_down = 64;
// In both RPN bytes this means no parameter is selected, so data_entry ignores what follows.
constexpr uint8_t rpn_none = 127;

FmGmChannel &channel_of(uint16_t channel) { return fm_gm.channels[channel & 15]; }

// a program byte of 128 or more keeps its low seven bits
const FmPatch &melodic_patch(uint16_t program) { return fm_melodic_bank[program % fm_melodic_count]; }

// ---------------------------------------------------------------- loudness

double curve_db(uint16_t value) {
    if (value > 127)
        value = 127;
    return value == 0 ? 1000.0 : -40.0 * std::log10(value / 127.0);
}

// The three curves are added in dB and rounded once, so their rounding errors do not pile up.
// Velocity 100 and volume 100 at full expression give 8.3 dB, or 11 steps; rounded apart they
// would make 6 + 6 = 12.
uint8_t loudness_steps(uint16_t velocity, const FmGmChannel &c) {
    double db = curve_db(velocity) + curve_db(c.volume) + curve_db(c.expression);
    double steps = std::round(db / level_step_db);
    return steps > quietest ? quietest : static_cast<uint8_t>(steps);
}

// the level byte b with `steps` more attenuation, its key-scale bits kept
uint8_t attenuated(uint8_t level, uint8_t steps) {
    // The sum is clamped before it is merged, or it would carry into the key-scale bits: level 4Ah
    // with 60 steps gives 10 + 60 = 70, held at 63, and the byte becomes 7Fh.
    unsigned total = (level & opl_level_attenuation) + steps;
    if (total > quietest)
        total = quietest;
    return static_cast<uint8_t>((level & opl_level_key_scale) | total);
}

// ---------------------------------------------------------------- the rhythm register

constexpr uint8_t rhythm_bits[fm_gm_rhythm_instruments] = {
    opl_rhythm_bass_drum, opl_rhythm_snare, opl_rhythm_tom_tom, opl_rhythm_top_cymbal, opl_rhythm_hi_hat};

// BDh: the deep vibrato (CC 1 turns each voice's VIB bit on), the shallow
// tremolo the bank was tuned with, the rhythm mode and its keyed drums.
void write_rhythm_register() {
    uint8_t value = opl_rhythm_vibrato_depth;
    if (fm_gm.rhythm_mode) {
        value |= opl_rhythm_mode;
        for (uint16_t i = 0; i < fm_gm_rhythm_instruments; ++i)
            if (fm_gm.rhythm[i].keyed)
                value |= rhythm_bits[i];
    }
    opl_write(opl_rhythm_register, value);
}

// ---------------------------------------------------------------- voices

uint16_t melodic_voice_count() { return fm_gm.rhythm_mode ? melodic_beside_rhythm : fm_gm_voices; }

// The wheel's centre is 8192. With a range of 2 semitones, 0 bends by -2 and 16383 by just under
// +2.
double bend_semitones(const FmGmChannel &c) {
    double range = c.bend_semitones + c.bend_cents / 100.0;
    return (c.bend - 8192) / 8192.0 * range;
}

// B0h holds the key bit together with the block and the F-number's high bits, so the pitch is
// remembered in the voice: write_key_off can then drop the key without shifting the note as it
// rings out.
void write_pitch(uint16_t voice, double semitones, bool key_on) {
    FmGmVoice &v = fm_gm.voices[voice];
    FmGmPitch pitch = fm_gm_pitch(semitones);
    v.block = pitch.block;
    v.fnumber = pitch.fnumber;
    opl_write_frequency_low(voice, pitch.fnumber);
    opl_write_key_block(voice, key_on, pitch.block, pitch.fnumber);
}

// The drum field is the percussion bank index plus one, 0 marking a melodic note. Bends do not
// move drums.
double voice_semitones(const FmGmVoice &v) {
    if (v.drum != 0)
        return fm_drum_pitch(fm_percussion_bank[v.drum - 1]);
    return v.note + bend_semitones(channel_of(v.channel));
}

void write_key_off(uint16_t voice) {
    const FmGmVoice &v = fm_gm.voices[voice];
    opl_write_key_block(voice, false, v.block, v.fnumber);
}

// Levels are worked out from the patch's own bytes, not from the last written ones, so repeated
// volume changes do not add up. When the modulator drives the carrier its level shapes the tone,
// not the loudness, and stays as the patch has it; when both operators sound, both are attenuated.
void write_levels(uint16_t voice) {
    const FmGmVoice &v = fm_gm.voices[voice];
    uint8_t steps = loudness_steps(v.velocity, channel_of(v.channel));
    opl_write_level(opl_carrier_offset(voice), attenuated(v.carrier_base, steps));
    opl_write_level(opl_modulator_offset(voice), v.additive ? attenuated(v.modulator_base, steps) : v.modulator_base);
}

void write_characters(uint16_t voice, const FmPatch &p, bool vibrato) {
    uint8_t vib = vibrato ? vibrato_bit : 0;
    opl_write_character(opl_modulator_offset(voice), p.modulator_characteristic | vib);
    opl_write_character(opl_carrier_offset(voice), p.carrier_characteristic | vib);
}

void write_patch(uint16_t voice, const FmPatch &p, bool vibrato) {
    uint8_t modulator = opl_modulator_offset(voice);
    uint8_t carrier = opl_carrier_offset(voice);
    write_characters(voice, p, vibrato);
    opl_write_attack_decay(modulator, p.modulator_attack_decay);
    opl_write_attack_decay(carrier, p.carrier_attack_decay);
    opl_write_sustain_release(modulator, p.modulator_sustain_release);
    opl_write_sustain_release(carrier, p.carrier_sustain_release);
    opl_write_feedback_connection(voice, p.feedback_connection);
}

const FmPatch &voice_patch(const FmGmVoice &v) {
    if (v.drum != 0)
        return fm_percussion_bank[v.drum - 1].patch;
    return melodic_patch(v.program);
}

// The voice keeps its channel, so later controllers still reach the ringing tail and the same note
// can find its voice again. The new stamp puts it last among the released voices.
void release(uint16_t voice) {
    FmGmVoice &v = fm_gm.voices[voice];
    write_key_off(voice);
    v.keyed = false;
    v.held = false;
    v.stamp = ++fm_gm.stamp;
}

// The fast release must be in place before the key goes off, or the note would fade at its patch's
// rate. Marking the voice free takes it out of each_voice_of; the next write_patch replaces the
// release byte.
void cut(uint16_t voice) {
    opl_write_sustain_release(opl_modulator_offset(voice), fast_release);
    opl_write_sustain_release(opl_carrier_offset(voice), fast_release);
    release(voice);
    fm_gm.voices[voice].channel = fm_gm_free;
}

bool rhythm_quiet() {
    uint64_t last = 0;
    for (const FmGmRhythm &r : fm_gm.rhythm)
        last = r.struck_ms > last ? r.struck_ms : last;
    return clock_now_ms() - last >= rhythm_quiet_ms;
}

// Makes the voices from 6 up available to choose_voice again.
void leave_rhythm_mode() {
    for (FmGmRhythm &r : fm_gm.rhythm)
        r.keyed = false;
    fm_gm.rhythm_mode = false;
    write_rhythm_register();
}

void enter_rhythm_mode() {
    // Melodic notes on the voices the drums take over are cut first, since a key bit left on there
    // would keep their operators sounding beneath the drums. Clearing C0h removes the feedback of
    // the last melodic patch; the bass drum writes its own when struck.
    for (uint16_t voice = melodic_beside_rhythm; voice < fm_gm_voices; ++voice) {
        if (fm_gm.voices[voice].channel != fm_gm_free)
            cut(voice);
        opl_write_feedback_connection(voice, 0);
    }
    fm_gm.rhythm_mode = true;
    write_rhythm_register();
}

// Its own voice if the note sounds (or rings) there already, else a
// released voice (the longest released), else the oldest note's.
uint16_t choose_voice(uint16_t channel, uint16_t note, uint8_t drum) {
    uint16_t count = melodic_voice_count();
    // Striking a note again reuses its voice instead of layering a second copy and using up
    // another.
    for (uint16_t i = 0; i < count; ++i) {
        const FmGmVoice &v = fm_gm.voices[i];
        if (v.channel == channel && v.note == note && v.drum == drum)
            return i;
    }
    // The smallest stamp among the eligible voices wins, the lower voice on a tie; -1 means that
    // none qualified.
    auto pick = [count](auto eligible) {
        int best = -1;
        for (uint16_t i = 0; i < count; ++i)
            if (eligible(fm_gm.voices[i]) && (best < 0 || fm_gm.voices[i].stamp < fm_gm.voices[best].stamp))
                best = i;
        return best;
    };
    int voice = pick([](const FmGmVoice &v) { return !v.keyed; });
    // Before a sounding note is stolen, a rhythm section that has been silent long enough gives up
    // its voices. The repeated search runs with rhythm mode off, so it cannot come back here.
    if (voice < 0 && fm_gm.rhythm_mode && rhythm_quiet()) {
        leave_rhythm_mode();
        return choose_voice(channel, note, drum);
    }
    // Notes that only the pedal keeps go before those whose keys are still down. The last pick
    // accepts any voice, so the result is not negative.
    if (voice < 0)
        voice = pick([](const FmGmVoice &v) { return v.held; });
    if (voice < 0)
        voice = pick([](const FmGmVoice &) { return true; });
    return static_cast<uint16_t>(voice);
}

void start_voice(uint16_t channel, uint16_t note, uint16_t velocity, uint8_t drum) {
    uint16_t voice = choose_voice(channel, note, drum);
    FmGmVoice &v = fm_gm.voices[voice];
    if (v.channel != fm_gm_free)
        write_key_off(voice); // a new attack needs the key to go off first
    v.channel = static_cast<uint8_t>(channel);
    v.note = static_cast<uint8_t>(note);
    v.velocity = static_cast<uint8_t>(velocity > 127 ? 127 : velocity);
    // The program is copied into the voice, so a program change during the note does not alter the
    // patch that update_vibrato rewrites.
    v.program = output.channel_program[channel];
    v.drum = drum;
    v.keyed = true;
    v.held = false;
    v.stamp = ++fm_gm.stamp;
    const FmPatch &p = voice_patch(v);
    v.carrier_base = p.carrier_level;
    v.modulator_base = p.modulator_level;
    v.additive = (p.feedback_connection & opl_connection_both_sound) != 0;
    // The patch and levels go in before the pitch write turns the key on, so the attack starts
    // with the new sound.
    write_patch(voice, p, drum == 0 && channel_of(channel).modulation > 0);
    write_levels(voice);
    write_pitch(voice, voice_semitones(v), true);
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

struct RhythmOperators {
    uint16_t voice;      // the voice whose F-number sets its pitch
    uint8_t operators[2]; // its operator offsets; the carrier's patch fields load the last
    // With a count of 1 the second offset is a filler and is not read.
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

// The carrier flag chooses the half of the patch, not the place on the chip: the hi-hat sits at
// voice 7's modulator offset but loads the carrier fields.
void load_rhythm_operator(uint8_t offset, const FmPatch &p, bool carrier, uint8_t steps) {
    opl_write_character(offset, carrier ? p.carrier_characteristic : p.modulator_characteristic);
    opl_write_attack_decay(offset, carrier ? p.carrier_attack_decay : p.modulator_attack_decay);
    opl_write_sustain_release(offset, carrier ? p.carrier_sustain_release : p.modulator_sustain_release);
    opl_write_level(offset, attenuated(carrier ? p.carrier_level : p.modulator_level, steps));
}

// The drum's place must be one of the rhythm instruments, as drum_on checks, since it indexes
// rhythm_layout.
void strike_rhythm(const FmPercussionPatch &drum, uint16_t note, uint16_t velocity) {
    if (!fm_gm.rhythm_mode)
        enter_rhythm_mode();
    uint16_t instrument = fm_drum_place(drum) - fm_drum_bass;
    const RhythmOperators &layout = rhythm_layout[instrument];
    const FmPatch &p = drum.patch;
    uint8_t steps = loudness_steps(velocity, channel_of(gm_drum_channel));
    bool additive = (p.feedback_connection & opl_connection_both_sound) != 0;
    FmGmRhythm &r = fm_gm.rhythm[instrument];
    if (r.keyed) { // a new strike needs the key to go off first
        r.keyed = false;
        write_rhythm_register();
    }
    if (layout.count == 2) {
        load_rhythm_operator(layout.operators[0], p, false, additive ? steps : 0);
        load_rhythm_operator(layout.operators[1], p, true, steps);
        opl_write_feedback_connection(layout.voice, p.feedback_connection);
    } else {
        load_rhythm_operator(layout.operators[0], p, true, steps);
    }
    // Snare and hi-hat share voice 7's F-number, tom-tom and cymbal voice 8's, so the latest
    // strike sets the pitch for both. The voice's own key bit stays off because BDh keys the
    // drums.
    FmGmPitch pitch = fm_gm_pitch(fm_drum_pitch(drum));
    opl_write_frequency_low(layout.voice, pitch.fnumber);
    opl_write_key_block(layout.voice, false, pitch.block, pitch.fnumber);
    r.note = static_cast<uint8_t>(note);
    r.keyed = true;
    r.struck_ms = clock_now_ms();
    write_rhythm_register();
}

// Silences other drums of the same group that hold a voice. The struck note itself is left out, as
// start_voice reuses its voice; rhythm instruments hold no voice entry and are not reached.
void cut_group(uint8_t group, uint16_t note) {
    if (group == fm_drum_no_group)
        return;
    each_voice_of(gm_drum_channel, [&](uint16_t i, const FmGmVoice &v) {
        if (v.drum != 0 && v.note != note && fm_drum_group(fm_percussion_bank[v.drum - 1]) == group)
            cut(i);
    });
}

void drum_on(uint16_t note, uint16_t velocity) {
    const FmPercussionPatch *drum = fm_drum_entry(note);
    if (drum == nullptr)
        return;
    cut_group(fm_drum_group(*drum), note);
    if (fm_drum_place(*drum) == fm_drum_melodic)
        start_voice(gm_drum_channel, note, velocity, static_cast<uint8_t>(note - fm_first_drum_note + 1));
    else if (fm_drum_place(*drum) <= fm_drum_hi_hat)
        strike_rhythm(*drum, note, velocity);
}

void all_sound_off(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice &) { cut(i); });
    if (channel != gm_drum_channel || !fm_gm.rhythm_mode)
        return;
    for (uint16_t i = 0; i < fm_gm_rhythm_instruments; ++i) {
        const RhythmOperators &layout = rhythm_layout[i];
        // The key-off alone would let the drums ring at their patch's release; the next strike
        // loads the release again.
        for (uint8_t k = 0; k < layout.count; ++k)
            opl_write_sustain_release(layout.operators[k], fast_release);
        fm_gm.rhythm[i].keyed = false;
    }
    write_rhythm_register();
}

// ---------------------------------------------------------------- channel changes

void release_held(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice &v) {
        if (v.held)
            release(i);
    });
}

void update_levels(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice &) { write_levels(i); });
    // a struck rhythm instrument keeps the loudness of its strike
}

void update_pitch(uint16_t channel) {
    each_voice_of(channel, [](uint16_t i, const FmGmVoice &v) {
        // A released voice gets its key bit written as off, so a bend moves its tail without
        // starting the note again.
        if (v.drum == 0)
            write_pitch(i, voice_semitones(v), v.keyed);
    });
}

void update_vibrato(uint16_t channel) {
    bool on = channel_of(channel).modulation > 0;
    each_voice_of(channel, [on](uint16_t i, const FmGmVoice &v) {
        if (v.drum == 0)
            write_characters(i, voice_patch(v), on);
    });
}

// Voices are held under the pedal as by a note-off, but drum voices are keyed off here, where a
// note-off lets them ring.
void all_notes_off(uint16_t channel) {
    bool sustain = channel_of(channel).sustain;
    each_voice_of(channel, [sustain](uint16_t i, FmGmVoice &v) {
        if (!v.keyed || v.held)
            return;
        if (sustain && v.drum == 0)
            v.held = true;
        else
            release(i);
    });
}

// Volume and the bend range are kept. The fields are reset first because the updates below read
// them.
void reset_controllers(uint16_t channel) {
    FmGmChannel &c = channel_of(channel);
    bool vibrato = c.modulation > 0;
    c.modulation = 0;
    c.expression = 127;
    c.sustain = false;
    c.bend = 8192;
    c.rpn_msb = c.rpn_lsb = rpn_none;
    if (vibrato)
        update_vibrato(channel);
    release_held(channel);
    update_levels(channel);
    update_pitch(channel);
}

void data_entry(FmGmChannel &c, uint16_t controller, uint8_t value) {
    // A new range is read at the next pitch write; notes already sounding are not moved here.
    if (c.rpn_msb != 0 || c.rpn_lsb != 0) // only RPN 0, the bend range
        return;
    if (controller == 6)
        c.bend_semitones = value;
    else
        c.bend_cents = value < 100 ? value : 99;
}

} // namespace

// Takes the lowest block whose F-number fits in ten bits, which gives the finest pitch steps. Note
// 69, 440 Hz, needs 1160 in block 3, too large, and 580 in block 4. The limit of 1023.5 keeps
// rounding within 1023; pitches beyond block 7 stay at its top, about 6.2 kHz.
FmGmPitch fm_gm_pitch(double semitones) {
    double hz = 440.0 * std::pow(2.0, (semitones - 69) / 12);
    for (uint16_t block = 0; block <= highest_block; ++block) {
        double fnumber = hz * static_cast<double>(1u << (20 - block)) / chip_rate_hz;
        if (fnumber < largest_fnumber + 0.5)
            return {block, static_cast<uint16_t>(std::lround(fnumber))};
    }
    return {highest_block, largest_fnumber};
}

uint8_t fm_gm_attenuation_steps(uint16_t value) {
    double steps = std::round(curve_db(value) / level_step_db);
    return steps > quietest ? quietest : static_cast<uint8_t>(steps);
}

void fm_gm_reset() {
    fm_reset();
    fm_gm = {};
    // fm_reset leaves rhythm mode on in BDh; this makes the register agree with the cleared state.
    write_rhythm_register();
}

void fm_gm_silence() {
    fm_silence();
    fm_gm = {};
}

void fm_gm_note_on(uint16_t channel, uint16_t note, uint16_t velocity) {
    if (channel >= 16 || note >= 128)
        return;
    if (velocity == 0) {
        fm_gm_note_off(channel, note, 0);
        return;
    }
    if (channel == gm_drum_channel)
        drum_on(note, velocity);
    else
        start_voice(channel, note, velocity, 0);
}

// A drum rings out as struck: its note-off only frees its voice for others.
void fm_gm_note_off(uint16_t channel, uint16_t note, uint16_t) {
    if (channel >= 16)
        return;
    bool sustain = channel_of(channel).sustain;
    each_voice_of(channel, [&](uint16_t i, FmGmVoice &v) {
        if (v.note != note || !v.keyed || v.held)
            return;
        // No register is written: the drum rings on, but its voice now counts as released.
        if (v.drum != 0) {
            v.keyed = false;
            v.stamp = ++fm_gm.stamp;
        } else if (sustain) {
            v.held = true;
        } else {
            release(i);
        }
    });
}

// Pressure is left alone: the bank's patches have no second loudness or
// colour to move to, and a pressure change on held notes would be heard
// as a level step.
void fm_gm_key_pressure(uint16_t, uint16_t, uint16_t) {}
void fm_gm_channel_pressure(uint16_t, uint16_t, uint16_t) {}

void fm_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value) {
    if (channel >= 16)
        return;
    FmGmChannel &c = channel_of(channel);
    auto v = static_cast<uint8_t>(value & 0x7F);
    switch (controller) {
    case 1:
        // The chip's vibrato is on or off, so only a change to or from zero rewrites registers;
        // going from 1 to 90 just stores the value. It is stored before the call, which reads it.
        if ((c.modulation > 0) != (v > 0)) {
            c.modulation = v;
            update_vibrato(channel);
        }
        c.modulation = v;
        break;
    case 6:
    case 38:
        data_entry(c, controller, v);
        break;
    case 7:
        c.volume = v;
        update_levels(channel);
        break;
    case 11:
        c.expression = v;
        update_levels(channel);
        break;
    case 64:
        c.sustain = v >= pedal_down;
        if (!c.sustain)
            release_held(channel);
        break;
    case 98:
    case 99: // a non-registered parameter: data entry no longer reaches RPN 0
        c.rpn_msb = c.rpn_lsb = rpn_none;
        break;
    case 100:
        c.rpn_lsb = v;
        break;
    case 101:
        c.rpn_msb = v;
        break;
    case 120:
        all_sound_off(channel);
        break;
    case 121:
        reset_controllers(channel);
        break;
    case 123:
        all_notes_off(channel);
        break;
    default:
        break;
    }
}

void fm_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t) {
    if (channel >= 16)
        return;
    channel_of(channel).bend = bend > 16383 ? 16383 : bend;
    update_pitch(channel);
}
