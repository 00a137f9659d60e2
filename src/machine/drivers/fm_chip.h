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
// An OPL3's second set (100h-1F5h) as the first, without 01h-04h and BDh;
// besides: 104h 4-operator pairs, 105h bit 0 OPL3 mode, and C0h-C8h bits
// 4-5 a voice's left and right outputs (in OPL3 mode).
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

// Register addresses. An operator register is its base plus the operator's
// offset, a voice register its base plus the voice (0-8).
constexpr uint8_t opl_test_register = 0x01;
constexpr uint8_t opl_timer1_register = 0x02;
constexpr uint8_t opl_timer_control_register = 0x04;
constexpr uint8_t opl_character_base = 0x20;
constexpr uint8_t opl_level_base = 0x40;
constexpr uint8_t opl_attack_decay_base = 0x60;
constexpr uint8_t opl_sustain_release_base = 0x80;
constexpr uint8_t opl_frequency_low_base = 0xA0;
constexpr uint8_t opl_key_block_base = 0xB0;
constexpr uint8_t opl_rhythm_register = 0xBD;
constexpr uint8_t opl_feedback_connection_base = 0xC0;
constexpr uint8_t opl_wave_base = 0xE0;

// 01h
constexpr uint8_t opl_wave_select_enable = 0x20;
// 04h
constexpr uint8_t opl_timer_reset_flags = 0x80;
constexpr uint8_t opl_timer1_mask = 0x40;
constexpr uint8_t opl_timer2_mask = 0x20;
constexpr uint8_t opl_timer2_start = 0x02;
constexpr uint8_t opl_timer1_start = 0x01;
// 40h
constexpr uint8_t opl_level_key_scale = 0xC0;
constexpr uint8_t opl_level_attenuation = 0x3F; // all bits: the most, 47.25 dB
// B0h
constexpr uint8_t opl_key_on = 0x20;
// BDh; the driver leaves both depths at their low setting
constexpr uint8_t opl_rhythm_tremolo_depth = 0x80;
constexpr uint8_t opl_rhythm_vibrato_depth = 0x40;
constexpr uint8_t opl_rhythm_mode = 0x20; // kept on in every BDh write
constexpr uint8_t opl_rhythm_bass_drum = 0x10;
constexpr uint8_t opl_rhythm_snare = 0x08;
constexpr uint8_t opl_rhythm_tom_tom = 0x04;
constexpr uint8_t opl_rhythm_top_cymbal = 0x02;
constexpr uint8_t opl_rhythm_hi_hat = 0x01;
// C0h
constexpr uint8_t opl_connection_both_sound = 0x01; // else the modulator drives the carrier

// The operators of voice v: its modulator at operator offset
// opl_voice_modulator[v], its carrier 3 above (voices 0-2, 3-5 and 6-8 take
// the offsets 0-5, 8-13 and 16-21). An OPL3's voices 9-17 are the second
// register set's 0-8: their registers are 100h above (opl_write's bit 8).
// With two chips, voices 18-35 are the second chip's 0-17: 200h above
// (bit 9). So voice / 9 gives the chip and the set.
inline constexpr uint8_t opl_voice_modulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                   0x0A, 0x10, 0x11, 0x12};
constexpr uint8_t opl_set_voices = 9;
constexpr uint8_t opl_chip_voices = 18; // an OPL3's
constexpr uint16_t opl_second_set = 0x100;
constexpr uint16_t opl_second_chip = 0x200;
constexpr uint8_t opl_carrier_distance = 3;
// 0, 100h, 200h or 300h: the chip and set bits of voice 0-35's registers.
constexpr uint16_t opl_set_of(uint16_t voice) {
    return static_cast<uint16_t>(voice / opl_set_voices << 8);
}
constexpr uint16_t opl_modulator_offset(uint16_t voice) {
    return static_cast<uint16_t>(opl_set_of(voice) | opl_voice_modulator[voice % opl_set_voices]);
}
constexpr uint16_t opl_carrier_offset(uint16_t voice) {
    return static_cast<uint16_t>(opl_modulator_offset(voice) + opl_carrier_distance);
}
// A voice register (A0h, B0h, C0h) of voice 0-35.
constexpr uint16_t opl_voice_register(uint8_t base, uint16_t voice) {
    return static_cast<uint16_t>(opl_set_of(voice) | (base + voice % opl_set_voices));
}

// reg 100h-1FFh: the OPL3's second set, at 38Ah/38Bh; 200h-3FFh the same
// of the second chip, at 38Ch-38Fh.
void opl_write(uint16_t reg, uint8_t value);
uint8_t opl_status();

// One register each, by operator offset (opl_modulator_offset,
// opl_carrier_offset) or by voice.
void opl_write_character(uint16_t operator_offset, uint8_t value);      // 20h
void opl_write_level(uint16_t operator_offset, uint8_t value);          // 40h
void opl_write_attack_decay(uint16_t operator_offset, uint8_t value);   // 60h
void opl_write_sustain_release(uint16_t operator_offset, uint8_t value); // 80h
void opl_write_frequency_low(uint16_t voice, uint16_t fnumber);        // A0h: its low 8 bits
void opl_write_key_block(uint16_t voice, bool key_on, uint16_t block, uint16_t fnumber); // B0h
void opl_write_feedback_connection(uint16_t voice, uint8_t value);     // C0h
// BDh: rhythm mode on, the given opl_rhythm_* drum bits keyed, both depths low.
void opl_write_rhythm(uint8_t drums);

void fm_wait_ms(uint16_t count);
bool fm_detect();
void fm_reset();
void fm_silence();
// BDh := the shadow's instrument bits with rhythm mode on.
void fm_write_rhythm();
