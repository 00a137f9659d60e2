#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <curses.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "frontends/posix/real_clock.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/pc/breaks.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/keyboard.h"
#include "frontends/posix/signals.h"
#include "frontends/terminal/presenter.h"

namespace {

// DOS colour numbers as curses names them
constexpr short curses_of_dos[16] = {
    COLOR_BLACK,     COLOR_BLUE,        COLOR_GREEN,     COLOR_CYAN,
    COLOR_RED,       COLOR_MAGENTA,     COLOR_YELLOW,    COLOR_WHITE,
    COLOR_BLACK + 8, COLOR_BLUE + 8,    COLOR_GREEN + 8, COLOR_CYAN + 8,
    COLOR_RED + 8,   COLOR_MAGENTA + 8, COLOR_YELLOW + 8, COLOR_WHITE + 8,
};

TEST(PresenterColours, SchemeFollowsTheTerminal) {
    struct Case {
        bool has_colours;
        int colours, pairs;
        ColourScheme scheme;
    };
    const std::vector<Case> cases = {
        {true, 256, 65536, ColourScheme::full16},
        {true, 16, 256, ColourScheme::full16},
        {true, 16, 128, ColourScheme::full16},
        {true, 16, 127, ColourScheme::full8},
        {true, 8, 64, ColourScheme::full8}, // the usual 8-colour entry: 64 pairs, pair 0 included
        {true, 8, 63, ColourScheme::foreground8},
        {true, 8, 8, ColourScheme::foreground8},
        {true, 8, 7, ColourScheme::mono},
        {true, 2, 64, ColourScheme::mono},
        {false, 0, 0, ColourScheme::mono},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presenter_colour_scheme(c.has_colours, c.colours, c.pairs), c.scheme)
            << c.colours << " colours, " << c.pairs << " pairs";
}

// For every attribute: the pair exists, shows the attribute's colours
// (or the scheme's best approximation), and bright/blink come out right.
TEST(PresenterColours, EveryAttributeGetsItsColours) {
    for (ColourScheme scheme : {ColourScheme::full16, ColourScheme::full8, ColourScheme::foreground8,
                                ColourScheme::mono}) {
        std::set<std::pair<short, short>> seen;
        for (int attribute = 0; attribute < 256; ++attribute) {
            int foreground = attribute & 0x0F, background = (attribute >> 4) & 7;
            CellLook look = presenter_cell_look(static_cast<uint8_t>(attribute), scheme);
            ASSERT_GE(look.pair, 0);
            ASSERT_LT(look.pair, presenter_pair_count(scheme)) << "attribute " << attribute;
            PairColours colours = presenter_pair_colours(look.pair, scheme);
            seen.insert({colours.foreground, colours.background});
            EXPECT_EQ(look.blink, (attribute & 0x80) != 0);
            std::string where = "scheme " + std::to_string(int(scheme)) + " attribute " + std::to_string(attribute);
            switch (scheme) {
            case ColourScheme::full16:
                EXPECT_EQ(colours.foreground, curses_of_dos[foreground]) << where;
                EXPECT_EQ(colours.background, curses_of_dos[background]) << where;
                EXPECT_FALSE(look.bold) << where;
                break;
            case ColourScheme::full8:
                EXPECT_EQ(colours.foreground, curses_of_dos[foreground & 7]) << where;
                EXPECT_EQ(colours.background, curses_of_dos[background]) << where;
                EXPECT_EQ(look.bold, foreground >= 8) << where;
                break;
            case ColourScheme::foreground8:
                EXPECT_EQ(colours.foreground, curses_of_dos[foreground & 7]) << where;
                EXPECT_EQ(colours.background, COLOR_BLACK) << where;
                EXPECT_EQ(look.bold, foreground >= 8) << where;
                break;
            case ColourScheme::mono:
                EXPECT_EQ(look.bold, foreground >= 8) << where;
                EXPECT_EQ(look.reverse, background != 0) << where;
                break;
            }
        }
        // no two combinations share a pair where the terminal has enough
        std::size_t combinations[] = {128, 64, 8, 1};
        EXPECT_EQ(seen.size(), combinations[int(scheme)]);
    }
}

// Pair 0 cannot be defined with init_pair; the presenter makes it light
// grey on black, so that must be the only attribute mapped to it.
TEST(PresenterColours, PairZeroIsLightGreyOnBlack) {
    for (ColourScheme scheme : {ColourScheme::full16, ColourScheme::full8, ColourScheme::foreground8}) {
        PairColours colours = presenter_pair_colours(0, scheme);
        EXPECT_EQ(colours.foreground, COLOR_WHITE);
        EXPECT_EQ(colours.background, COLOR_BLACK);
        EXPECT_EQ(presenter_cell_look(0x07, scheme).pair, 0);
    }
}

TEST(PresenterKeys, TerminalKeysBecomePcKeyCodes) {
    struct Case {
        bool function_key;
        uint32_t value;
        KeyAction action;
        uint8_t code;
    };
    const std::vector<Case> cases = {
        {false, 'a', KeyAction::plain, 'a'},
        {false, 13, KeyAction::plain, 13},   // Enter
        {false, 27, KeyAction::plain, 27},   // Esc
        {false, 8, KeyAction::plain, 8},
        {false, 0x7F, KeyAction::plain, 8},  // the Backspace key of most terminals
        {false, 3, KeyAction::break_request, 0}, // Ctrl-C in raw mode
        {false, 0, KeyAction::extended, 3},  // Ctrl-2: never a lone 0 in the queue
        {false, 0xE9, KeyAction::plain, 0x82}, // é typed in UTF-8
        {false, 0x263A, KeyAction::none, 0},   // a symbol of the control range is no key
        {false, 0x4E2D, KeyAction::none, 0},
        {true, KEY_UP, KeyAction::extended, scan::up},
        {true, KEY_DOWN, KeyAction::extended, scan::down},
        {true, KEY_LEFT, KeyAction::extended, scan::left},
        {true, KEY_RIGHT, KeyAction::extended, scan::right},
        {true, KEY_HOME, KeyAction::extended, scan::home},
        {true, KEY_END, KeyAction::extended, scan::end},
        {true, KEY_PPAGE, KeyAction::extended, scan::page_up},
        {true, KEY_NPAGE, KeyAction::extended, scan::page_down},
        {true, KEY_IC, KeyAction::extended, scan::insert},
        {true, KEY_DC, KeyAction::extended, scan::del},
        {true, static_cast<uint32_t>(KEY_F(1)), KeyAction::extended, 59},
        {true, static_cast<uint32_t>(KEY_F(5)), KeyAction::extended, 63},
        {true, static_cast<uint32_t>(KEY_F(10)), KeyAction::extended, 68},
        {true, static_cast<uint32_t>(KEY_F(11)), KeyAction::none, 0},
        {true, KEY_BACKSPACE, KeyAction::plain, 8},
        {true, KEY_ENTER, KeyAction::plain, 13},
        {true, KEY_RESIZE, KeyAction::resize, 0},
        {true, KEY_MOUSE, KeyAction::none, 0},
    };
    for (const Case& c : cases) {
        TranslatedKey key = presenter_translate_key(c.function_key, c.value);
        EXPECT_EQ(key.action, c.action) << (c.function_key ? "key " : "char ") << c.value;
        EXPECT_EQ(key.code, c.code) << (c.function_key ? "key " : "char ") << c.value;
    }
}

TEST(PresenterNotice, OnlyWhenTheTerminalIsTooSmall) {
    struct Case {
        int columns, lines;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {80, 50, ""},
        {200, 60, ""},
        {80, 24, "Velkaro needs an 80x50 terminal (this one is 80x24)"},
        {79, 50, "Velkaro needs an 80x50 terminal (this one is 79x50)"},
        {132, 43, "Velkaro needs an 80x50 terminal (this one is 132x43)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presenter_size_notice(c.columns, c.lines), c.notice);
}

// Without a terminal the presenter must stay out of the way.
TEST(PresenterClosed, HooksDoNothingAndCloseIsHarmless) {
    presenter = {};
    uint8_t codes[4];
    EXPECT_EQ(presenter_read_keys(false, codes, 4), host_no_keys);
    EXPECT_EQ(presenter_read_keys(true, codes, 4), host_no_keys); // must not block
    presenter_close();
    presenter_close();
    EXPECT_FALSE(presenter.open);
}

// A real session on a pseudo-terminal: a child process opens the
// presenter, reads keys the test types, closes it, and reports back.
struct PtyRun {
    std::string output;       // all the child drew
    std::vector<int> report;  // key codes, then -1 and the halt code, then terminal modes
};

void write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void pty_child(int report_fd, int key_count) {
    setenv("TERM", "xterm-256color", 1);
    signals_install(); // as the program does first: Ctrl-C stays a signal in raw mode
    static Host terminal_host;
    terminal_host.read_keys = presenter_read_keys;
    terminal_host.stop_request = signals_stop_request;
    SongRun run;
    run.host = &terminal_host;
    machine_start_song(run);
    console_write_text("Velkaro \x82");
    if (!presenter_open())
        _exit(10);
    std::vector<int> report;
    try {
        for (int i = 0; i < key_count; ++i)
            report.push_back(read_key());
    } catch (const Halt& halt) {
        report.push_back(-1);
        report.push_back(halt.code);
    }
    presenter_close();
    termios modes{};
    tcgetattr(STDIN_FILENO, &modes);
    report.push_back((modes.c_lflag & ICANON) != 0);
    report.push_back((modes.c_lflag & ECHO) != 0);
    write(report_fd, report.data(), report.size() * sizeof(int));
    _exit(0);
}

// Reads the pty until `wanted` shows up, or until the child is done.
bool read_until(int master, std::string& output, const std::string& wanted) {
    int64_t give_up = monotonic_ns() + 10'000'000'000;
    while (monotonic_ns() < give_up) {
        if (!wanted.empty() && output.find(wanted) != std::string::npos)
            return true;
        pollfd watch{master, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            return wanted.empty(); // EIO: the child closed the terminal
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

PtyRun run_on_pty(const std::string& typed, int key_count) {
    int report_pipe[2];
    EXPECT_EQ(pipe(report_pipe), 0);
    winsize size{};
    size.ws_row = screen_rows;
    size.ws_col = screen_columns;
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0)
        pty_child(report_pipe[1], key_count);
    close(report_pipe[1]);
    PtyRun run;
    // keys typed before raw mode would be echoed, and 03h would raise SIGINT
    EXPECT_TRUE(read_until(master, run.output, "Velkaro"));
    std::size_t drawn = run.output.size();
    write_all(master, typed);
    read_until(master, run.output, "");
    run.output.erase(0, drawn);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    int value;
    while (read(report_pipe[0], &value, sizeof value) == sizeof value)
        run.report.push_back(value);
    close(report_pipe[0]);
    close(master);
    return run;
}

TEST(PresenterOnPty, KeysArriveAsPcCodesAndTheTerminalIsGivenBack) {
    struct Case {
        const char* name;
        std::string typed;
        int key_count;
        std::vector<int> report; // codes (or -1, halt code), icanon, echo
    };
    const std::vector<Case> cases = {
        {"plain and extended keys", "x\x1b[A\r\x1bOP\x7f", 8, {'x', 0, 72, 13, 0, 59, 8, 'q', 1, 1}},
        {"Ctrl-C is Ctrl-Break", "\x03", 1, {-1, exit_break, 1, 1}},
        {"Ctrl-\\ and Ctrl-Z are plain keys", "\x1c\x1a", 2, {0x1c, 0x1a, 1, 1}},
    };
    for (const Case& c : cases) {
        signal_state = {};
        // the last key lets the first case end; the Ctrl-C case never reads it
        PtyRun run = run_on_pty(c.typed + "q", c.key_count);
        EXPECT_EQ(run.report, c.report) << c.name;
        // the final screen stays on the terminal after curses has left
        std::size_t dump = run.output.rfind("\x1b[0;37;40mVelkaro \xC3\xA9");
        EXPECT_NE(dump, std::string::npos) << c.name;
    }
}

} // namespace
