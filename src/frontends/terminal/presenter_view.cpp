#include "frontends/terminal/presenter_view.h"

#include <algorithm>
#include <cstddef>

#include "machine/pc/console.h"
#include "machine/program/panel.h"

namespace {

constexpr int panel_height = panel_rows + 1; // the header and its rows
constexpr int static_report_rows = 2;        // the banner and "Ticks = ": never rewritten
constexpr int notice_lines = 3;
constexpr int overlay_gap = 2; // blank cells kept between the screen's text and the overlay
constexpr int notice_min_span = 16; // a narrower blank end would cut a notice to bits

void add_rows(PresenterView& view, int from, int count) {
    for (int row = from; row < from + count && row < screen_rows; ++row)
        view.rows.push_back(row);
}

bool cell_blank(const uint8_t* screen_memory, int row, int column) {
    std::size_t offset = static_cast<std::size_t>(row) * screen_row_bytes + 2 * static_cast<std::size_t>(column);
    uint8_t character = screen_memory[offset], attribute = screen_memory[offset + 1];
    return (character == ' ' || character == 0) && (attribute & 0x70) == 0;
}

// The first column of the row's blank end that the overlay may take.
int free_from(const uint8_t* screen_memory, int row, int columns) {
    int last = -1;
    for (int column = 0; column < columns; ++column)
        if (!cell_blank(screen_memory, row, column))
            last = column;
    return last < 0 ? 0 : last + 1 + overlay_gap;
}

int span_of(const uint8_t* screen_memory, int row, int columns) {
    return std::max(columns - free_from(screen_memory, row, columns), 0);
}

OverlayLine right_aligned(int row, int columns, const std::string& text, bool state) {
    return {row, columns - static_cast<int>(text.size()), text, state};
}

// The row for the state: the first that holds it whole, else the widest.
int state_row(const uint8_t* screen_memory, int columns, std::size_t width) {
    int widest = -1, widest_span = 0;
    for (int row = 0; row < screen_rows; ++row) {
        int span = span_of(screen_memory, row, columns);
        if (static_cast<std::size_t>(span) >= width)
            return row;
        if (span > widest_span) {
            widest = row;
            widest_span = span;
        }
    }
    return widest;
}

// As many of the words from `at` as fit in width; a word longer than a
// whole line is cut.
std::string take_words(const std::string& text, std::size_t& at, std::size_t width) {
    while (at < text.size() && text[at] == ' ')
        ++at;
    std::size_t fits = at; // the end of the last word that fits
    for (std::size_t scan = at; scan < text.size();) {
        std::size_t word_end = std::min(text.find(' ', scan), text.size());
        if (word_end - at > width)
            break;
        fits = word_end;
        for (scan = word_end; scan < text.size() && text[scan] == ' ';)
            ++scan;
    }
    if (fits == at)
        fits = std::min(text.size(), at + width);
    std::string line = text.substr(at, fits - at);
    at = fits;
    return line;
}

void add_notice(std::vector<OverlayLine>& lines, const uint8_t* screen_memory, int columns, int from_row,
                const std::string& notice) {
    std::size_t at = 0;
    int placed = 0;
    for (int row = from_row; row < screen_rows && placed < notice_lines && at < notice.size(); ++row) {
        int span = span_of(screen_memory, row, columns);
        if (span < notice_min_span)
            continue;
        std::string line = take_words(notice, at, static_cast<std::size_t>(span));
        if (!line.empty())
            lines.push_back(right_aligned(row, columns, line, false));
        ++placed;
    }
}

} // namespace

PresenterView presenter_view(int lines, int columns, int panel_row) {
    (void)columns; // every column shows what fits; only the rows are chosen
    PresenterView view;
    if (lines >= screen_rows) {
        add_rows(view, 0, screen_rows);
        if (lines > screen_rows)
            view.rows.push_back(view_status_row);
        else
            view.overlay = true;
        return view;
    }
    int room = std::max(lines - 1, 0);
    int panel_top = panel_row - 1;
    if (panel_row <= 0 || panel_top + panel_height <= room) {
        add_rows(view, 0, room); // the panel, when drawn, fits below the rows above it
    } else {
        int panel_shown = std::min(panel_height, room);
        int monitor_room = room - panel_shown;
        // the rows every pass rewrites matter more than the banner above them
        int start = std::min(static_report_rows, std::max(panel_top - monitor_room, 0));
        add_rows(view, start, std::min(monitor_room, panel_top - start));
        add_rows(view, panel_top, panel_shown);
    }
    if (lines > 0)
        view.rows.push_back(view_status_row);
    return view;
}

std::vector<OverlayLine> presenter_overlay(const uint8_t* screen_memory, int columns, const std::string& state,
                                           const std::string& notice) {
    columns = std::clamp(columns, 0, screen_columns);
    std::vector<OverlayLine> lines;
    int row = state.empty() ? -1 : state_row(screen_memory, columns, state.size());
    if (row >= 0) {
        std::size_t width = static_cast<std::size_t>(span_of(screen_memory, row, columns));
        lines.push_back(right_aligned(row, columns, state.substr(0, width), true));
    }
    if (!notice.empty())
        add_notice(lines, screen_memory, columns, row + 1, notice);
    return lines;
}

std::string presenter_state_text(bool at_prompt, bool paused, const std::string& steer) {
    std::string text = at_prompt ? "press a key" : paused ? "paused" : "playing";
    return steer.empty() ? text : text + "  " + steer;
}
