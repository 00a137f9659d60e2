// The program clock. Its time is the due time: the program's start plus
// every delay_ms so far. How that time passes (a real sleep, a render that
// only counts) is the host's.
#pragma once

#include <cstdint>

// Where a render's and a capture's sample 0 lies: at the program's start
// (as written: the chip's detection is heard as silence), or where the
// song starts playing (General MIDI: the detection comes before the output).
enum class OriginRule : uint8_t { program_start, song_start };

struct ClockState {
    uint64_t due_ms = 0; // time since start, by the clock
    // Before this time the song is being sought: no wait reaches the host
    // and no sound event keys a note on (sound_out), so the song's state
    // at the seek point is what playing up to it leaves, reached at once.
    uint64_t seek_to_ms = 0;
    OriginRule origin_rule = OriginRule::program_start;
    bool song_started = false;
    uint64_t song_start_ms = 0; // the clock when the song started playing
};
extern ClockState& program_clock; // a member of the machine

void delay_ms(uint16_t count);
uint64_t clock_now_ms();
// The clock has not yet reached the seek point.
bool clock_seeking();

// The main program: the device is chosen (the chip detected and reset),
// the song starts playing now.
void clock_start_song();
// The program clock's time of the output's sample 0. With the song-start
// rule, until the song starts it is now: every time so far is at 0.
uint64_t clock_output_origin_ms();
