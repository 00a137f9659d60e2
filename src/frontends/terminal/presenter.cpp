#include "frontends/terminal/presenter.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <curses.h>

#include "formats/screen_dump.h"
#include "frontends/posix/real_clock.h"
#include "frontends/posix/signals.h"
#include "frontends/terminal/terminal_title.h"
#include "machine/host.h"
#include "machine/pc/cp437.h"

PresenterState presenter;

namespace {

constexpr int64_t frame_interval_ns = 20'000'000;  // at most 50 frames a second
constexpr int64_t frame_overdue_ns = 250'000'000;  // drawn even late: the next waits make it up
constexpr int64_t key_wait_slice_ns = 200'000'000; // bounds a signal missed just before poll()
constexpr int escape_delay_ms = 25;
constexpr int64_t no_deadline = INT64_MAX;

int64_t now_ns() {
    return presenter.clock.now_ns != nullptr ? presenter.clock.now_ns() : monotonic_ns();
}

// The user's locale, or UTF-8 when it is left at plain C: terminals of
// today speak UTF-8 and a C locale is usually only an unset one.
bool choose_utf8_locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return true;
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") != 0)
        return false;
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr &&
           std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

wchar_t cell_glyph(uint8_t character) {
    if (!presenter.utf8)
        return character > ' ' && character < 0x7F ? character : (character == 0 ? ' ' : '?');
    auto glyph = static_cast<wchar_t>(cp437_glyph(character));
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

void draw_cell(int row, int column) {
    std::size_t offset = static_cast<std::size_t>(row) * screen_row_bytes + 2 * static_cast<std::size_t>(column);
    CellLook look = presenter_cell_look(console.screen_memory[offset + 1], presenter.scheme);
    wchar_t text[2] = {cell_glyph(console.screen_memory[offset]), 0};
    cchar_t cell;
    setcchar(&cell, text, look_attributes(look), look.pair, nullptr);
    // the bottom-right cell reports ERR (the cursor cannot advance) but is drawn
    mvwadd_wch(stdscr, row, column, &cell);
}

bool cell_changed(int row, int column) {
    std::size_t offset = static_cast<std::size_t>(row) * screen_row_bytes + 2 * static_cast<std::size_t>(column);
    return std::memcmp(console.screen_memory + offset, presenter.song.drawn + offset, 2) != 0;
}

void draw_notice(const std::string& notice) {
    std::string line = notice.substr(0, static_cast<std::size_t>(COLS));
    line.resize(static_cast<std::size_t>(COLS), ' ');
    wattr_set(stdscr, A_REVERSE, 0, nullptr);
    mvwaddnstr(stdscr, LINES - 1, 0, line.c_str(), COLS);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
}

constexpr const char* key_prompt = "press a key";

// The row below the screen, as wide as the terminal (a notice often runs
// past 80 columns).
void draw_status() {
    if (LINES <= screen_rows || COLS < screen_columns)
        return;
    std::string line = presenter_status_line(presenter.song.status, presenter.song.steer_status, COLS);
    mvwaddnstr(stdscr, screen_rows, 0, line.c_str(), COLS);
}

// Cells unchanged since the last frame are skipped; curses sends the rest.
void draw_frame() {
    int64_t start_ns = now_ns();
    std::string notice = presenter_size_notice(COLS, LINES);
    int rows = std::min(LINES, screen_rows) - (notice.empty() ? 0 : 1);
    int columns = std::min(COLS, screen_columns);
    if (presenter.song.full_redraw)
        werase(stdscr);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (presenter.song.full_redraw || cell_changed(row, column))
                draw_cell(row, column);
    if (!notice.empty() && LINES > 0)
        draw_notice(notice);
    else
        draw_status();
    presenter.song.status_drawn = true;
    wnoutrefresh(stdscr);
    doupdate();
    std::memcpy(presenter.song.drawn, console.screen_memory, screen_bytes);
    presenter.song.drawn_change_count = console.change_count;
    presenter.song.full_redraw = false;
    presenter.last_frame_ns = now_ns();
    ++presenter.frames_drawn;
    presenter.frame_cost_ns = presenter.last_frame_ns - start_ns;
}

bool frame_wanted() {
    const PresenterSong& song = presenter.song;
    return song.full_redraw || console.change_count != song.drawn_change_count || !song.status_drawn;
}

// A frame waits for the rate limit, and for enough time before the
// deadline unless the screen has gone stale.
void draw_if_due(int64_t deadline_ns) {
    if (!frame_wanted() || presenter.song.drawing_held)
        return;
    int64_t now = now_ns();
    if (now - presenter.last_frame_ns < frame_interval_ns)
        return;
    bool fits = presenter.frame_cost_ns < deadline_ns - now;
    if (fits || now - presenter.last_frame_ns >= frame_overdue_ns)
        draw_frame();
}

// When the wait must end to draw the next frame.
int64_t next_frame_ns(int64_t now) {
    if (!frame_wanted())
        return no_deadline;
    int64_t at = presenter.last_frame_ns + frame_interval_ns;
    // refused for lack of time before the deadline: try again when stale
    return at > now ? at : presenter.last_frame_ns + frame_overdue_ns;
}

void follow_resize() {
    presenter.lines = LINES;
    presenter.columns = COLS;
    presenter.song.full_redraw = true;
    draw_frame();
}

void lose_input() { presenter.input_lost = true; }

void push_key(uint8_t code) { presenter.song.keys.push_back(code); }

void set_paused(bool paused) {
    if (presenter.song.paused == paused)
        return;
    presenter.song.paused = paused;
    presenter.steer(SteerKey::pause);
}

// With steering, a steering key acts here and reaches the machine only when
// it ends the song; another key is dropped while the song plays, so only
// the keys that end the run stop it. At the song's end every key goes on.
bool key_reaches_machine(const TranslatedKey& key) {
    if (presenter.steer == nullptr)
        return true;
    SteerKey steer = presenter_steer_key(key);
    if (steer == SteerKey::pause) {
        if (presenter.song.at_prompt)
            return true;
        set_paused(!presenter.song.paused);
        return false;
    }
    if (steer == SteerKey::none)
        return presenter.song.at_prompt;
    if (!presenter.steer(steer))
        return false;
    set_paused(false); // the song ends: its clock and sound run out as after any key
    return true;
}

// Moves what the terminal has sent into the keyboard queue; true when a
// key came. Never blocks (the window is in no-delay mode).
bool read_tty_keys() {
    if (presenter.input_lost)
        return false;
    bool got_key = false;
    wint_t value = 0;
    int status;
    while ((status = wget_wch(stdscr, &value)) != ERR) {
        TranslatedKey key = presenter_translate_key(status == KEY_CODE_YES, static_cast<uint32_t>(value));
        switch (key.action) {
        case KeyAction::plain:
            if (key_reaches_machine(key)) {
                push_key(key.code);
                got_key = true;
            }
            break;
        case KeyAction::extended:
            if (key_reaches_machine(key)) {
                push_key(0);
                push_key(key.code);
                got_key = true;
            }
            break;
        case KeyAction::break_request: signals_request_break(); return got_key;
        case KeyAction::resize: follow_resize(); break;
        case KeyAction::none: break;
        }
    }
    return got_key;
}

void wait_for_input(int64_t timeout_ns);

// A pause holds the machine here, wherever it read the key: the screen is
// drawn and keys read until one resumes or ends the song; a break or a
// signal resumes it so that its way out runs as from play.
void hold_while_paused() {
    while (presenter.song.paused && !signals_pending() && !presenter.input_lost) {
        if (frame_wanted())
            draw_frame();
        wait_for_input(key_wait_slice_ns);
        read_tty_keys();
    }
    set_paused(false);
}

bool read_keys() {
    bool got_key = read_tty_keys();
    hold_while_paused();
    return got_key;
}

// Sleeps until the tty has input, a signal came or the time is up.
void wait_for_input(int64_t timeout_ns) {
    timeout_ns = std::max<int64_t>(timeout_ns, 0);
    if (presenter.clock.wait_ns != nullptr) {
        presenter.clock.wait_ns(timeout_ns);
        return;
    }
    if (presenter.input_lost) {
        sleep_until_ns(monotonic_ns() + timeout_ns);
        return;
    }
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000);
    pollfd watch{presenter.tty_fd, POLLIN, 0};
    if (ppoll(&watch, 1, &timeout, nullptr) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        lose_input(); // a hung-up tty would wake poll() at once, for ever
}

void setup_colours() {
    bool colours = has_colors() && start_color() == OK;
    presenter.scheme = presenter_colour_scheme(colours, colours ? COLORS : 0, colours ? COLOR_PAIRS : 0);
    if (!colours)
        return;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK); // pair 0: light grey on black
    for (int pair = 1; pair < presenter_pair_count(presenter.scheme); ++pair) {
        PairColours colour = presenter_pair_colours(static_cast<short>(pair), presenter.scheme);
        init_pair(static_cast<short>(pair), colour.foreground, colour.background);
    }
}

struct KeySequence {
    const char* sequence;
    int key;
};

// Cursor keys as terminals send them outside keypad-transmit mode; some
// ignore that mode, or the terminal description names only the other form.
constexpr KeySequence normal_mode_keys[] = {
    {"\x1b[A", KEY_UP},  {"\x1b[B", KEY_DOWN},  {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
    {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END},  {"\x1bOH", KEY_HOME},   {"\x1bOF", KEY_END},
    {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END}, {"\x1bOA", KEY_UP},    {"\x1bOB", KEY_DOWN},
    {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
};

void define_missing_keys() {
    for (const KeySequence& entry : normal_mode_keys)
        if (key_defined(entry.sequence) == 0)
            define_key(entry.sequence, entry.key);
}

// Ctrl-C stays a signal, so it also ends a load that blocks on a pipe; the
// other signal keys (quit, suspend) stay off as raw mode has them.
void keep_interrupt_key() {
    termios modes{};
    if (tcgetattr(presenter.tty_fd, &modes) != 0)
        return;
    modes.c_lflag |= ISIG;
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (tcsetattr(presenter.tty_fd, TCSANOW, &modes) == 0)
        def_prog_mode(); // curses restores these, not its own raw copy
}

void setup_modes() {
    raw(); // a Ctrl-C that arrives as byte 03h still becomes Ctrl-Break
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
    leaveok(stdscr, TRUE);
    curs_set(0);
    define_missing_keys();
    keep_interrupt_key();
}

bool has_cursor_addressing() {
    char* address = tigetstr(const_cast<char*>("cup"));
    return address != nullptr && address != reinterpret_cast<char*>(-1);
}

void release_tty() {
    if (presenter.saved_tty_valid)
        tcsetattr(presenter.tty_fd, TCSADRAIN, &presenter.saved_tty);
    std::fclose(presenter.tty);
    presenter.tty = nullptr;
    presenter.tty_fd = -1;
}

bool open_tty() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    presenter.tty = fdopen(fd, "r");
    if (presenter.tty == nullptr) {
        close(fd);
        return false;
    }
    presenter.tty_fd = fd;
    presenter.saved_tty_valid = tcgetattr(fd, &presenter.saved_tty) == 0;
    return true;
}

void end_curses() {
    endwin();
    delscreen(presenter.terminal);
    presenter.terminal = nullptr;
}

} // namespace

bool presenter_open() {
    if (presenter.open)
        return true;
    if (!isatty(STDOUT_FILENO) || !open_tty())
        return false;
    presenter.utf8 = choose_utf8_locale();
    presenter.terminal = newterm(nullptr, stdout, presenter.tty);
    if (presenter.terminal == nullptr) {
        release_tty();
        return false;
    }
    set_term(presenter.terminal);
    if (!has_cursor_addressing()) {
        end_curses();
        release_tty();
        return false;
    }
    setup_colours();
    setup_modes();
    terminal_title_open(STDOUT_FILENO, terminal_title_supported(std::getenv("TERM"), tigetflag("hs") > 0));
    presenter.open = true;
    presenter.input_lost = false;
    presenter.last_frame_ns = 0;
    follow_resize();
    return true;
}

void presenter_close() {
    if (!presenter.open)
        return;
    presenter.open = false;
    end_curses();
    terminal_title_close();
    release_tty();
    // the terminal's own screen comes back on endwin: leave ours visible
    screen_dump_write(stdout, ScreenDumpMode::ansi);
}

void presenter_start_song(bool again) {
    presenter.song = {};
    if (presenter.open && !presenter.input_lost && !again)
        flushinp(); // typed during the last song, read by none
}

void presenter_wait_hook(int64_t deadline_ns) {
    if (!presenter.open) {
        sleep_until_ns(deadline_ns);
        return;
    }
    draw_if_due(deadline_ns);
    while (!signals_pending()) {
        int64_t now = now_ns();
        if (now >= deadline_ns)
            return;
        wait_for_input(std::min(deadline_ns, next_frame_ns(now)) - now);
        if (read_keys())
            return;
        draw_if_due(deadline_ns);
    }
}

void presenter_show() {
    if (presenter.open && !presenter.song.drawing_held)
        draw_frame();
}

void presenter_set_status(const std::string& text) {
    presenter.song.status = text;
    presenter.song.status_drawn = false;
}

void presenter_set_steer_status(const std::string& text) {
    if (presenter.song.steer_status == text)
        return;
    presenter.song.steer_status = text;
    presenter.song.status_drawn = false;
}

void presenter_key_source(bool wait) {
    if (!presenter.open)
        return;
    presenter.song.at_prompt = wait; // only the song's end waits for a key
    draw_if_due(no_deadline);
    if (read_keys() || !wait)
        return;
    presenter_set_status(key_prompt);
    terminal_title_state(TitleState::press_a_key); // a terminal of 80x50 has no status row
    if (frame_wanted())
        draw_frame();
    while (!signals_pending() && presenter.song.keys.empty() && !presenter.input_lost) {
        wait_for_input(key_wait_slice_ns);
        read_keys();
        if (frame_wanted())
            draw_frame();
    }
}

int presenter_read_keys(bool wait, uint8_t* codes, int capacity) {
    presenter_key_source(wait);
    int count = 0;
    while (count < capacity && !presenter.song.keys.empty()) {
        codes[count++] = presenter.song.keys.front();
        presenter.song.keys.pop_front();
    }
    if (count == 0 && (!presenter.open || presenter.input_lost))
        return host_no_keys;
    return count;
}
