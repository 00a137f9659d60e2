// Playback loop and song clock.
#pragma once

#include <cstdint>

#include "machine/program/song_clock.h"
#include "machine/program/song_length.h"
#include "machine/program/song_walker.h"
#include "machine/song/song.h"

struct PlaybackState {
    ClockRule clock_rule = ClockRule::as_written; // chosen when the song starts
    int64_t delay_ticks = 0;
    int64_t wait_ms = 0;
    int64_t elapsed_ms = 0;
    ExactTime song_time; // the exact clock: the due events' time in the file
    SongWalker walker;   // the song's passes: what is due next
};
extern PlaybackState& playback; // a member of the machine

void play_song();
// The next pass's delay in ticks; -1 when the song has ended.
int32_t next_event_delay();
// The settings this run plays the song by, for its length.
LengthSettings playback_length_settings();
void print_clock();
// The tempo the monitor shows: as the program keeps it, or the file's rounded.
int32_t tempo_shown_ms();
