#include "machine/pc/console.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "machine/pc/breaks.h"


namespace {

constexpr uint8_t char_beep = 7, char_backspace = 8, char_line_feed = 10, char_return = 13;

std::size_t cell_offset(int row, int column) {
    return static_cast<std::size_t>(row - 1) * screen_row_bytes +
           static_cast<std::size_t>(column - 1) * 2;
}

void blank_cells(std::size_t offset, std::size_t cells, uint8_t attribute) {
    for (std::size_t i = 0; i < cells; ++i) {
        console.screen_memory[offset + 2 * i] = ' ';
        console.screen_memory[offset + 2 * i + 1] = attribute;
    }
}

void scroll_up() {
    std::memmove(console.screen_memory, console.screen_memory + screen_row_bytes,
                 screen_bytes - screen_row_bytes);
    blank_cells(screen_bytes - screen_row_bytes, screen_columns, attribute_normal);
}

// Moving below the last row scrolls the screen up one row.
void next_row() {
    if (console.cursor_row == screen_rows)
        scroll_up();
    else
        ++console.cursor_row;
}

// A glyph in column 80 leaves the cursor behind it (column 81) on that row:
// only a further glyph moves to the next row, so a line of exactly 80
// columns ends where it is and pushes nothing below it.
void put_glyph(uint8_t character) {
    if (console.cursor_column > screen_columns && console.clip_at_row_end)
        return;
    if (console.cursor_column > screen_columns) {
        console.cursor_column = 1;
        next_row();
    }
    std::size_t offset = cell_offset(console.cursor_row, console.cursor_column);
    console.screen_memory[offset] = character;
    console.screen_memory[offset + 1] = console.text_attribute;
    ++console.cursor_column;
}

void write_byte(uint8_t character);

} // namespace

void console_reset() {
    console = {};
    blank_cells(0, screen_bytes / 2, attribute_normal);
}

namespace {

// A control byte acts on the cursor; every other byte is a glyph.
void write_byte(uint8_t character) {
    switch (character) {
    case char_beep:
        break; // no sound and no raw BEL on the terminal
    case char_backspace:
        if (console.cursor_column > 1)
            --console.cursor_column;
        break;
    case char_line_feed:
        if (!console.clip_at_row_end)
            next_row();
        break;
    case char_return:
        console.cursor_column = 1;
        break;
    default:
        put_glyph(character);
    }
}

} // namespace

void console_write_char(uint8_t character) {
    breaks_poll();
    if (console.muted)
        return;
    ++console.change_count;
    write_byte(character);
}

// One check for a stop and one change for the whole text.
void console_write_text(std::string_view text) {
    breaks_poll();
    if (console.muted)
        return;
    ++console.change_count;
    for (char c : text)
        write_byte(static_cast<uint8_t>(c));
}

void console_write_cstring(const char* text) { console_write_text(std::string_view(text)); }

// One text for blanks and digits: one stop check, one change.
void console_write_number(int64_t value, int width) {
    char digits[24]; // an int64 takes at most 20 characters
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string text(static_cast<std::size_t>(std::max<int64_t>(0, width - (end - digits))), ' ');
    text.append(digits, end);
    console_write_text(text);
}

// A carriage return and a line feed, which the clip at the row's end lets through.
void console_newline() {
    breaks_poll();
    if (console.muted)
        return;
    ++console.change_count;
    console.cursor_column = 1;
    next_row();
}

void clear_to_line_end() {
    breaks_poll();
    if (console.muted)
        return;
    ++console.change_count;
    if (console.cursor_column > screen_columns)
        return; // behind column 80: nothing is left of the row
    blank_cells(cell_offset(console.cursor_row, console.cursor_column),
                static_cast<std::size_t>(screen_columns - console.cursor_column + 1),
                console.text_attribute);
}

void move_cursor(int column, int row) {
    if (console.muted || column < 1 || column > screen_columns || row < 1 || row > screen_rows)
        return;
    console.cursor_column = column;
    console.cursor_row = row;
    ++console.change_count;
}

int cursor_row() { return console.cursor_row; }

void set_text_mode_80x50() {
    console.text_attribute = console.normal_attribute & 0x7F;
    blank_cells(0, screen_bytes / 2, console.text_attribute);
    console.cursor_column = 1;
    console.cursor_row = 1;
    ++console.change_count;
}

uint8_t screen_byte(std::size_t offset) {
    return offset < screen_bytes ? console.screen_memory[offset] : 0;
}

void set_screen_byte(std::size_t offset, uint8_t value) {
    if (offset >= screen_bytes)
        return;
    console.screen_memory[offset] = value;
    ++console.change_count;
}
