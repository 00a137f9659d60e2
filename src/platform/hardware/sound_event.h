// A register change of a sound chip, stamped with the clock's time in
// samples since program start. The synthesis side applies it at that sample.
#pragma once

#include <cstdint>

enum class SoundEventKind : uint8_t {
    speaker_gate,    // value: port 61h bits 0-1
    speaker_divisor, // value: PIT channel 2 count (0 means 65536)
    speaker_stop,    // control byte written: the counter waits for a new count
    opl_write,       // value: register << 8 | data
};

struct SoundEvent {
    uint64_t time_samples;
    SoundEventKind kind;
    uint16_t value;
};
