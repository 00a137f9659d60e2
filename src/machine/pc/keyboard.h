// BIOS-style keyboard: a queue of key codes, filled from the host. An
// extended key is the two codes 0 and its scan code.
#pragma once

#include <cstdint>
#include <deque>

// Scan codes of the extended keys the terminal can report.
namespace scan {
constexpr uint8_t f1 = 59, f10 = 68;
constexpr uint8_t home = 71, up = 72, page_up = 73, left = 75, right = 77;
constexpr uint8_t end = 79, down = 80, page_down = 81, insert = 82, del = 83;
} // namespace scan

struct KeyboardState {
    std::deque<uint8_t> pending;
};
extern KeyboardState& keyboard; // a member of the machine

bool key_pressed();
// Waits for a key and takes one code; when no key can come, returns 13
// (Enter) once the host has let the song ring out, so nothing waits forever.
uint8_t read_key();
// False when no key can ever come (no terminal, or its input is lost).
bool keys_can_come();
void keyboard_push(uint8_t code);
void keyboard_push_extended(uint8_t scan_code);
