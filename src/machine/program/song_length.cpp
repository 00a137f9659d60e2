#include "machine/program/song_length.h"

#include <algorithm>
#include <vector>

#include "machine/program/midi_event.h"
#include "machine/program/song_clock.h"
#include "machine/program/song_loop.h"

int64_t ticks_to_ms(int64_t ticks, int32_t tempo_ms, uint16_t division) {
    if (division == 0)
        return 0; // refused at load; kept safe for callers that set the song by hand
    return ticks * tempo_ms / division;
}

int32_t smallest_delta(const TrackState *tracks, int count) {
    int32_t smallest = -1;
    for (int n = 0; n < count; ++n) {
        int32_t delta = tracks[n].track_delta;
        if (delta >= 0 && (smallest < 0 || delta < smallest))
            smallest = delta;
    }
    return smallest;
}

void read_next_delta(TrackState &track) {
    if (track.track_position >= track.track_length) {
        track.track_delta = track_finished;
        return;
    }
    bool complete = false;
    int32_t delta = read_vlq(track.track_data, track.track_length, track.track_position, complete);
    track.track_delta = complete && delta >= 0 ? delta : track_finished;
}

namespace {

struct Tempo {
    int32_t ms;  // as the program keeps it
    uint32_t us; // the exact clock's
};

// One track's turn in a pass, as the playback loop takes it; a tempo event
// changes the tempo of the passes after this one.
void visit(TrackState &track, int32_t delay_ticks, bool skip_unknown, Tempo &tempo) {
    if (track.track_delta > 0)
        track.track_delta -= delay_ticks;
    if (track.track_delta != 0)
        return;
    MidiEvent event;
    read_midi_event(track, skip_unknown, event);
    if (event.stops) // the program ends there; the other tracks' time still counts
        track.track_position = std::max<uint32_t>(track.track_position, track.track_length);
    if (event.type == EventType::meta && event.meta != nullptr &&
        event.meta->kind == MetaKind::tempo && event.complete)
        tempo = {event.tempo_ms, event.tempo_us};
    read_next_delta(track);
}

} // namespace

int64_t song_length_ms(const Song &song, bool skip_unknown) {
    return song_length_ms(song, skip_unknown, playback.clock_rule);
}

int64_t song_length_ms(const Song &song, bool skip_unknown, ClockRule clock_rule) {
    if (song_loop.rule == LoopRule::honoured && clock_rule == ClockRule::exact) {
        LoopPlan plan = song_loop_plan(song);
        if (plan.found) // played as often as the run plays it
            return looped_length_ms(plan, song_loop_passes_to_play(), tick_length(song, song.tempo_us).denominator);
    }
    std::vector<TrackState> tracks(song.tracks, song.tracks + song.track_count);
    int count = song.track_count;
    Tempo tempo{song.tempo_ms, song.tempo_us};
    int64_t elapsed_ms = 0;
    ExactTime exact;
    for (int32_t delay = smallest_delta(tracks.data(), count); delay >= 0;
         delay = smallest_delta(tracks.data(), count)) {
        if (clock_rule == ClockRule::exact)
            exact_time_advance(exact, delay, tick_length(song, tempo.us));
        else
            elapsed_ms += ticks_to_ms(delay, tempo.ms, song.division);
        for (TrackState &track : tracks)
            visit(track, delay, skip_unknown, tempo);
    }
    return clock_rule == ClockRule::exact ? exact_time_ms(exact) : elapsed_ms;
}
