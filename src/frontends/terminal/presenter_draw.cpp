/*
 * Paints the text screen, the state and the notice through curses and decides when a new frame is
 * worth its time. The wait loop asks presenter_next_frame_ns how long it may sleep, then
 * presenter_draw_if_due draws if something changed and the time allows. A frame compares the
 * console's screen memory with the copy in presenter.song, repaints the cells that differ, and
 * stores what it drew as the base for the next comparison. curses must be running before a frame
 * is drawn.
 */
#include "frontends/terminal/presenter_draw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <curses.h>

#include "frontends/posix/real_clock.h"
#include "frontends/terminal/presenter.h"
#include "frontends/terminal/presenter_view.h"
#include "machine/pc/console.h"
#include "machine/pc/cp437.h"
#include "machine/program/panel.h"

namespace {

constexpr int64_t frame_interval_ns = 20'000'000;  // at most 50 frames a second
constexpr int64_t frame_overdue_ns = 250'000'000;  // drawn even late: the next waits make it up
constexpr int64_t notice_shown_ns = 5'000'000'000; // then the notice goes out of view
constexpr int64_t no_deadline = INT64_MAX;

wchar_t cell_glyph(uint8_t character) {
    if (!presenter.utf8)
        return character > ' ' && character < 0x7F ? character : (character == 0 ? ' ' : '?');
    auto glyph = static_cast<wchar_t>(cp437_glyph(character));
    // wcwidth gives -1, 0 or 2 for unprintable, combining and wide glyphs; they would break the
    // rule of one column per cell.
    return wcwidth(glyph) == 1 ? glyph : L'?';
}

attr_t look_attributes(const CellLook& look) {
    attr_t attributes = A_NORMAL;
    if (look.bold)
        attributes |= A_BOLD;
    if (look.blink)
        attributes |= A_BLINK;
    if (look.reverse)
        attributes |= A_REVERSE;
    return attributes;
}

std::size_t cell_offset(int row, int column) {
    // A cell is two bytes, the character and then its attribute, so column 3 starts 6 bytes into
    // its row.
    return static_cast<std::size_t>(row) * screen_row_bytes + 2 * static_cast<std::size_t>(column);
}

void put_cell(int terminal_row, int column, wchar_t glyph, attr_t attributes, short pair) {
    wchar_t text[2] = {glyph, 0};
    cchar_t cell;
    setcchar(&cell, text, attributes, pair, nullptr);
    // the bottom-right cell reports ERR (the cursor cannot advance) but is drawn
    mvwadd_wch(stdscr, terminal_row, column, &cell);
}

// The first line that covers the cell wins. Its end is exclusive: 10 characters at column 60 cover
// 60 to 69. The pointer is into the vector and lasts only while that is unchanged.
const OverlayLine* overlay_at(const std::vector<OverlayLine>& overlay, int row, int column) {
    for (const OverlayLine& line : overlay)
        if (line.row == row && column >= line.column &&
            column < line.column + static_cast<int>(line.text.size()))
            return &line;
    return nullptr;
}

// A cell of the screen, or of the state or notice laid over its blank end.
void draw_cell(int terminal_row, int row, int column, const std::vector<OverlayLine>& overlay) {
    if (const OverlayLine* line = overlay_at(overlay, row, column)) {
        // Unsigned, so that bytes from 80h up fail the ASCII test below and show as a question
        // mark instead of turning negative.
        auto glyph = static_cast<unsigned char>(line->text[static_cast<std::size_t>(column - line->column)]);
        put_cell(terminal_row, column, glyph < 0x80 ? glyph : L'?', line->state ? A_REVERSE : A_BOLD, 0);
        return;
    }
    std::size_t offset = cell_offset(row, column);
    CellLook look = presenter_cell_look(console.screen_memory[offset + 1], presenter.scheme);
    put_cell(terminal_row, column, cell_glyph(console.screen_memory[offset]), look_attributes(look), look.pair);
}

bool cell_changed(int row, int column) {
    std::size_t offset = cell_offset(row, column);
    // Both bytes are compared, so a cell whose colour alone changed is repainted too.
    return std::memcmp(console.screen_memory + offset, presenter.song.drawn + offset, 2) != 0;
}

bool overlay_has_row(const std::vector<OverlayLine>& overlay, int row) {
    return std::any_of(overlay.begin(), overlay.end(), [row](const OverlayLine& line) { return line.row == row; });
}

bool same_overlay(const std::vector<OverlayLine>& a, const std::vector<OverlayLine>& b) {
    // With both ends given, std::equal also compares the lengths, so a line added or removed
    // counts as a difference.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const OverlayLine& x, const OverlayLine& y) {
        return x.row == y.row && x.column == y.column && x.text == y.text && x.state == y.state;
    });
}

bool notice_fresh(int64_t now) {
    // A notice set at 10 s is fresh until just before 15 s; an empty one never is.
    return !presenter.notice.empty() && now - presenter.notice_set_ns < notice_shown_ns;
}

// The state line of a row of its own: the notice first, the state at its
// right end (kept whole: the notice is cut for it).
void draw_status_line(int terminal_row, const std::string& notice, const std::string& state) {
    // The text comes back padded to COLS, so it also wipes what a longer earlier line left.
    std::string line = presenter_status_line(notice, state, COLS);
    mvwaddnstr(stdscr, terminal_row, 0, line.c_str(), COLS);
}

void draw_screen_row(int terminal_row, int row, bool whole, const std::vector<OverlayLine>& overlay) {
    int columns = std::min(COLS, screen_columns);
    for (int column = 0; column < columns; ++column)
        if (whole || cell_changed(row, column))
            draw_cell(terminal_row, row, column, overlay);
}

} // namespace

int64_t presenter_now_ns() {
    return presenter.clock.now_ns != nullptr ? presenter.clock.now_ns() : monotonic_ns();
}

// Cells unchanged since the last frame are skipped; curses sends the rest.
void presenter_draw_frame() {
    if (presenter.suspended)
        return; // a signal ends the run before the terminal is retaken
    PresenterSong& song = presenter.song;
    int64_t start_ns = presenter_now_ns();
    PresenterView view = presenter_view(LINES, COLS, panel.panel_row);
    bool fresh = notice_fresh(start_ns);
    std::string notice = fresh ? presenter.notice : presenter_size_notice(COLS, LINES);
    std::string state = presenter_state_text(song.at_prompt, song.paused, song.steer_status);
    std::vector<OverlayLine> overlay;
    if (view.overlay)
        overlay = presenter_overlay(console.screen_memory, COLS, state, notice);
    // With other rows in view, a terminal row no longer holds the screen row that was drawn there,
    // so comparing cells proves nothing and everything is repainted.
    bool full = song.full_redraw || view.rows != song.drawn_rows;
    bool overlay_moved = !same_overlay(overlay, song.drawn_overlay);
    if (full)
        werase(stdscr);
    for (int at = 0; at < static_cast<int>(view.rows.size()) && at < LINES; ++at) {
        int row = view.rows[static_cast<std::size_t>(at)];
        if (row == view_status_row) {
            draw_status_line(at, notice, state);
            continue;
        }
        // Where the overlay moved, the screen memory beneath may be unchanged. Rows of the new
        // overlay are repainted to show it, rows of the old one to remove it.
        bool whole = full || (overlay_moved && (overlay_has_row(overlay, row) || overlay_has_row(song.drawn_overlay, row)));
        draw_screen_row(at, row, whole, overlay);
    }
    wnoutrefresh(stdscr);
    doupdate();
    // From here on the frame becomes the base of the next comparison. The rows and the overlay are
    // moved from, so nothing below may read them.
    std::memcpy(song.drawn, console.screen_memory, screen_bytes);
    song.drawn_change_count = console.change_count;
    song.drawn_rows = std::move(view.rows);
    song.drawn_overlay = std::move(overlay);
    song.notice_drawn = fresh;
    song.status_drawn = true;
    song.full_redraw = false;
    // Taken after doupdate, so the cost includes sending to the terminal and the frame interval
    // runs from the end of a frame.
    presenter.last_frame_ns = presenter_now_ns();
    ++presenter.frames_drawn;
    presenter.frame_cost_ns = presenter.last_frame_ns - start_ns;
}

bool presenter_frame_wanted() {
    const PresenterSong& song = presenter.song;
    // An expired notice asks for one more frame to remove it; that frame clears notice_drawn,
    // which ends the request.
    return song.full_redraw || console.change_count != song.drawn_change_count || !song.status_drawn ||
           (song.notice_drawn && !notice_fresh(presenter_now_ns()));
}

void presenter_draw_if_due(int64_t deadline_ns) {
    if (!presenter_frame_wanted() || presenter.song.drawing_held)
        return;
    int64_t now = presenter_now_ns();
    if (now - presenter.last_frame_ns < frame_interval_ns)
        return;
    // The last frame's cost is the estimate for this one. If it took 8 ms and the deadline is 5 ms
    // away, the frame is put off, but once 250 ms have passed since the last one it is drawn
    // anyway.
    bool fits = presenter.frame_cost_ns < deadline_ns - now;
    if (fits || now - presenter.last_frame_ns >= frame_overdue_ns)
        presenter_draw_frame();
}

int64_t presenter_next_frame_ns(int64_t now) {
    if (!presenter_frame_wanted())
        return presenter.song.notice_drawn ? presenter.notice_set_ns + notice_shown_ns : no_deadline;
    // With the last frame at 100 ms, a call at 110 ms gives 120 ms and a call at 130 ms gives 350
    // ms.
    int64_t at = presenter.last_frame_ns + frame_interval_ns;
    // refused for lack of time before the deadline: try again when stale
    return at > now ? at : presenter.last_frame_ns + frame_overdue_ns;
}
