// The song's length on the player's clock, from its events and tempo
// alone: the passes of the playback loop without showing, sounding or
// waiting, over a copy of the track cursors. The song is not changed.
#pragma once

#include <cstdint>

#include "machine/program/playback.h"
#include "machine/song/song.h"

// ticks * tempo / division in 64 bits: a huge delta with a slow tempo gives
// the long wait it means instead of a wrapped one.
int64_t ticks_to_ms(int64_t ticks, int32_t tempo_ms, uint16_t division);
// The smallest pending delta of the tracks; -1 when every one has finished.
int32_t smallest_delta(const TrackState *tracks, int count);
// Reads the track's next delta, or marks it finished.
void read_next_delta(TrackState &track);
// skip_unknown as the option: it decides where an unknown event ends a track.
// The clock rule is the song's run's (playback.clock_rule) unless given.
int64_t song_length_ms(const Song &song, bool skip_unknown);
int64_t song_length_ms(const Song &song, bool skip_unknown, ClockRule clock_rule);
