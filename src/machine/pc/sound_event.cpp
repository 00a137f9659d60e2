#include "machine/pc/sound_event.h"

#include "machine/host.h"
#include "machine/pc/clock.h"

namespace {

constexpr uint8_t opl_key_on = 0x20;      // B0h-B8h: the voice's key-on bit
constexpr uint8_t opl_rhythm_keys = 0x1F; // BDh: the five rhythm instruments' keys

// While seeking the chips learn every register but no key goes down, so
// the next note sounds with the right patch and level and none before it.
uint16_t without_keys(SoundEventKind kind, uint16_t value) {
    if (kind == SoundEventKind::speaker_gate)
        return 0;
    if (!sound_event_is_opl(kind))
        return value;
    auto reg = static_cast<uint8_t>(value >> 8);
    auto data = static_cast<uint8_t>(value & 0xFF);
    if (reg >= 0xB0 && reg <= 0xB8)
        data &= static_cast<uint8_t>(~opl_key_on);
    else if (reg == 0xBD && !sound_event_is_high_set(kind)) // a second set has no rhythm
        data &= static_cast<uint8_t>(~opl_rhythm_keys);
    return static_cast<uint16_t>(reg << 8 | data);
}

} // namespace

void sound_out(SoundEventKind kind, uint16_t value) {
    if (clock_seeking())
        value = without_keys(kind, value);
    if (host->sound_event != nullptr)
        host->sound_event(kind, value, clock_now_ms());
}
