// --bank: the bank file read whole and handed to the formats' readers.
#pragma once

#include <string>

#include "machine/drivers/gm_bank.h"

// The bank in the file; false with one line naming the file and what is
// wrong (it cannot be read, is no bank, or a damaged one). `notice`, when
// not empty: one line naming the file and what of it is not played as it
// stands.
bool bank_load(const std::string& path, GmBank& bank, std::string& why, std::string& notice);
