// BIOS-style keyboard: a queue of key codes. An extended key is the two
// codes 0 and its scan code.
#pragma once

#include <cstdint>
#include <deque>

// Scan codes of the extended keys the terminal can report.
namespace scan {
constexpr uint8_t f1 = 59, f10 = 68;
constexpr uint8_t home = 71, up = 72, page_up = 73, left = 75, right = 77;
constexpr uint8_t end = 79, down = 80, page_down = 81, insert = 82, del = 83;
} // namespace scan

using KeySource = void (*)(bool wait);

struct KeyboardState {
    std::deque<uint8_t> pending;
    bool headless = false;          // no key can ever come
    KeySource source = nullptr;     // fills `pending`; with wait=true blocks until a key or a signal
    void (*idle_wait)() = nullptr;  // headless: runs in place of waiting for a key that cannot come
};
extern KeyboardState keyboard;

bool key_pressed();
// Waits for a key and takes one code; headless, returns 13 at once.
uint8_t read_key();
void keyboard_push(uint8_t code);
void keyboard_push_extended(uint8_t scan_code);
