// General MIDI program names as the monitor shows them (code page 437).
#pragma once

#include <cstdint>

extern const char* const instrument_names[128];
// The name of a program; a placeholder for 128 and above.
const char* instrument_name(uint8_t program);
// General MIDI's drum kit a program of channel 10 chooses: the kit at or
// below it (program 0, the Standard Kit, is below every other); a
// placeholder for 128 and above.
const char* drum_kit_name(uint8_t program);
