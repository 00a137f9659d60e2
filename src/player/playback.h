// Playback loop and song clock.
#pragma once

#include <cstdint>

#include "song/song.h"

struct PlaybackState {
    int64_t delay_ticks = 0;
    int64_t wait_ms = 0;
    int64_t elapsed_ms = 0;
    bool measure_only = false; // a dry run: no waits, no key poll, nothing shown
};
extern PlaybackState playback;

void play_song();
int32_t next_event_delay();
void print_clock();
// Reads the track's next delta, or marks it finished.
void read_next_delta(TrackState& track);
// The song's length on the player's clock, by a dry run that leaves every
// state as it found it.
int64_t measure_song_ms();
