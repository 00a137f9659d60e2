// WOPL banks, the bank editors' format ("WOPL3-BANK\0", version 1-3, big-
// endian counts of melodic and percussion banks of 128 instruments each),
// into the General MIDI FM driver's bank table: the first melodic bank for
// the programs, the first percussion bank for the drums. Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/drivers/gm_bank.h"

bool bank_wopl_recognised(const uint8_t* data, std::size_t size);
// The bank the bytes hold; false with what is wrong and where when they
// hold a damaged one. What the bank lacks (its drums, blank programs) is
// the default bank's, and `notice` says so. A 4-op instrument keeps both
// pairs (GmInstrument::four_operator), a pseudo-4-op one two voices.
bool bank_wopl_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice);
