// The loop points game songs carry: a "loopStart" and a "loopEnd" marker or
// text event (any case), or controller 111 as the start with the loop then
// ending at the song's end. Honoured under General MIDI only: at the loop's
// end every track goes back to where it stood at the start, held notes are
// released and controllers keep their values; the song's time counts on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/program/midi_event.h"
#include "machine/program/song_clock.h"
#include "machine/program/song_walker.h"
#include "machine/song/song.h"

// As written no loop is honoured; General MIDI honours a sound one.
enum class LoopRule : uint8_t { ignored, honoured };

enum class LoopMark : uint8_t { none, start, end };

// The song at the start of a tick: every track's cursor and the tempo.
struct SongPoint {
    std::vector<TrackCursor> cursors;
    int32_t tempo_ms = 0;
    uint32_t tempo_us = 0;
};

// What a pass over the song's marks found, in playing order.
struct LoopPlan {
    bool found = false;            // a sound loop: one start, then at most one end
    bool ends_at_song_end = false; // no end mark: the loop ends where the song does
    std::string problem;           // marks that make no loop: why (empty: none, or no marks)
    ExactTime start_time;          // the file's time at the loop's start, its end, the song's end
    ExactTime end_time;
    ExactTime song_end_time;
};

struct SongLoopState {
    LoopRule rule = LoopRule::ignored; // chosen when the song starts
    int passes = 0;      // the loop's passes in all; 0: until a key (twice when none can come)
    bool passes_named = false; // the run named them (--loop): the song ends on its own after them
    LoopPlan plan;
    bool tick_seen = false; // a tick has begun: its tempo and pedals below
    int32_t tick_tempo_ms = 0; // the tempo where the current tick began
    uint32_t tick_tempo_us = 0;
    uint16_t pedals_down = 0;  // by channel: the sustain pedal down, as the song's events left it
    SongPoint start;      // the song where the loop starts
    bool started = false;
    bool end_met = false; // this pass met the loop's end: the jump follows the pass, unless it is the last
    int passes_done = 0;  // loop passes played to their end
    bool looped = false;  // the first jump is made: what follows repeats the loop
    uint64_t start_ms = 0; // the program clock at the loop's start and at its first end
    uint64_t first_end_ms = 0;
};
extern SongLoopState& song_loop; // a member of the machine

// The mark an event is, if any.
LoopMark loop_mark_of(const MidiEvent& event);
// The marks of the song in playing order (a pass over copies of the
// cursors); the song is not changed.
LoopPlan song_loop_plan(const Song& song);
// The loaded song's plan under the run's rule: none found when loops are ignored.
LoopPlan song_loop_plan_for_run();
// The loop ends where the song does: no end mark, or one at the song's last tick.
bool loop_ends_with_song(const LoopPlan& plan);
// The plan's song length with the loop played `passes` times (0: once).
int64_t looped_length_ms(const LoopPlan& plan, int passes, int64_t denominator);
// The passes a run plays: its own count, or until a key, or twice when no key can come.
int song_loop_passes_to_play();

// Playback's hooks: the song is planned as it starts; each pass is marked
// at its start (delay_ticks: its wait); each due event is looked at before
// the decoder takes it; after the pass the jump is made if its end was met
// (the walker then goes on from the loop's start).
void song_loop_begin();
void song_loop_pass_start(int32_t delay_ticks);
void song_loop_meet(const SongWalker& walker, const TrackState& track);
void song_loop_pass_end(SongWalker& walker);
// This pass met the loop's end mark and the jump follows it: the events
// still due on that tick (the later tracks') are the song after the loop
// and are not taken; they play in the pass that does not jump, the last.
// Those of the tracks before the mark were taken before it was met and
// belong to the loop (note-offs ending its notes among them); the seam's
// releases end whatever they started. So the seam plays what the capture's
// loop section holds.
bool song_loop_seam_reached();
// The loop is honoured in this song (a sound one was found).
bool song_loop_active();
