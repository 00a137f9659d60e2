// The output device: one table of five operations, filled by the selection.
#pragma once

#include <cstdint>

#include "machine/pc/exit_chain.h"

using DeviceOperation = void (*)();
using NoteOperation = void (*)(uint16_t channel, uint16_t note, uint16_t value);

struct OutputDevice {
    DeviceOperation reset = nullptr;
    DeviceOperation silence = nullptr;
    NoteOperation note_on = nullptr;
    NoteOperation note_off = nullptr;
    NoteOperation key_pressure = nullptr;
};

// Selection flags
constexpr uint8_t device_flag_speaker = 2;
constexpr uint8_t device_flag_fm = 4;

struct OutputState {
    OutputDevice device;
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
