// A register change of a sound chip. The port models hand each one to the
// host with the clock's time; the synthesis side applies it at that time.
#pragma once

#include <cstdint>

enum class SoundEventKind : uint8_t {
    speaker_gate,    // value: port 61h bits 0-1
    speaker_divisor, // value: PIT channel 2 count (0 means 65536)
    speaker_stop,    // control byte written: the counter waits for a new count
    opl_write,       // value: OPL2 register << 8 | data
    opl_write_high,  // value: an OPL3's second-set register (100h + r) as r << 8 | data
};

constexpr bool sound_event_is_opl(SoundEventKind kind) {
    return kind == SoundEventKind::opl_write || kind == SoundEventKind::opl_write_high;
}
// An OPL event's register, 100h-1FFh for the second set.
constexpr uint16_t sound_event_register(SoundEventKind kind, uint16_t value) {
    return static_cast<uint16_t>((kind == SoundEventKind::opl_write_high ? 0x100 : 0) | value >> 8);
}

// To the host, stamped with the clock's time.
void sound_out(SoundEventKind kind, uint16_t value);
