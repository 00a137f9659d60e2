// The song's passes as the playback loop takes them: each pass waits for
// the nearest event of any track, then every track due at that tick takes
// its event, in track order. A heap keyed by each track's next event's
// tick finds the due tracks, so a pass costs what its due tracks cost, not
// what the song's tracks do. Playback walks the song itself; the length
// pass and the loop plan walk copies of its tracks (EventWalk).
#pragma once

#include <cstdint>
#include <vector>

#include "machine/program/midi_event.h"
#include "machine/program/song_clock.h"
#include "machine/song/song.h"

// How the song's time is kept: as the program was written (each pass's
// wait in whole milliseconds, its remainder dropped), or exactly (tempo in
// microseconds, the remainder carried to the next pass).
enum class ClockRule : uint8_t { as_written, exact };

// ticks * tempo / division in 64 bits: a huge delta with a slow tempo gives
// the long wait it means instead of a wrapped one.
int64_t ticks_to_ms(int64_t ticks, int32_t tempo_ms, uint16_t division);
// Reads the track's next delta, or marks it finished.
void read_next_delta(TrackState& track);

// One track where it stands: what restoring it needs.
struct TrackCursor {
    uint32_t position = 0;
    uint8_t running_status = 0;
    int32_t delta = 0;
};

struct WalkerEntry {
    int64_t tick; // the track's next event's tick
    int32_t track; // its index
};

// The walker reads TrackState::track_delta when a track has read its next
// delta (walker_track_read) and at a rebase; between them the walker's own
// next_tick says where each track stands, so a track that is not due is
// never touched. It points at the tracks it walks: it is not copied.
struct SongWalker {
    TrackState* tracks = nullptr;
    int count = 0;
    int64_t tick = 0;              // the current pass's tick, counted from the song's start
    std::vector<int64_t> next_tick; // each track's next event's tick; finished: track_finished
    std::vector<WalkerEntry> heap;  // the tracks not finished: nearest first, then by track
    std::vector<int> due;           // the current pass's due tracks, in track order
    // The tracks that took an event since the current tick began, and where
    // each stood before its first one (a loop's start goes back there).
    std::vector<int> acted;
    std::vector<TrackCursor> acted_from;
    std::vector<uint32_t> acted_slot; // by track: its place in acted, from 1; 0: not there
};

// Walks the tracks from the song's start, each from its track_delta.
void walker_start(SongWalker& walker, TrackState* tracks, int count);
// The tracks were moved (a loop's jump): each goes on from its
// track_delta counted from the current tick.
void walker_rebase(SongWalker& walker);
// The next pass's delay in ticks (the smallest pending delta); -1 when
// every track has finished.
int32_t walker_next_delay(const SongWalker& walker);
// Starts the pass `delay` ticks on (walker_next_delay's) and fills due.
// A pass with no delay belongs to the tick of the pass before.
void walker_begin_pass(SongWalker& walker, int32_t delay);
// The due track (an index) took its event and read its next delta.
void walker_track_read(SongWalker& walker, int track);
// The track's delta from the current pass's tick (0: due in this pass), or
// track_finished.
int32_t walker_delta(const SongWalker& walker, int track);
// Where the track stood when the current tick began.
TrackCursor walker_cursor_at_tick_start(const SongWalker& walker, int track);

// Every event of a song in playing order, over copies of its tracks (the
// song is not changed), with the song's time by the clock rule; a tempo
// event sets the tempo of the passes after its own.
struct EventWalk {
    const Song* song = nullptr;
    bool skip_unknown = false;
    ClockRule clock_rule = ClockRule::as_written;
    std::vector<TrackState> tracks;
    SongWalker walker;
    std::size_t next_due = 0; // in walker.due
    int32_t tempo_ms = 0;
    uint32_t tempo_us = 0;
    int64_t elapsed_ms = 0; // the clock as written
    ExactTime exact;        // the exact clock
    int track = -1;         // the last event's track
};

// skip_unknown as the option: it decides where an unknown event ends a
// track. The walk points at its own tracks: start it where it stays.
void event_walk_start(EventWalk& walk, const Song& song, bool skip_unknown, ClockRule clock_rule);
// The next event; false at the song's end. An event that stops the program
// ends its track; the other tracks' time still counts.
bool event_walk_next(EventWalk& walk, MidiEvent& event);
// The time of the current pass (at the end: the song's length), by the rule.
int64_t event_walk_ms(const EventWalk& walk);
