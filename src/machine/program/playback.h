// Playback loop and song clock.
#pragma once

#include <cstdint>

#include "machine/program/song_clock.h"
#include "machine/song/song.h"

// How the song's time is kept: as the program was written (each pass's
// wait in whole milliseconds, its remainder dropped), or exactly (tempo in
// microseconds, the remainder carried to the next pass).
enum class ClockRule : uint8_t { as_written, exact };

struct PlaybackState {
    ClockRule clock_rule = ClockRule::as_written; // chosen when the song starts
    int64_t delay_ticks = 0;
    int64_t wait_ms = 0;
    int64_t elapsed_ms = 0;
    ExactTime song_time; // the exact clock: the due events' time in the file
};
extern PlaybackState& playback; // a member of the machine

void play_song();
int32_t next_event_delay();
void print_clock();
// The tempo the monitor shows: as the program keeps it, or the file's rounded.
int32_t tempo_shown_ms();
