// PIT channel 2 and port 61h: the register state the speaker driver talks
// to. Each change that matters for the sound goes to the host as an event.
#pragma once

#include <cstdint>

// The PIT's input clock: the 315/22 MHz (14.318 MHz) crystal divided by 12,
// 1,193,181.8 Hz, rounded.
constexpr uint32_t pit_input_hz = 1193182;

struct PitSpeakerState {
    uint8_t port_61 = 0;         // gate bits and the rest, as last written
    uint8_t control = 0;         // last control byte for channel 2
    bool expect_high_byte = false;
    uint8_t low_byte = 0;
    uint16_t divisor = 0;        // last count loaded (0 = 65536)
    bool counting = false;       // a count has been loaded since the control byte
};
extern PitSpeakerState& pit_speaker; // a member of the machine

// Attaches ports 42h, 43h and 61h to the port bus.
void pit_speaker_attach();
// At a seek point: the gate as the sound side has it (closed, nothing was
// keyed on the way), so the driver opens it again for the next note.
void pit_speaker_gate_closed_by_seek();
