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
#include "frontends/posix/terminal_restore.h"
#include "frontends/terminal/audio_live.h"
#include "frontends/terminal/presenter_draw.h"
#include "frontends/terminal/presenter_suspend.h"
#include "frontends/terminal/terminal_title.h"
#include "machine/host.h"
#include "machine/pc/cp437.h"

PresenterState presenter;

namespace {

constexpr int64_t key_wait_slice_ns = 200'000'000; // bounds a signal missed just before poll()
constexpr int escape_delay_ms = 25;
constexpr int64_t no_deadline = INT64_MAX;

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

void follow_resize() {
    presenter.lines = LINES;
    presenter.columns = COLS;
    presenter.song.full_redraw = true;
    presenter_draw_frame();
}

void lose_input() { presenter.input_lost = true; }

void push_key(uint8_t code) { presenter.song.keys.push_back(code); }

void set_paused(bool paused) {
    if (presenter.song.paused == paused)
        return;
    presenter.song.paused = paused;
    presenter.song.status_drawn = false;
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

// The terminal as the shell had it (and its title) while the job is
// stopped; the time stopped counts as a pause: the clock and the sound move
// on by it, so the song plays on from where it was.
void give_back_and_stop() {
    bool paused = presenter.song.paused; // the pause's own end moves them on
    int64_t stopped_ns = monotonic_ns();
    if (!paused)
        audio_live_pause(true);
    terminal_restore_hold(true); // the shell's terminal now: nothing of ours to leave
    endwin();
    terminal_title_suspend();
    std::fflush(stdout);
    presenter.suspended = true;
    presenter_stop_job();
    if (!paused) {
        int64_t held_ns = monotonic_ns() - stopped_ns;
        real_clock_hold(held_ns);
        audio_live_hold(held_ns);
        audio_live_pause(false);
    }
}

void suspend() {
    if (!presenter.can_suspend)
        return;
    give_back_and_stop();
    if (signals_pending())
        return; // ended while stopped: the way out needs no screen
    presenter.suspended = false;
    terminal_restore_hold(false);
    terminal_title_resume();
    flushinp(); // typed at the shell: none of it is for the player
    clearok(curscr, TRUE); // the terminal's screen is the shell's now
    follow_resize();
}

// Moves what the terminal has sent into the keyboard queue; true when a
// key came. Never blocks (the window is in no-delay mode).
bool read_tty_keys() {
    if (presenter_suspend_requested())
        suspend();
    if (presenter.input_lost || presenter.suspended)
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
        case KeyAction::suspend: suspend(); break;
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
        if (presenter_frame_wanted())
            presenter_draw_frame();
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

// What a way out with no curses left gives back: the modes from before the
// screen and this terminal's own strings that leave it, copied now.
void arm_restore() {
    terminal_restore_arm(presenter.tty_fd, presenter.saved_tty_valid ? &presenter.saved_tty : nullptr,
                         STDOUT_FILENO);
    for (const char* name : {"rmkx", "sgr0", "op", "cnorm", "rmcup"}) {
        char* bytes = tigetstr(const_cast<char*>(name));
        if (bytes != nullptr && bytes != reinterpret_cast<char*>(-1))
            terminal_restore_add(bytes);
    }
    if (terminal_title.open)
        terminal_restore_add(terminal_title_pop);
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
    arm_restore();
    presenter.can_suspend = presenter_suspend_install();
    presenter.suspended = false;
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
    terminal_restore_disarm();
    presenter_suspend_uninstall();
    if (!presenter.suspended) // a stop has given it back already
        endwin();
    delscreen(presenter.terminal);
    presenter.terminal = nullptr;
    presenter.suspended = false;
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
    presenter_draw_if_due(deadline_ns);
    while (!signals_pending()) {
        int64_t now = presenter_now_ns();
        if (now >= deadline_ns)
            return;
        wait_for_input(std::min({deadline_ns, presenter_next_frame_ns(now), now + key_wait_slice_ns}) - now);
        if (read_keys())
            return;
        presenter_draw_if_due(deadline_ns);
    }
}

void presenter_show() {
    if (presenter.open && !presenter.song.drawing_held)
        presenter_draw_frame();
}

void presenter_set_status(const std::string& text) {
    presenter.notice = text;
    presenter.notice_set_ns = presenter_now_ns();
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
    if (presenter.song.at_prompt != wait)
        presenter.song.status_drawn = false;
    presenter.song.at_prompt = wait; // only the song's end waits for a key
    presenter_draw_if_due(no_deadline);
    if (read_keys() || !wait)
        return;
    terminal_title_state(TitleState::press_a_key);
    if (presenter_frame_wanted())
        presenter_draw_frame();
    while (!signals_pending() && presenter.song.keys.empty() && !presenter.input_lost) {
        wait_for_input(key_wait_slice_ns);
        read_keys();
        if (presenter_frame_wanted())
            presenter_draw_frame();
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
