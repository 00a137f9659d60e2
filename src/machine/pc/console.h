// Text console on an 80x50 colour screen kept in memory, laid out as the
// PC's text buffer: cell (row r, column c, from 0) at byte 160r + 2c,
// character (code page 437) then attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int screen_columns = 80;
constexpr int screen_rows = 50;
constexpr std::size_t screen_row_bytes = 2 * screen_columns;
constexpr std::size_t screen_bytes = screen_row_bytes * screen_rows;
constexpr uint8_t attribute_normal = 0x07;

struct ConsoleState {
    uint8_t screen_memory[screen_bytes] = {};
    int cursor_column = 1; // 1-based; 81: behind column 80, until the next glyph wraps
    int cursor_row = 1;    // 1-based
    uint8_t text_attribute = attribute_normal;
    uint8_t normal_attribute = attribute_normal; // the start-up attribute
    bool muted = false;        // output is dropped (track rows that do not fit)
    bool clip_at_row_end = false; // glyphs behind column 80 and line feeds are dropped: a line
                                  // stays in its row (console_newline still moves on)
    uint64_t change_count = 0; // bumped on every change; the presenter redraws on change
};
extern ConsoleState& console; // a member of the machine

// Blank screen in attribute 07h, cursor top left; the program's start-up state.
void console_reset();

void console_write_text(std::string_view text);
void console_write_char(uint8_t character);
void console_write_cstring(const char* text);
// Decimal, "-" when negative, blanks on the left up to width, never cut.
void console_write_number(int64_t value, int width = 0);
void console_newline();
void clear_to_line_end();
void move_cursor(int column, int row); // from 1; ignored outside the screen
int cursor_row();
void set_text_mode_80x50();

// Direct access for the note panel (the one writer that bypasses the console).
uint8_t screen_byte(std::size_t offset);
void set_screen_byte(std::size_t offset, uint8_t value);
