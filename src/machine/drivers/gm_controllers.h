// General MIDI's controller numbers, named once for every driver.
#pragma once

#include <cstdint>

constexpr uint8_t gm_cc_modulation = 1;
constexpr uint8_t gm_cc_data_entry = 6;
constexpr uint8_t gm_cc_volume = 7;
constexpr uint8_t gm_cc_pan = 10;
constexpr uint8_t gm_cc_expression = 11;
constexpr uint8_t gm_cc_data_entry_fine = 38;
constexpr uint8_t gm_cc_sustain = 64;
constexpr uint8_t gm_cc_nrpn_lsb = 98;
constexpr uint8_t gm_cc_nrpn_msb = 99;
constexpr uint8_t gm_cc_rpn_lsb = 100;
constexpr uint8_t gm_cc_rpn_msb = 101;
constexpr uint8_t gm_cc_all_sound_off = 120;
constexpr uint8_t gm_cc_reset_controllers = 121;
constexpr uint8_t gm_cc_all_notes_off = 123;

constexpr uint8_t gm_pedal_down = 64;  // a sustain value this high or higher holds
constexpr uint8_t gm_parameter_none = 127; // the null RPN/NRPN: 127/127
