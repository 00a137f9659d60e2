// A bank file for General MIDI's FM driver, recognised by its content (its
// header or layout), never by its name, into the driver's bank table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/drivers/gm_bank.h"

// The bank the bytes hold; false with one line of what is wrong and where
// (no file name) when they are no bank or a damaged one. `notice`: what of
// the bank is not played as it stands (the default bank's instruments in
// place of missing ones, ...); empty when all of it is.
bool bank_file_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice);

// The notice for a bank that lacks programs or drums (or leaves them
// blank): "it lacks 3 programs and 47 drums: the default bank's play for
// them"; empty when it lacks none.
std::string bank_missing_notice(int programs, int drums);
