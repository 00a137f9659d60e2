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
    opl_chip2_write,      // as opl_write, of the second OPL3 (two chips)
    opl_chip2_write_high, // as opl_write_high, of the second OPL3
};

constexpr bool sound_event_is_opl(SoundEventKind kind) {
    return kind == SoundEventKind::opl_write || kind == SoundEventKind::opl_write_high ||
           kind == SoundEventKind::opl_chip2_write || kind == SoundEventKind::opl_chip2_write_high;
}
// 0 for the first chip's writes, 1 for the second's.
constexpr unsigned sound_event_chip(SoundEventKind kind) {
    return kind == SoundEventKind::opl_chip2_write || kind == SoundEventKind::opl_chip2_write_high ? 1 : 0;
}
constexpr bool sound_event_is_high_set(SoundEventKind kind) {
    return kind == SoundEventKind::opl_write_high || kind == SoundEventKind::opl_chip2_write_high;
}
// An OPL event's register: 100h-1FFh for a chip's second set, and 200h
// above for the second chip (as the FM driver counts them).
constexpr uint16_t sound_event_register(SoundEventKind kind, uint16_t value) {
    return static_cast<uint16_t>(sound_event_chip(kind) << 9 | (sound_event_is_high_set(kind) ? 0x100 : 0) |
                                 value >> 8);
}
// The kind of a write to that register (000h-3FFh, as above).
constexpr SoundEventKind sound_event_opl_kind(uint16_t reg) {
    constexpr SoundEventKind kinds[4] = {SoundEventKind::opl_write, SoundEventKind::opl_write_high,
                                         SoundEventKind::opl_chip2_write, SoundEventKind::opl_chip2_write_high};
    return kinds[reg >> 8 & 3];
}

// To the host, stamped with the clock's time.
void sound_out(SoundEventKind kind, uint16_t value);
