// Playback loop and song clock.
#pragma once

#include <cstdint>

#include "machine/song/song.h"

struct PlaybackState {
    int64_t delay_ticks = 0;
    int64_t wait_ms = 0;
    int64_t elapsed_ms = 0;
};
extern PlaybackState& playback; // a member of the machine

void play_song();
int32_t next_event_delay();
void print_clock();
