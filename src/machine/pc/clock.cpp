#include "machine/pc/clock.h"

#include "machine/host.h"
#include "machine/pc/breaks.h"

void delay_ms(uint16_t count) {
    program_clock.due_ms += count;
    if (host->wait_until_ms != nullptr)
        program_clock.due_ms = host->wait_until_ms(program_clock.due_ms);
    // a break only ends the wait: it is acted on at the next output, where "^C" belongs
    breaks_poll_terminate();
}

uint64_t clock_now_ms() { return program_clock.due_ms; }
