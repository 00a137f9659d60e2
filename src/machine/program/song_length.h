// The song's length on the player's clock, from its events and tempo
// alone: the passes of the playback loop without showing, sounding or
// waiting, over a copy of the track cursors. The song is not changed, and
// nothing but the song and the settings given decides the length.
#pragma once

#include <cstdint>

#include "machine/program/song_loop.h"
#include "machine/program/song_walker.h"
#include "machine/song/song.h"

struct LengthSettings {
    bool skip_unknown = false; // as the option: it decides where an unknown event ends a track
    ClockRule clock_rule = ClockRule::as_written;
    LoopRule loop_rule = LoopRule::ignored; // honoured: a loop found is counted as played
    int loop_passes = 0;                    // the loop's passes the run plays (0: once)
};

int64_t song_length_ms(const Song& song, const LengthSettings& settings);
