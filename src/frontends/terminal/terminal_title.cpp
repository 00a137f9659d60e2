/*
 * Writes the terminal's title as escape sequences and puts the old one back, working from one
 * shared state. Opening pushes the old title, song and state changes send a new text only when it
 * differs from the last, and closing pops. A suspend pops early and a resume pushes again, so a
 * close while suspended sends no second pop. Until a supported open, nothing is written.
 */
#include "frontends/terminal/terminal_title.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

TerminalTitleState terminal_title;

namespace {

// Terminals whose description may lack hs but that take OSC 2 and the title stack.
constexpr const char* titled_terminals[] = {"xterm", "rxvt",    "tmux",  "screen",  "alacritty", "kitty",
                                            "foot",  "konsole", "gnome", "wezterm", "vte",       "st-"};

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

std::string state_text(TitleState state) {
    switch (state) {
    case TitleState::playing:
        return "playing";
    case TitleState::stopped_at_unknown:
        return "stopped at an unknown event";
    case TitleState::press_a_key:
        return "press a key";
    case TitleState::paused:
        return "paused";
    case TitleState::failed:
        return "failed";
    }
    return "";
}

// A write may take only part of the bytes, so the rest is sent from where it stopped; a signal's
// interruption is retried.
void send(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t done = write(terminal_title.fd, data, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return; // a title is a courtesy: a terminal that takes none loses nothing
        data += done;
        left -= static_cast<std::size_t>(done);
    }
}

void show(const std::string& text) {
    // While suspended, open is false: the text is only remembered, and resume sends the latest.
    if (terminal_title.suspended)
        terminal_title.shown = text; // for the continue
    if (!terminal_title.open || text == terminal_title.shown)
        return;
    terminal_title.shown = text;
    send(terminal_title_sequence(text));
}

} // namespace

bool terminal_title_supported(const char* term, bool has_status_line) {
    if (has_status_line)
        return true;
    if (term == nullptr)
        return false;
    // Prefixes, so "xterm-256color" matches "xterm".
    for (const char* name : titled_terminals)
        if (starts_with(term, name))
            return true;
    return false;
}

std::string terminal_title_text(const std::string& file, TitleState state, const std::string& detail) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0: the whole name stays.
    // "songs/a.mid" gives "a.mid".
    std::string name = file.empty() ? "standard input" : file.substr(file.find_last_of('/') + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return state_text(state) + (detail.empty() ? "" : " " + detail) + " - " + name + " - velkaro";
}

std::string terminal_title_sequence(const std::string& text) { return "\x1b]2;" + text + "\x07"; }

void terminal_title_open(int fd, bool supported) {
    terminal_title = {};
    if (!supported)
        return;
    terminal_title.fd = fd;
    terminal_title.open = true;
    send(terminal_title_push);
}

void terminal_title_song(const std::string& file) {
    // Kept even when no title is open; later state changes build their text from it.
    terminal_title.song = file;
    show(terminal_title_text(file, TitleState::playing));
}

void terminal_title_state(TitleState state, const std::string& detail) {
    show(terminal_title_text(terminal_title.song, state, detail));
}

void terminal_title_suspend() {
    if (!terminal_title.open)
        return;
    send(terminal_title_pop);
    terminal_title.open = false;
    terminal_title.suspended = true;
}

void terminal_title_resume() {
    if (!terminal_title.suspended)
        return;
    terminal_title.suspended = false;
    terminal_title.open = true;
    send(terminal_title_push);
    std::string text = terminal_title.shown;
    // Cleared first, or show would take the text for a repeat and send nothing.
    terminal_title.shown.clear();
    show(text);
}

void terminal_title_close() {
    if (terminal_title.suspended)
        terminal_title = {}; // popped at the stop
    if (!terminal_title.open)
        return;
    send(terminal_title_pop);
    terminal_title = {};
}
