// The terminal given back where the run cannot end the normal way (the
// program's heap exhausted, a crash signal): curses and stdio may be in any
// state then, so the modes from before the full screen and the bytes that
// leave it are kept in fixed storage while the screen is up, and the
// restore is system calls only (write, tcsetattr), safe in a signal handler
// and with no memory left.
#pragma once

#include <csignal>
#include <cstddef>
#include <termios.h>

struct TerminalRestoreState {
    volatile sig_atomic_t armed = 0;
    int tty_fd = -1; // whose modes come back
    int out_fd = -1; // where the leaving bytes go
    termios modes{};
    bool modes_valid = false;
    char leave[512] = {};
    std::size_t leave_length = 0;
    bool crash_caught = false;
};
extern TerminalRestoreState terminal_restore;

// Once the full screen is up: the modes to give back (null: none) and the
// terminal the screen is drawn on; the leaving bytes are added after.
// Catches the crash signals until disarmed.
void terminal_restore_arm(int tty_fd, const termios* modes, int out_fd);
// Appends to the leaving bytes; a sequence that does not fit is left out
// whole (false), never cut.
bool terminal_restore_add(const char* bytes);
// The screen given back the normal way (a stop, the end): nothing to do.
void terminal_restore_hold(bool held);
// At the end: the crash signals as they were before.
void terminal_restore_disarm();
// The leaving bytes, then the modes; once. Async-signal-safe.
void terminal_restore_now();
