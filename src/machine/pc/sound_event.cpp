#include "machine/pc/sound_event.h"

#include "machine/host.h"
#include "machine/pc/clock.h"

void sound_out(SoundEventKind kind, uint16_t value) {
    if (host->sound_event != nullptr)
        host->sound_event(kind, value, clock_now_ms());
}
