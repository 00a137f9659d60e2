// Ctrl-C as Ctrl-Break, and the terminating signals. Handlers only set
// flags; signals_poll acts on them at console output, key reads and waits.
#pragma once

#include <csignal>

constexpr int exit_break = 255;

struct SignalState {
    volatile sig_atomic_t break_pending = 0;
    volatile sig_atomic_t terminate_signal = 0; // SIGTERM or SIGHUP number
    bool polling = false;                       // guards the "^C" output
};
extern SignalState signal_state;

void signals_install();
// Raw-mode terminals deliver Ctrl-C as byte 03h: the key reader calls this.
void signals_request_break();
bool signals_pending();
// What signals_poll does once a flag is set.
void signals_act();
// Ctrl-Break: "^C", line end, halt 255. SIGTERM/SIGHUP: halt 128 + number.
// Inline: the console polls on every character it writes.
inline void signals_poll() {
    if (!signal_state.polling && (signal_state.terminate_signal != 0 || signal_state.break_pending != 0))
        signals_act();
}
// Waits act on SIGTERM/SIGHUP only: a break ends the wait early but is acted
// on at the next console output or key read, where "^C" belongs.
inline void signals_poll_terminate() {
    if (!signal_state.polling && signal_state.terminate_signal != 0)
        signals_act();
}
