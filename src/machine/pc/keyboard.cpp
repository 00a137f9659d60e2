/*
 * Serves key codes from one shared queue and asks the host only when that queue is empty. Breaks
 * are polled around each fetch, so a signal that comes during a wait is acted on before a key is
 * returned.
 */
#include "machine/pc/keyboard.h"

#include "machine/host.h"
#include "machine/pc/breaks.h"

namespace {

constexpr uint8_t key_enter = 13;
constexpr int keys_per_fetch = 16;

// What the host has goes into the queue; false when no key can ever come.
bool fetch_keys(bool wait) {
    if (host->read_keys == nullptr)
        return false;
    uint8_t codes[keys_per_fetch];
    int count = host->read_keys(wait, codes, keys_per_fetch);
    if (count == host_no_keys)
        return false;
    for (int i = 0; i < count; ++i)
        keyboard.pending.push_back(codes[i]);
    // True even when no key came: the host is still there, so read_key goes round and asks again.
    return true;
}

} // namespace

bool key_pressed() {
    breaks_poll();
    if (keyboard.pending.empty())
        fetch_keys(false);
    breaks_poll();
    return !keyboard.pending.empty();
}

uint8_t read_key() {
    breaks_poll();
    while (keyboard.pending.empty()) {
        if (!fetch_keys(true))
            return key_enter;
        breaks_poll();
    }
    uint8_t code = keyboard.pending.front();
    keyboard.pending.pop_front();
    return code;
}

bool keys_can_come() {
    return !keyboard.pending.empty() || fetch_keys(false);
}

void keyboard_push(uint8_t code) {
    keyboard.pending.push_back(code);
}

// Takes two read_key calls to fetch: F1 gives 0, then 59.
void keyboard_push_extended(uint8_t scan_code) {
    keyboard.pending.push_back(0);
    keyboard.pending.push_back(scan_code);
}
