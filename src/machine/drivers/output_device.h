// The output device: one table of five operations, filled by the selection.
// General MIDI playback adds slots for what the file says beyond notes; the
// drivers as written leave them empty, and an empty slot hears nothing.
#pragma once

#include <cstdint>

#include "machine/pc/exit_chain.h"

using DeviceOperation = void (*)();
using NoteOperation = void (*)(uint16_t channel, uint16_t note, uint16_t value);

// channel and two values: a controller and its value, a pressure, a bend
using ChannelOperation = void (*)(uint16_t channel, uint16_t value1, uint16_t value2);

struct OutputDevice {
    DeviceOperation reset = nullptr;
    DeviceOperation silence = nullptr;
    NoteOperation note_on = nullptr;
    NoteOperation note_off = nullptr;
    NoteOperation key_pressure = nullptr;
    ChannelOperation control_change = nullptr;   // controller 0-127, value 0-127
    ChannelOperation channel_pressure = nullptr; // pressure 0-127, 0
    ChannelOperation pitch_bend = nullptr;       // 0-16383 (8192 is the centre), 0
    DeviceOperation general_midi_reset = nullptr; // a GM, GS or XG reset: every channel's controllers
};

// Which drivers the selection installs: as the program was written, or
// those that play a song as General MIDI.
enum class DriverSet : uint8_t { as_written, general_midi };

// General MIDI's percussion channel (10, counted from 1).
constexpr uint16_t gm_drum_channel = 9;

// Selection flags
constexpr uint8_t device_flag_speaker = 2;
constexpr uint8_t device_flag_fm = 4;

struct OutputState {
    DriverSet drivers = DriverSet::as_written; // chosen when the song starts
    OutputDevice device;
    bool opl3 = false; // the card is an OPL3, as its setup says: General MIDI's FM driver uses it
    uint8_t chips = 1; // 2: a second OPL3 beside it (38Ch-38Fh), as a dual-chip card has
    uint8_t channel_program[16] = {};
    ExitProcedure previous_exit_procedure = nullptr;
};
extern OutputState& output; // a member of the machine

bool select_output_device(uint8_t flags);
// The selection took the FM synthesizer.
bool output_device_is_fm();
// The note of this channel chooses no pitch: the FM driver's rhythm
// section (a drum is never transposed).
bool output_note_is_drum(uint16_t channel);
void device_exit_procedure();
