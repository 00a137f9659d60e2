// FM driver, chip access: register writes with the chip's delays, the timer
// test that finds the chip, reset and silence, and the driver-wide state
// that the note operations work on.
//
// OPL2 registers the driver uses:
//   01        --x-----  waveform selection enable
//   02 / 03   xxxxxxxx  timer 1 / timer 2 preset
//   04        x-------  reset timer flags      -xx-----  mask timer 1, 2
//             ------xx  start timer 2, 1
//   20-35     x-------  tremolo  -x------  vibrato  --x-----  sustained envelope
//             ---x----  key-scale rate         ----xxxx  frequency multiplier
//   40-55     xx------  key-scale level        --xxxxxx  attenuation (0.75 dB)
//   60-75     xxxx----  attack rate            ----xxxx  decay rate
//   80-95     xxxx----  sustain level          ----xxxx  release rate
//   A0-A8     xxxxxxxx  F-number, low 8 bits
//   B0-B8     --x-----  key on   ---xxx--  block (octave)   ------xx  F-number, high 2 bits
//   BD        --x-----  rhythm mode  ---x----  bass drum  ----x---  snare
//             -----x--  tom-tom  ------x-  top cymbal  -------x  hi-hat
//   C0-C8     ----xxx-  feedback               -------x  connection (1: both operators sound)
//   E0-F5     ------xx  waveform
#pragma once

#include <cstdint>

constexpr uint8_t fm_no_voice = 0xFF; // map entry and owner_channel: none

struct FmVoice {
    uint8_t owner_channel;
    uint8_t owner_note;
    int32_t stamp;
};

struct FmState {
    uint8_t fm_voice_map[16][129]; // entry for note n is byte n + 1 of the channel's row
    FmVoice fm_voices[9];
    uint8_t fm_rhythm_shadow;
    int32_t fm_stamp_counter; // allocations since program start; never reset
};
extern FmState& fm; // a member of the machine

constexpr uint8_t opl_rhythm_register = 0xBD;
constexpr uint8_t opl_rhythm_mode = 0x20; // kept on in every BDh write

void opl_write(uint8_t reg, uint8_t value);
uint8_t opl_status();
void fm_wait_ms(uint16_t count);
bool fm_detect();
void fm_reset();
void fm_silence();
// BDh := the shadow's instrument bits with rhythm mode on.
void fm_write_rhythm();
