// What a General MIDI channel is, for every General MIDI driver: its
// controllers, the parameter data entry sets (RPN 0 is the bend's range),
// the bend, the pedal and which notes sound (key down, or held by the
// pedal). The channel says what a change moved; the driver makes it heard.
#pragma once

#include <cstdint>

#include "machine/drivers/gm_pitch.h"

constexpr uint16_t gm_channel_count = 16;
constexpr uint8_t gm_pan_centre = 64;
// Where a chip with only left, both or right outputs puts a pan (CC 10):
// 0-31 left, 32-95 centre, 96-127 right. A pan less than half-way to a
// side stays centred: hard-panning the gentle spreads songs use (40/88 and
// the like) would pull a song's voices apart.
constexpr uint8_t gm_pan_left_last = 31;
constexpr uint8_t gm_pan_right_first = 96;
enum class GmPanSide : uint8_t { centre, left, right };
constexpr GmPanSide gm_pan_side(uint8_t pan) {
    return pan <= gm_pan_left_last ? GmPanSide::left : pan >= gm_pan_right_first ? GmPanSide::right : GmPanSide::centre;
}

struct GmChannel {
    uint8_t volume = 100;    // CC 7
    uint8_t expression = 127; // CC 11
    uint8_t pan = gm_pan_centre; // CC 10: an OPL3's outputs (the speaker and the OPL2 are mono)
    uint8_t modulation = 0;  // CC 1
    bool sustain = false;    // CC 64
    uint16_t bend = gm_bend_centre; // 0-16383
    uint16_t bend_range_cents = gm_default_bend_range_cents; // RPN 0
    // the parameter data entry sets: an RPN (CC 101/100) or an NRPN (CC 99/98)
    bool non_registered = false;
    uint8_t parameter_msb = 127, parameter_lsb = 127; // 127/127: none
    uint32_t keys[4] = {};     // notes whose key is down
    uint32_t pedalled[4] = {}; // released while the pedal was down, still sounding
};

// What a change moved, for the driver to make heard (bits).
enum GmChange : uint8_t {
    gm_moved_nothing = 0,
    gm_moved_levels = 1,      // volume, expression
    gm_moved_pitch = 2,       // bend, its range
    gm_moved_vibrato = 4,     // modulation turned on or off
    gm_moved_pedal_notes = 8, // notes the pedal held no longer sound
    gm_moved_sound_off = 16,  // CC 120: cut the channel now
    gm_moved_notes_off = 32,  // CC 123: every key is up
    gm_moved_pan = 64,        // CC 10 moved the channel to another side (gm_pan_side)
};

// The GM, GS and XG reset messages: every controller at its power-on
// value (volume 100, expression 127, pan centre, modulation 0, bend centre
// over 2 semitones, pedal up, no parameter selected); keys still down sound on.
// A channel that was off centre moves back (gm_moved_pan).
uint8_t gm_channel_reset(GmChannel& channel);
// A controller's new value (0-127).
uint8_t gm_channel_control(GmChannel& channel, uint8_t controller, uint8_t value);
uint8_t gm_channel_bend(GmChannel& channel, uint16_t bend);

void gm_channel_key_down(GmChannel& channel, uint8_t note);
// The key is up: true when the note ends now (no pedal holds it).
bool gm_channel_key_up(GmChannel& channel, uint8_t note);
// Key down or held by the pedal.
bool gm_channel_sounding(const GmChannel& channel, uint8_t note);
bool gm_channel_pedalled(const GmChannel& channel, uint8_t note);

// Cents above A4 of a note of this channel, bent (gm_pitch: to the cent
// below, or in 1/8192 cent).
int32_t gm_channel_note_cents(const GmChannel& channel, uint8_t note);
int32_t gm_channel_note_fine_cents(const GmChannel& channel, uint8_t note);
// The program a note of this channel plays (the latest program change, 0-127).
uint8_t gm_channel_program(uint16_t channel);
