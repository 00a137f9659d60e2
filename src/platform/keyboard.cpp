/*
 * Feeds key codes from a pluggable source through one FIFO queue, acting on pending signals before
 * and after each call to the source.
 */
#include "platform/keyboard.h"

#include "platform/signals.h"

KeyboardState keyboard;

namespace {
constexpr uint8_t key_enter = 13;
}

bool key_pressed() {
    signals_poll();
    if (keyboard.pending.empty() && keyboard.source != nullptr)
        keyboard.source(false);
    signals_poll();
    return !keyboard.pending.empty();
}

uint8_t read_key() {
    signals_poll();
    while (keyboard.pending.empty()) {
        // no key can come: as if Enter were pressed, so nothing waits forever
        if (keyboard.headless || keyboard.source == nullptr) {
            if (keyboard.idle_wait != nullptr)
                keyboard.idle_wait();
            return key_enter;
        }
        keyboard.source(true);
        // The source can return for a signal with nothing queued, so the signal is acted on before
        // the loop tests the queue again.
        signals_poll();
    }
    uint8_t code = keyboard.pending.front();
    keyboard.pending.pop_front();
    return code;
}

void keyboard_push(uint8_t code) { keyboard.pending.push_back(code); }

void keyboard_push_extended(uint8_t scan_code) {
    keyboard.pending.push_back(0);
    keyboard.pending.push_back(scan_code);
}
