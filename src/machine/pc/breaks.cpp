/*
 * Asks the host for a pending stop and turns it into a program halt, with a terminating signal
 * going before a break. Once breaks.acting is set, queries report nothing more.
 */
#include "machine/pc/breaks.h"

#include "machine/host.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"

namespace {

StopRequest pending() {
    if (breaks.acting || host->stop_request == nullptr)
        return {};
    return host->stop_request();
}

[[noreturn]] void act_on_break() {
    // Set before the output, which polls for breaks itself and would come back here.
    breaks.acting = true;
    // Muted output would swallow the "^C".
    console.muted = false;
    console_write_text("^C");
    console_newline();
    halt_program(exit_break);
}

void act(bool breaks_too) {
    StopRequest stop = pending();
    if (stop.terminate_signal != 0) {
        breaks.acting = true;
        halt_program(128 + stop.terminate_signal);
    }
    if (breaks_too && stop.break_key)
        act_on_break();
}

} // namespace

bool breaks_pending() {
    StopRequest stop = pending();
    return stop.break_key || stop.terminate_signal != 0;
}

void breaks_poll() {
    act(true);
}

void breaks_poll_terminate() {
    act(false);
}
