// Note activity panel: one row per channel, one half cell per note; the
// counters live in the attribute bytes of screen memory.
#pragma once

#include <cstdint>

constexpr uint8_t panel_cell_char = 0xDE; // right-half block
constexpr int panel_rows = 17;

struct PanelState {
    uint16_t panel_row = 0; // 1-based row of the header line
};
extern PanelState& panel; // a member of the machine

void draw_note_panel();
void panel_mark_note(uint16_t channel, uint16_t note, bool starts);
