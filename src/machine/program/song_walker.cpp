/*
 * Steps through a song's tracks in playing order, using a heap of absolute ticks, so a pass
 * touches only the tracks that are due. A caller starts the walker, then repeats: ask for the next
 * delay, begin the pass, read each due track's event and next delta, and hand the track back with
 * walker_track_read. Beginning a pass takes the due tracks off the heap, so one not handed back is
 * not visited again until a rebase. The event walk runs the same cycle over its own copy of the
 * tracks, keeping tempo and time as it goes.
 */
#include "machine/program/song_walker.h"

#include <algorithm>

namespace {

// The heap's order: the nearest tick first, then the lower track, so the
// due tracks leave it in track order.
struct Later {
    // The standard heap keeps its greatest entry in front, so "greater" means later here. Tick 10
    // track 2, tick 10 track 0 and tick 5 track 3 leave as tracks 3, 0, 2.
    bool operator()(const WalkerEntry& a, const WalkerEntry& b) const {
        return a.tick > b.tick || (a.tick == b.tick && a.track > b.track);
    }
};
constexpr Later later;

void forget_tick(SongWalker& walker) {
    for (int track : walker.acted)
        walker.acted_slot[static_cast<std::size_t>(track)] = 0;
    walker.acted.clear();
    walker.acted_from.clear();
}

void note_due(SongWalker& walker, int track) {
    auto at = static_cast<std::size_t>(track);
    // A track due again in the same tick, after a delta of 0, keeps its first cursor, the one from
    // the tick's start.
    if (walker.acted_slot[at] != 0)
        return;
    const TrackState& state = walker.tracks[track];
    walker.acted.push_back(track);
    // The slot is the index plus one, so that 0 can mean the track has not acted in this tick.
    walker.acted_slot[at] = static_cast<uint32_t>(walker.acted.size());
    walker.acted_from.push_back({state.track_position, state.running_status, 0});
}

int64_t next_tick_of(const SongWalker& walker, int track) {
    int32_t delta = walker.tracks[track].track_delta;
    // The delta counts from the walker's current tick, so it must be taken before the walker moves
    // on.
    return delta >= 0 ? walker.tick + delta : track_finished;
}

bool is_tempo(const MidiEvent& event) {
    return event.type == EventType::meta && event.meta != nullptr && event.meta->kind == MetaKind::tempo &&
           event.complete;
}

// Runs before the due events are read, so a delay is timed by the tempo in force before them.
void advance_clock(EventWalk& walk, int32_t delay) {
    if (walk.clock_rule == ClockRule::exact)
        exact_time_advance(walk.exact, delay, tick_length(*walk.song, walk.tempo_us));
    else
        walk.elapsed_ms += ticks_to_ms(delay, walk.tempo_ms, walk.song->division);
}

} // namespace

int64_t ticks_to_ms(int64_t ticks, int32_t tempo_ms, uint16_t division) {
    if (division == 0)
        return 0; // refused at load; kept safe for callers that set the song by hand
    // The product is 64-bit and the division drops the fraction: 100 ticks at 500 ms and division
    // 480 give 104 ms.
    return ticks * tempo_ms / division;
}

void read_next_delta(TrackState& track) {
    if (track.track_position >= track.track_length) {
        track.track_delta = track_finished;
        return;
    }
    bool complete = false;
    int32_t delta = read_vlq(track.track_data, track.track_length, track.track_position, complete);
    // A delta cut off by the track's end finishes the track as well.
    track.track_delta = complete && delta >= 0 ? delta : track_finished;
}

void walker_start(SongWalker& walker, TrackState* tracks, int count) {
    // The tracks are used in place, so the array must stay where it is while the walker is in use.
    walker.tracks = tracks;
    walker.count = count;
    walker.tick = 0;
    walker.acted_slot.assign(static_cast<std::size_t>(count), 0);
    // Emptied before the rebase, whose forget_tick would otherwise index the new slots with track
    // numbers from an earlier song.
    walker.acted.clear();
    walker.acted_from.clear();
    walker_rebase(walker);
}

// Rebuilds everything derived from the deltas, counting them from the current tick, which stays as
// it is.
void walker_rebase(SongWalker& walker) {
    forget_tick(walker);
    walker.due.clear();
    walker.heap.clear();
    walker.next_tick.resize(static_cast<std::size_t>(walker.count));
    for (int track = 0; track < walker.count; ++track) {
        int64_t next = next_tick_of(walker, track);
        walker.next_tick[static_cast<std::size_t>(track)] = next;
        if (next >= 0)
            walker.heap.push_back({next, track});
    }
    std::make_heap(walker.heap.begin(), walker.heap.end(), later);
}

int32_t walker_next_delay(const SongWalker& walker) {
    if (walker.heap.empty())
        return -1;
    // Fits 32 bits: each entry was pushed as a 32-bit delta from a tick no later than this one.
    return static_cast<int32_t>(walker.heap.front().tick - walker.tick);
}

void walker_begin_pass(SongWalker& walker, int32_t delay) {
    // A pass without delay is still the same tick, so the cursors saved at its start are kept.
    if (delay > 0)
        forget_tick(walker);
    walker.tick += delay;
    walker.due.clear();
    // The due list is fixed here: a track handed back with a delta of 0 waits for the next pass,
    // which has no delay.
    while (!walker.heap.empty() && walker.heap.front().tick <= walker.tick) {
        std::pop_heap(walker.heap.begin(), walker.heap.end(), later);
        int track = walker.heap.back().track;
        walker.heap.pop_back();
        walker.due.push_back(track);
        note_due(walker, track);
    }
}

void walker_track_read(SongWalker& walker, int track) {
    int64_t next = next_tick_of(walker, track);
    walker.next_tick[static_cast<std::size_t>(track)] = next;
    if (next < 0)
        return;
    walker.heap.push_back({next, track});
    std::push_heap(walker.heap.begin(), walker.heap.end(), later);
}

int32_t walker_delta(const SongWalker& walker, int track) {
    int64_t next = walker.next_tick[static_cast<std::size_t>(track)];
    return next < 0 ? track_finished : static_cast<int32_t>(next - walker.tick);
}

TrackCursor walker_cursor_at_tick_start(const SongWalker& walker, int track) {
    uint32_t slot = walker.acted_slot[static_cast<std::size_t>(track)];
    if (slot != 0)
        return walker.acted_from[slot - 1];
    const TrackState& state = walker.tracks[track];
    // The track's own delta still counts from its last event, so the rest is worked out anew: due
    // at 600 with the walker at 480 gives 120.
    return {state.track_position, state.running_status, walker_delta(walker, track)};
}

void event_walk_start(EventWalk& walk, const Song& song, bool skip_unknown, ClockRule clock_rule) {
    walk.song = &song;
    walk.skip_unknown = skip_unknown;
    walk.clock_rule = clock_rule;
    // Copied before the walker takes the pointer; resizing this vector later would leave the
    // walker with a stale one.
    walk.tracks.assign(song.tracks, song.tracks + song.track_count);
    walker_start(walk.walker, walk.tracks.data(), song.track_count);
    walk.next_due = 0;
    walk.tempo_ms = song.tempo_ms;
    walk.tempo_us = song.tempo_us;
    walk.elapsed_ms = 0;
    walk.exact = {};
    walk.track = -1;
}

bool event_walk_next(EventWalk& walk, MidiEvent& event) {
    SongWalker& walker = walk.walker;
    while (walk.next_due >= walker.due.size()) {
        int32_t delay = walker_next_delay(walker);
        // The clock then stays at the last event's time, which callers take as the song's length.
        if (delay < 0)
            return false;
        advance_clock(walk, delay);
        walker_begin_pass(walker, delay);
        walk.next_due = 0;
    }
    int track = walker.due[walk.next_due++];
    TrackState& state = walk.tracks[static_cast<std::size_t>(track)];
    event = {};
    read_midi_event(state, walk.skip_unknown, event);
    // With the cursor at the end, read_next_delta below finishes the track.
    if (event.stops) // the program ends there
        state.track_position = std::max(state.track_position, state.track_length);
    if (is_tempo(event)) {
        walk.tempo_ms = event.tempo_ms;
        walk.tempo_us = event.tempo_us;
    }
    // Must precede walker_track_read, which turns this delta into the track's next tick.
    read_next_delta(state);
    walker_track_read(walker, track);
    walk.track = track;
    return true;
}

int64_t event_walk_ms(const EventWalk& walk) {
    return walk.clock_rule == ClockRule::exact ? exact_time_ms(walk.exact) : walk.elapsed_ms;
}
