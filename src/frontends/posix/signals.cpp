/*
 * Records SIGINT, SIGTERM and SIGHUP as flags in signal_state for ordinary code to poll.
 * signals_request_break raises the same break flag without a signal, and nothing here lowers a
 * flag again.
 */
#include "frontends/posix/signals.h"

SignalState signal_state;

namespace {

void on_break(int) { signal_state.break_pending = 1; }
// The latest number wins: a SIGHUP that follows a SIGTERM replaces it.
void on_terminate(int number) { signal_state.terminate_signal = number; }

void install(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a sleep ends early and the flag is seen
    sigaction(number, &action, nullptr);
}

} // namespace

void signals_install() {
    install(SIGINT, on_break);
    install(SIGTERM, on_terminate);
    install(SIGHUP, on_terminate);
}

void signals_request_break() { signal_state.break_pending = 1; }

bool signals_pending() {
    return signal_state.break_pending != 0 || signal_state.terminate_signal != 0;
}

StopRequest signals_stop_request() {
    StopRequest stop;
    stop.break_key = signal_state.break_pending != 0;
    stop.terminate_signal = signal_state.terminate_signal;
    return stop;
}
