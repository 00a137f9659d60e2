/*
 * Keeps a MIDI channel's controller state and tells the caller what has to be refreshed.
 * Controller, bend and reset calls change the GmChannel and return gm_moved_ flags; nothing here
 * touches the chip. Two 128-bit sets follow the notes: keys holds those whose key is down,
 * pedalled those let go while the sustain pedal was down. A note is in at most one of them, and it
 * sounds as long as it is in either.
 */
#include "machine/drivers/gm_channel.h"

#include "machine/drivers/gm_controllers.h"
#include "machine/drivers/output_device.h"

namespace {

// Staying below 100 keeps the cents from spilling into the semitones when data_entry splits the
// range again.
constexpr uint8_t most_cents = 99;

// The upper bits of the note pick the word and the low five the bit: note 60 is bit 28 of word 1.
// The & 3 keeps the index inside the array for notes above 127.
bool bit(const uint32_t (&set)[4], uint8_t note) { return (set[note >> 5 & 3] >> (note & 31) & 1u) != 0; }
void set_bit(uint32_t (&set)[4], uint8_t note) { set[note >> 5 & 3] |= 1u << (note & 31); }
void clear_bit(uint32_t (&set)[4], uint8_t note) { set[note >> 5 & 3] &= ~(1u << (note & 31)); }
bool any(const uint32_t (&set)[4]) { return (set[0] | set[1] | set[2] | set[3]) != 0; }
void clear(uint32_t (&set)[4]) { set[0] = set[1] = set[2] = set[3] = 0; }

uint8_t set_modulation(GmChannel& c, uint8_t value) {
    // Only a crossing between zero and nonzero is reported: 0 to 1 moves the vibrato, 1 to 64 does
    // not.
    bool was_on = c.modulation > 0;
    c.modulation = value;
    return was_on != (value > 0) ? gm_moved_vibrato : gm_moved_nothing;
}

uint8_t set_sustain(GmChannel& c, bool down) {
    c.sustain = down;
    if (down || !any(c.pedalled))
        return gm_moved_nothing;
    // The set is empty by the time the caller sees the flag, so the notes to end are those
    // gm_channel_sounding no longer confirms.
    clear(c.pedalled);
    return gm_moved_pedal_notes;
}

void select_parameter(GmChannel& c, bool non_registered, uint8_t controller, uint8_t value) {
    if (c.non_registered != non_registered) { // the other kind's half no longer counts
        c.non_registered = non_registered;
        c.parameter_msb = c.parameter_lsb = gm_parameter_none;
    }
    bool msb = controller == gm_cc_rpn_msb || controller == gm_cc_nrpn_msb;
    (msb ? c.parameter_msb : c.parameter_lsb) = value;
}

// RPN 0, the bend's range, is the one parameter the drivers have.
uint8_t data_entry(GmChannel& c, uint8_t controller, uint8_t value) {
    // Data for any other parameter is dropped, or it would overwrite the bend's range.
    if (c.non_registered || c.parameter_msb != 0 || c.parameter_lsb != 0)
        return gm_moved_nothing;
    // Each controller replaces its own half and keeps the other: from 200 cents, a fine entry of
    // 50 gives 250, and a coarse entry of 12 then gives 1250.
    uint16_t semitones = c.bend_range_cents / 100, cents = c.bend_range_cents % 100;
    if (controller == gm_cc_data_entry)
        semitones = value;
    else
        cents = value < most_cents ? value : most_cents;
    c.bend_range_cents = static_cast<uint16_t>(semitones * 100 + cents);
    // A centred bend sounds the same at any range, so no pitch needs rewriting.
    return c.bend != gm_bend_centre ? gm_moved_pitch : gm_moved_nothing;
}

uint8_t set_pan(GmChannel& c, uint8_t value) {
    bool moved = gm_pan_side(c.pan) != gm_pan_side(value);
    c.pan = value;
    return moved ? gm_moved_pan : gm_moved_nothing;
}

// CC 121: by General MIDI's rule volume, pan, the bend's range and the
// program stay.
uint8_t reset_controllers(GmChannel& c) {
    // Going through set_sustain lets the pedalled notes go; clearing the flag alone would leave
    // them sounding. Keys still down are kept.
    uint8_t moved = set_modulation(c, 0) | set_sustain(c, false) | gm_moved_levels | gm_moved_pitch;
    c.expression = 127;
    c.bend = gm_bend_centre;
    c.non_registered = false;
    c.parameter_msb = c.parameter_lsb = gm_parameter_none;
    return moved;
}

uint8_t all_keys_up(GmChannel& c, uint8_t moved) {
    // With the pedal down the held keys pass to it, otherwise both sets end empty. The keys must
    // be read here before they are cleared below.
    for (int i = 0; i < 4; ++i)
        c.pedalled[i] = c.sustain ? c.pedalled[i] | c.keys[i] : 0;
    clear(c.keys);
    return moved;
}

} // namespace

uint8_t gm_channel_reset(GmChannel& c) {
    // The flags compare against the old state, so they are gathered before the channel is
    // overwritten.
    uint8_t moved = set_modulation(c, 0) | set_sustain(c, false) | set_pan(c, gm_pan_centre) | gm_moved_levels |
                    gm_moved_pitch;
    GmChannel fresh;
    // Keys still held survive the reset, so their later key-up finds them.
    for (int i = 0; i < 4; ++i)
        fresh.keys[i] = c.keys[i];
    c = fresh;
    return moved;
}

uint8_t gm_channel_control(GmChannel& c, uint8_t controller, uint8_t value) {
    switch (controller) {
    case gm_cc_modulation: return set_modulation(c, value);
    case gm_cc_data_entry:
    case gm_cc_data_entry_fine: return data_entry(c, controller, value);
    case gm_cc_volume: c.volume = value; return gm_moved_levels;
    case gm_cc_pan: return set_pan(c, value);
    case gm_cc_expression: c.expression = value; return gm_moved_levels;
    case gm_cc_sustain: return set_sustain(c, value >= gm_pedal_down);
    case gm_cc_nrpn_lsb:
    case gm_cc_nrpn_msb: select_parameter(c, true, controller, value); return gm_moved_nothing;
    case gm_cc_rpn_lsb:
    case gm_cc_rpn_msb: select_parameter(c, false, controller, value); return gm_moved_nothing;
    case gm_cc_all_sound_off:
        // Both sets are emptied, so the pedal cannot hold a note past this.
        clear(c.keys);
        clear(c.pedalled);
        return gm_moved_sound_off;
    case gm_cc_reset_controllers: return reset_controllers(c);
    case gm_cc_all_notes_off: return all_keys_up(c, gm_moved_notes_off);
    default: return gm_moved_nothing;
    }
}

uint8_t gm_channel_bend(GmChannel& c, uint16_t bend) {
    // A bend has 14 bits; higher ones are dropped.
    c.bend = bend & 0x3FFF;
    return gm_moved_pitch;
}

void gm_channel_key_down(GmChannel& c, uint8_t note) {
    set_bit(c.keys, note);
    // A note struck again belongs to its key, so lifting the pedal no longer ends it.
    clear_bit(c.pedalled, note);
}

// True means the note should end now, false that the pedal holds it. A key-up for a note in
// neither set also gives true, as after all sound off.
bool gm_channel_key_up(GmChannel& c, uint8_t note) {
    if (!bit(c.keys, note))
        return !bit(c.pedalled, note);
    clear_bit(c.keys, note);
    if (!c.sustain)
        return true;
    set_bit(c.pedalled, note);
    return false;
}

bool gm_channel_sounding(const GmChannel& c, uint8_t note) { return bit(c.keys, note) || bit(c.pedalled, note); }
bool gm_channel_pedalled(const GmChannel& c, uint8_t note) { return bit(c.pedalled, note); }

int32_t gm_channel_note_cents(const GmChannel& c, uint8_t note) {
    return gm_note_cents(note, c.bend, c.bend_range_cents);
}

int32_t gm_channel_note_fine_cents(const GmChannel& c, uint8_t note) {
    return gm_note_fine_cents(note, c.bend, c.bend_range_cents);
}

// The masks keep the channel within 0-15 and the program within 0-127.
uint8_t gm_channel_program(uint16_t channel) { return output.channel_program[channel & 15] & 0x7F; }
