// OP2 banks: a GENMIDI lump ("#OPL_II#", 175 instruments: the 128 General
// MIDI programs, then the drums of notes 35-81, then their names), as a
// file of its own or inside a WAD ("IWAD"/"PWAD"), into the General MIDI
// FM driver's bank table. Host-free: the front-end reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/drivers/gm_bank.h"

constexpr std::size_t op2_header_bytes = 8;
constexpr std::size_t op2_instrument_bytes = 36;
constexpr std::size_t op2_name_bytes = 32;
constexpr std::size_t op2_instruments = fm_melodic_count + fm_percussion_count; // 175
constexpr std::size_t op2_lump_bytes =
    op2_header_bytes + op2_instruments * (op2_instrument_bytes + op2_name_bytes); // 11,908

// The bytes begin as a GENMIDI lump or a WAD does.
bool bank_op2_recognised(const uint8_t* data, std::size_t size);
// The bank the bytes hold; false with what is wrong and where (no file
// name) when they hold none or a damaged one. `bank` is left unchanged then.
bool bank_op2_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why);
