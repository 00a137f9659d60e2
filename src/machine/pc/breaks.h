// Ctrl-Break and the host's terminating signals, acted on where the
// program looks: console output, key reads and waits.
#pragma once

constexpr int exit_break = 255;

struct BreakState {
    bool acting = false; // a stop is being acted on: its own "^C" must not act again
};
extern BreakState &breaks; // a member of the machine

bool breaks_pending();
// Ctrl-Break: "^C", line end, halt 255. A terminating signal: halt 128 + number.
void breaks_poll();
// Waits act on a terminating signal only: a break ends the wait early but
// is acted on at the next console output or key read.
void breaks_poll_terminate();
