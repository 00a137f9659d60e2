#include "machine/program/panel.h"

#include <cstddef>

#include "machine/pc/console.h"


namespace {

constexpr int panel_cells = 64;
constexpr int header_numbers = 10;
constexpr int channels = 16;
constexpr uint8_t panel_attribute = 0x07;
constexpr uint8_t hidden_attribute = 0x00; // black on black: a silent cell

// Numbers 1 to 10 above cells 0, 7, 14, ... 63.
void draw_header() {
    console_write_text("   ");
    for (int k = 1; k <= header_numbers; ++k) {
        console_write_number(k);
        console_write_text("      ");
    }
    console_newline();
}

// The label takes the attribute in force, so row 0 keeps the caller's.
void draw_row(int label) {
    console_write_number(label, 2);
    console_write_char('[');
    console.text_attribute = hidden_attribute;
    for (int cell = 0; cell < panel_cells; ++cell)
        console_write_char(panel_cell_char);
    console.text_attribute = panel_attribute;
    console_write_char(']');
    console_newline();
}

} // namespace

void draw_note_panel() {
    panel.panel_row = static_cast<uint16_t>(cursor_row());
    draw_header();
    for (int row = 0; row < panel_rows; ++row)
        draw_row(row);
}

// The attribute byte holds two counters: high nibble the even note, low the
// odd one. The arithmetic is plain modulo 256, so counters borrow and carry
// into each other.
void panel_mark_note(uint16_t channel, uint16_t note, bool starts) {
    if (channel >= channels || note >= 2 * panel_cells)
        return;
    std::size_t offset = (std::size_t{panel.panel_row} + channel) * screen_row_bytes +
                         (note & 0xFE) + 7;
    if (offset >= screen_bytes)
        return;
    uint8_t step = (note & 1) != 0 ? 1 : 16;
    uint8_t value = screen_byte(offset);
    set_screen_byte(offset, static_cast<uint8_t>(starts ? value + step : value - step));
}
