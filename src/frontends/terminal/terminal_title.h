// The terminal's title names the song and what it is doing, so a window
// or a tmux pane of exactly 80x50 (no status row) still says when the song
// has ended and waits for a key. The old title cannot be read back, so it
// is saved and restored with the terminal's title stack: pushed before the
// first title, popped on the way out.
#pragma once

#include <string>

enum class TitleState { playing, stopped_at_unknown, press_a_key, paused, failed };

struct TerminalTitleState {
    bool open = false;  // titles are being set; the old one is on the stack
    bool suspended = false; // the old title is back for a stop
    int fd = -1;        // the terminal the presenter draws on
    std::string song;   // as the title names it
    std::string shown;  // the title last sent
};
extern TerminalTitleState terminal_title;

// Whether the terminal has a title: its terminfo entry says it has a status
// line (hs), or its name is one of xterm's kin or a multiplexer's.
bool terminal_title_supported(const char* term, bool has_status_line);
// "STATE DETAIL - NAME - velkaro", what changes first, since most terminals
// and tabs cut a long title at its end; NAME is the file's last part,
// "standard input" for an empty name. Control characters become '?', so a
// file name cannot end the sequence or start another one. detail, when
// there is one, follows the state (the song's position).
std::string terminal_title_text(const std::string& file, TitleState state, const std::string& detail = "");
// The bytes that set it (OSC 2).
std::string terminal_title_sequence(const std::string& text);
constexpr const char* terminal_title_push = "\x1b[22;0t";
constexpr const char* terminal_title_pop = "\x1b[23;0t";

// Pushes the old title; nothing happens after this when not supported.
void terminal_title_open(int fd, bool supported);
void terminal_title_song(const std::string& file); // shows it as playing
void terminal_title_state(TitleState state, const std::string& detail = "");
// A stop (Ctrl-Z): the old title back while the job is stopped, ours again
// when it is continued.
void terminal_title_suspend();
void terminal_title_resume();
// Pops the old title back. Safe to repeat.
void terminal_title_close();
