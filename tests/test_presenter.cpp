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
#include "frontends/session/song_session.h"
#include "frontends/terminal/presenter.h"
#include "support/presenter_pty.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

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

// With --gm the run steers: a key's meaning after its translation.
TEST(PresenterSteering, KeysThatSteerTheRun) {
    struct Case {
        bool function_key;
        uint32_t value;
        SteerKey steer;
    };
    const std::vector<Case> cases = {
        {false, ' ', SteerKey::pause},
        {false, 'q', SteerKey::quit},      {false, 'Q', SteerKey::quit},
        {false, 27, SteerKey::quit},       // Escape
        {false, 'n', SteerKey::next},      {true, KEY_NPAGE, SteerKey::next},
        {false, 'p', SteerKey::previous},  {true, KEY_PPAGE, SteerKey::previous},
        {false, '+', SteerKey::louder},    {false, '=', SteerKey::louder},
        {false, '-', SteerKey::quieter},
        {false, 'x', SteerKey::none},      {false, 13, SteerKey::none},
        {false, 3, SteerKey::none},        // Ctrl-C stays the break
        {false, 0, SteerKey::none},        // Ctrl-2 is extended 0, 3, not Page Up or Down
        {true, KEY_LEFT, SteerKey::back},  {true, KEY_RIGHT, SteerKey::forward},
        {true, KEY_DOWN, SteerKey::back_long}, {true, KEY_UP, SteerKey::forward_long},
        {true, KEY_HOME, SteerKey::to_start},
        {true, KEY_END, SteerKey::none},   {true, KEY_IC, SteerKey::none},
        {true, KEY_RESIZE, SteerKey::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presenter_steer_key(presenter_translate_key(c.function_key, c.value)), c.steer)
            << (c.function_key ? "key " : "char ") << c.value;
}

TEST(PresenterSteering, StatusRowKeepsTheSteeringTextAtItsEnd) {
    struct Case {
        std::string notice, steer;
        int columns;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"", "", 10, "          "},
        {"hello", "", 10, "hello     "},
        {"", "1:00 / 2:00", 14, "   1:00 / 2:00"},
        {"abc", "0:01", 10, "abc   0:01"},
        {"abcdefghij", "0:01", 10, "abcde 0:01"}, // the notice cut, one blank before
        {"", "paused  1:00 / 2:00  +0 dB", 8, "paused  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presenter_status_line(c.notice, c.steer, c.columns), c.line) << c.notice << "|" << c.steer;
}

TEST(SteeringPosition, PositionAgainstTheLength) {
    struct Case {
        uint64_t at_ms, length_ms;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, 0, "0:00 / 0:00"},
        {83'999, 245'000, "1:23 / 4:05"},
        {300'000, 245'000, "4:05 / 4:05"}, // the end stops at the length
        {59'000, 600'000, "0:59 / 10:00"},
        {61'000, 3'723'000, "0:01:01 / 1:02:03"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(song_session_position_text(c.at_ms, c.length_ms), c.text) << c.at_ms;
}

TEST(SteeringLevel, OneDecibelStepsWithinTheGainRange) {
    struct Case {
        double from;
        int steps;
        double to;
    };
    const std::vector<Case> cases = {
        {0, 1, 1}, {0, -1, -1}, {19, 1, 20}, {20, 1, 20}, {-30, -1, -30}, {-29.5, -1, -30}, {2.5, 1, 3.5},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(song_session_gain_step(c.from, c.steps), c.to) << c.from << " " << c.steps;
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


int keys_to_read = 0; // set before the child is forked

// key codes (or -1 and the halt code), then icanon and echo once closed
std::vector<int> read_keys_then_close() {
    open_on_terminal_host();
    std::vector<int> report;
    try {
        for (int i = 0; i < keys_to_read; ++i)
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
    return report;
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
        // Ctrl-Z gives the terminal back and takes it again (the pty's
        // group has no shell, so the stop itself does not happen), and drops
        // what was typed meanwhile: never a key
        {"Ctrl-\\ is a plain key, Ctrl-Z none", "\x1c\x1ay", 2, {0x1c, 'q', 1, 1}},
    };
    for (const Case& c : cases) {
        signal_state = {};
        keys_to_read = c.key_count;
        // the last key lets the first case end; the Ctrl-C case never reads it
        bool suspends = c.typed.find('\x1a') != std::string::npos;
        std::vector<PtyStep> steps{{"Velkaro", c.typed + (suspends ? "" : "q")}};
        if (suspends) // once the screen is taken again
            steps.push_back({"\x1b[?1049h", "q"});
        PtyRun run = run_on_pty(read_keys_then_close, steps);
        EXPECT_EQ(run.report, c.report) << c.name;
        // the final screen stays on the terminal after curses has left
        std::size_t dump = run.output.rfind("\x1b[0;37;40mVelkaro \xC3\xA9");
        EXPECT_NE(dump, std::string::npos) << c.name;
        // the alternate screen left at close, and at the Ctrl-Z before it
        std::size_t leaves = 0;
        for (std::size_t at = 0; (at = run.output.find("\x1b[?1049l", at)) != std::string::npos; ++at)
            ++leaves;
        EXPECT_EQ(leaves, suspends ? 2u : 1u) << c.name;
    }
}

// Song 1 takes one of two keys typed at once and leaves the other in the
// queue; a third comes late, still unread when song 2 starts. Song 2 must
// see neither, only the key typed while it plays.
std::vector<int> keys_across_two_songs() {
    open_on_terminal_host();
    uint8_t codes[8];
    std::vector<int> report;
    report.push_back(presenter_read_keys(true, codes, 1) == 1 ? codes[0] : -1);
    presenter_set_steer_status("0:01 / 0:02");
    console_write_text("[song1]");
    presenter_show();
    pollfd late{presenter.tty_fd, POLLIN, 0};
    if (poll(&late, 1, 10'000) != 1)
        _exit(11);
    presenter_start_song();
    report.push_back(static_cast<int>(presenter.song.steer_status.size()));
    report.push_back(presenter_read_keys(false, codes, 8)); // what song 2 finds at its start
    console_write_text("[song2]"); // only now is its own key typed
    presenter_show();
    int count = presenter_read_keys(true, codes, 8);
    report.push_back(count >= 1 ? codes[0] : -1);
    presenter_close();
    return report;
}

TEST(PresenterOnPty, AKeyOfTheLastSongDoesNotReachTheNext) {
    signal_state = {};
    PtyRun run =
        run_on_pty(keys_across_two_songs, {{"Velkaro", "ab"}, {"[song1]", "x"}, {"[song2]", "c"}});
    // 'a' for song 1; no state and no key at song 2's start; then its own 'c'
    EXPECT_EQ(run.report, (std::vector<int>{'a', 0, 0, 'c'}));
}

// A fake clock for the presenter: time passes only in its waits.
int64_t fake_now_ns = 0;
int64_t fake_now() { return fake_now_ns; }
void fake_wait(int64_t timeout_ns) { fake_now_ns += timeout_ns; }

int64_t song_start_ns = 0;
int64_t frames_at_start = 0;
int64_t frames_in_first_second = -1;

// The player's real-clock wait on the fake clock: the presenter draws in it.
uint64_t wait_on_fake_clock(uint64_t due_ms) {
    int64_t deadline = song_start_ns + static_cast<int64_t>(due_ms) * 1'000'000;
    int64_t one_second = song_start_ns + 1'000'000'000;
    if (frames_in_first_second < 0 && deadline >= one_second) {
        presenter_wait_hook(one_second);
        frames_in_first_second = static_cast<int64_t>(presenter.frames_drawn) - frames_at_start;
    }
    presenter_wait_hook(deadline);
    return due_ms;
}

// 1.5 s of a note event every tick (5.2 ms), each one a new monitor line.
std::vector<int> frames_while_the_screen_changes() {
    fake_now_ns = 1'000'000'000;
    presenter.clock = {fake_now, fake_wait};
    reset_program_state();
    harness.wait = wait_on_fake_clock;
    if (!presenter_open())
        _exit(10);
    Smf smf(96);
    Bytes body;
    for (int i = 0; i < 144; ++i)
        body = join({body, delta(1), note_on(0, static_cast<uint8_t>(60 + i % 12), 100), delta(1),
                     note_off(0, static_cast<uint8_t>(60 + i % 12), 0)});
    smf.track_body(join({body, delta(0), end_of_track()}));
    song_start_ns = fake_now_ns;
    frames_at_start = static_cast<int64_t>(presenter.frames_drawn);
    uint64_t changes_before = console.change_count;
    int code = run_song(smf.bytes());
    std::vector<int> report{code, console.change_count - changes_before > 200 ? 1 : 0,
                            static_cast<int>(frames_in_first_second)};
    presenter_close();
    return report;
}

// At most 50 frames a second, and no fewer while the screen keeps changing
// and every wait leaves time to draw: counted on a fake clock.
TEST(PresenterOnPty, DrawsAbout50FramesASecondWhileTheScreenChanges) {
    signal_state = {};
    PtyRun run = run_on_pty(frames_while_the_screen_changes, {{"Velkaro", ""}});
    ASSERT_EQ(run.report.size(), 3u);
    EXPECT_EQ(run.report[0], 0) << "the song's exit code";
    EXPECT_EQ(run.report[1], 1) << "the screen changed all along";
    EXPECT_GE(run.report[2], 45) << "frames in the song's first second";
    EXPECT_LE(run.report[2], 50) << "frames in the song's first second";
}

} // namespace
