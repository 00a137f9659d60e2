// The program clock. Its time is the due time: the program's start plus
// every delay_ms so far. How that time passes (a real sleep, a render that
// only counts) is the host's.
#pragma once

#include <cstdint>

struct ClockState {
    uint64_t due_ms = 0; // time since start, by the clock
    // Before this time the song is being sought: no wait reaches the host
    // and no sound event keys a note on (sound_out), so the song's state
    // at the seek point is what playing up to it leaves, reached at once.
    uint64_t seek_to_ms = 0;
};
extern ClockState& program_clock; // a member of the machine

void delay_ms(uint16_t count);
uint64_t clock_now_ms();
// The clock has not yet reached the seek point.
bool clock_seeking();
