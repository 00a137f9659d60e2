// Shows the text screen on the real terminal (curses) and reads its keys.
// Runs on the player's thread only: drawing happens inside the clock's
// waits and the keyboard polls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>
#include <termios.h>

#include "frontends/terminal/presenter_view.h"
#include "machine/pc/console.h"

struct screen; // the curses SCREEN

// How many of the 16 x 8 colour combinations the terminal can show.
enum class ColourScheme {
    full16, // 16 foregrounds on 8 backgrounds: 128 pairs
    full8,  // 8 on 8, bright foregrounds as bold: 64 pairs
    foreground8, // too few pairs: foreground on black, bright as bold
    mono,   // no colours: bold for bright, reverse for a coloured background
};

struct CellLook {
    short pair = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

struct PairColours {
    short foreground = 0; // curses colour numbers
    short background = 0;
};

enum class KeyAction { none, plain, extended, break_request, resize, suspend };

struct TranslatedKey {
    KeyAction action = KeyAction::none;
    uint8_t code = 0; // the byte, or the scan code of an extended key
};

// What a key does to the run when the run steers (--gm) instead of
// stopping at any key.
enum class SteerKey {
    none, pause, quit, next, previous, louder, quieter,
    back, forward, back_long, forward_long, to_start, // seeking: 10 s, 60 s, the start
};

// The run's steering: a key that steers is taken before the machine's
// keyboard queue. act is told each one (a pause after presenter.song.paused
// has changed); true lets the key on to the machine, which ends the song.
// Null: every key goes to the machine, as the program was written.
using SteerAct = bool (*)(SteerKey key);

// What belongs to one song: the keys it was sent, its state, what of its
// screen is drawn. presenter_start_song assigns it {}.
struct PresenterSong {
    std::deque<uint8_t> keys;  // read from the tty, not yet taken by the machine
    std::string steer_status;  // steering's part of the state (position, level)
    bool paused = false;       // held by the steering: the machine waits in the presenter
    bool at_prompt = false;    // the song has ended and waits for a key: every key ends it
    bool drawing_held = false; // the song is being sought: its screen is drawn once it is there
    bool status_drawn = false; // the state and the notice as they are now
    bool notice_drawn = false; // the last frame showed the notice (it goes out of view later)
    uint64_t drawn_change_count = 0;
    bool full_redraw = true;
    uint8_t drawn[screen_bytes] = {}; // screen memory as last drawn
    std::vector<int> drawn_rows;       // the view last drawn
    std::vector<OverlayLine> drawn_overlay;
};

// The time the presenter reads and waits on. Null entries are the real
// clock (monotonic_ns) and the real wait (poll on the tty, woken by its
// input and by signals); the tests put a fake clock here.
struct PresenterClock {
    int64_t (*now_ns)() = nullptr;
    void (*wait_ns)(int64_t timeout_ns) = nullptr; // returns once the time has passed
};

// The run's: the terminal, curses and the title stay from open to close.
struct PresenterState {
    bool open = false;
    screen* terminal = nullptr;
    std::FILE* tty = nullptr;  // /dev/tty, the keys
    int tty_fd = -1;
    termios saved_tty{};
    bool saved_tty_valid = false;
    bool utf8 = true;          // the terminal locale can show the glyphs
    bool input_lost = false;   // the tty hung up: no key can come
    ColourScheme scheme = ColourScheme::mono;
    int lines = 0, columns = 0;
    int64_t last_frame_ns = 0;
    int64_t frame_cost_ns = 0; // how long the last frame took
    uint64_t frames_drawn = 0; // since the terminal was taken
    PresenterClock clock;
    SteerAct steer = nullptr;
    // The latest notice: shown a few seconds, over a song's start too (it
    // may tell of the song before).
    std::string notice;
    int64_t notice_set_ns = 0;
    bool can_suspend = false; // Ctrl-Z stops the job (SIGTSTP was not ignored at start)
    bool suspended = false;   // the terminal was given back for a stop and not yet retaken
    PresenterSong song;
};
extern PresenterState presenter;

// Takes the terminal: keys from /dev/tty, drawing on standard output.
// False when there is no usable terminal; the program then runs headless.
bool presenter_open();
// Gives the terminal back and prints the last screen on it. Safe to repeat.
void presenter_close();
// At each song's start: no key, state or drawn screen of the last song
// reaches this one (keys typed for it and not yet read are dropped too);
// the terminal stays as it is. Harmless while closed.
// again: the same song after a seek, whose keys typed meanwhile still steer it.
void presenter_start_song(bool again = false);
void presenter_wait_hook(int64_t deadline_ns);
void presenter_key_source(bool wait);
// The host's read_keys: what the tty has sent (waiting for a key with wait).
int presenter_read_keys(bool wait, uint8_t* codes, int capacity);
// Draws the screen now, outside any wait (before a load that may block).
void presenter_show();
// A notice: shown for a few seconds beside the state (in the blank cells
// of the report rows at 80x50, on the state line of a smaller or larger
// terminal).
void presenter_set_status(const std::string& text);
// Steering's part of the state (position, level), after the word that says
// playing or paused.
void presenter_set_steer_status(const std::string& text);

// Pure functions, kept apart from curses for the tests.
ColourScheme presenter_colour_scheme(bool has_colours, int colours, int pairs);
int presenter_pair_count(ColourScheme scheme); // pairs in use, pair 0 included
CellLook presenter_cell_look(uint8_t attribute, ColourScheme scheme);
PairColours presenter_pair_colours(short pair, ColourScheme scheme);
// function_key: value is a curses KEY_ code, else a character.
TranslatedKey presenter_translate_key(bool function_key, uint32_t value);
// The steering meaning of a translated key: Space, q or Escape, n or Page
// Down, p or Page Up, + and -, Left and Right, Up and Down, Home.
SteerKey presenter_steer_key(const TranslatedKey& key);
// The state line's text: the notice, with the state at the right end of a
// row of `columns` (the notice cut to make room).
std::string presenter_status_line(const std::string& notice, const std::string& steer, int columns);
// Empty when the terminal holds the whole 80x50 screen; else shown as the
// notice while no other is.
std::string presenter_size_notice(int columns, int lines);
