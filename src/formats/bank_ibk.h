// IBK banks ("IBK\x1A", 128 instruments of 16 bytes, then their names) and
// AIL global timbre libraries (.ad/.opl: an index of patch, bank and offset
// entries ending in FFh FFh, each timbre its length, its transpose and its
// registers), into the General MIDI FM driver's bank table. Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/drivers/gm_bank.h"

// IBK: by its header. What it lacks (drums: it has none) is the default
// bank's, and `notice` says so.
bool bank_ibk_recognised(const uint8_t* data, std::size_t size);
bool bank_ibk_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice);

// AIL: by its layout (an index of entries of banks 0-127 ending in FFh FFh,
// each pointing past it). Bank 0 holds the programs, bank 127 the drums by
// note; what it lacks is the default bank's, and `notice` says so. A
// 4-operator timbre keeps both pairs.
bool bank_ail_recognised(const uint8_t* data, std::size_t size);
bool bank_ail_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice);
