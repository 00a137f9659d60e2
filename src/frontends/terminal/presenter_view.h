// What of the 80x50 screen a terminal of any size shows, and where the
// state (playing or paused, position, level) and the latest notice go:
// a row of their own below the screen or at the bottom of a small
// terminal, or laid over cells the screen leaves blank. Pure functions:
// the overlay is drawn on the terminal only, never into screen memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int view_status_row = -1; // a terminal row that shows the state line

struct PresenterView {
    // one entry per terminal row from the top: a screen row (from 0) or view_status_row
    std::vector<int> rows;
    bool overlay = false; // no row of its own: the state goes over blank cells
};

// panel_row: the note panel's header row (from 1), 0 before it is drawn.
// At 50 rows or more the whole screen shows (a 51st row holds the state
// line); below, the state line takes the last row, the panel what it needs
// above it and the monitor rows above the panel the rest.
PresenterView presenter_view(int lines, int columns, int panel_row);

struct OverlayLine {
    int row = 0;    // screen row, from 0
    int column = 0; // from 0
    std::string text;
    bool state = false; // the state's line, else the notice's
};

// The state right-aligned in the first row whose blank end holds it, the
// notice word-wrapped into the blank ends of the rows below it (at most
// three). A cell is blank when the screen shows nothing there: a space or
// NUL on a black background; one blank cell is kept after the screen's text.
std::vector<OverlayLine> presenter_overlay(const uint8_t* screen_memory, int columns,
                                           const std::string& state, const std::string& notice);

// "playing", "paused" or "press a key" (the song has ended), then the
// steering text (position, level) when the run steers.
std::string presenter_state_text(bool at_prompt, bool paused, const std::string& steer);
