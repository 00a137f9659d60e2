// The PC text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
#pragma once

#include <cstdint>

constexpr int dos_colour_count = 16;
constexpr int dos_background_count = 8;

constexpr int attribute_foreground(uint8_t attribute) { return attribute & 0x0F; }
constexpr int attribute_background(uint8_t attribute) { return (attribute >> 4) & 0x07; }
constexpr bool attribute_blink(uint8_t attribute) { return (attribute & 0x80) != 0; }

// DOS colour order (blue = 1, red = 4) to the terminal order (red = 1,
// blue = 4) that both ANSI SGR and curses use; bright colours add 8.
constexpr int terminal_colour_of_dos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int terminal_colour(int dos_colour) {
    return terminal_colour_of_dos[dos_colour & 7] + (dos_colour & 8);
}
