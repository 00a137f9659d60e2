// General MIDI program names as the monitor shows them (code page 437).
#pragma once

#include <cstdint>

extern const char* const instrument_names[128];
// The name of a program; a placeholder for 128 and above.
const char* instrument_name(uint8_t program);
