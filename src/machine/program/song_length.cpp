#include "machine/program/song_length.h"

int64_t song_length_ms(const Song& song, const LengthSettings& settings) {
    // the loop's marks are General MIDI's, and so is the exact clock they are timed by
    if (settings.loop_rule == LoopRule::honoured && settings.clock_rule == ClockRule::exact) {
        LoopPlan plan = song_loop_plan(song);
        if (plan.found)
            return looped_length_ms(plan, settings.loop_passes, tick_length(song, song.tempo_us).denominator);
        if (settings.skip_unknown) // the plan's walk was the length pass's own
            return exact_time_ms(plan.song_end_time);
    }
    EventWalk walk;
    event_walk_start(walk, song, settings.skip_unknown, settings.clock_rule);
    MidiEvent event;
    while (event_walk_next(walk, event)) {
    }
    return event_walk_ms(walk);
}
