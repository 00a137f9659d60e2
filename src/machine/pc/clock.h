// The program clock. Its time is the due time: the program's start plus
// every delay_ms so far. How that time passes (a real sleep, a render that
// only counts) is the host's.
#pragma once

#include <cstdint>

struct ClockState {
    uint64_t due_ms = 0; // time since start, by the clock
};
extern ClockState& program_clock; // a member of the machine

void delay_ms(uint16_t count);
uint64_t clock_now_ms();
