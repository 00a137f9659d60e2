// Ctrl-C as Ctrl-Break, and the terminating signals. The handlers only set
// flags; the machine asks for them through its host (signals_stop_request)
// and acts on them at console output, key reads and waits.
#pragma once

#include <csignal>

#include "machine/host.h"

struct SignalState {
    volatile sig_atomic_t break_pending = 0;
    volatile sig_atomic_t terminate_signal = 0; // SIGTERM or SIGHUP number
};
extern SignalState signal_state;

void signals_install();
// Raw-mode terminals deliver Ctrl-C as byte 03h: the key reader calls this.
void signals_request_break();
bool signals_pending();
// The host's stop_request.
StopRequest signals_stop_request();
