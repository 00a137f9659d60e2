/*
 * Finds a song's loop and makes playback repeat it. Before playing, a silent walk over copied
 * cursors collects the marks and their exact times and settles whether they form a usable loop.
 * During play, song_loop_pass_start notes the tempo at each tick's start, song_loop_meet looks at
 * an event before the decoder moves past it, and song_loop_pass_end counts the pass and jumps back
 * by rewriting the live cursors. The hooks share song_loop and depend on that order: the jump
 * restores what the first two saved.
 */
#include "machine/program/song_loop.h"

#include <cctype>

#include "machine/drivers/gm_controllers.h"
#include "machine/drivers/output_device.h"
#include "machine/host.h"
#include "machine/pc/clock.h"
#include "machine/pc/keyboard.h"
#include "machine/program/decoder.h"

namespace {

constexpr uint8_t meta_text_type = 0x01, meta_marker_type = 0x06;
constexpr uint8_t loop_start_controller = 111;
constexpr uint16_t pedal_up = 0, pedal_down = 127;
constexpr uint16_t channel_count = 16;
constexpr int passes_without_keys = 2;

// The word must be given in lower case, since only the text is folded. The whole text has to
// match: "LoopStart" with length 9 does, the same with a trailing space (length 10) does not.
bool same_words(const uint8_t* text, uint32_t length, const char* word) {
    uint32_t at = 0;
    for (; word[at] != '\0'; ++at)
        if (at >= length || std::tolower(text[at]) != word[at])
            return false;
    return at == length;
}

// The current tick's start, for the loop's start: the deltas are as they
// stood once the tick's first pass had taken its wait, so the restored song
// goes on at once.
SongPoint point_at_tick_start(const SongWalker& walker) {
    // The tempo comes from the tick's start and not from the song, because a tempo event earlier
    // in this tick may already have changed it; that event is replayed after the jump.
    SongPoint point{{}, song_loop.tick_tempo_ms, song_loop.tick_tempo_us};
    point.cursors.reserve(static_cast<std::size_t>(walker.count));
    for (int track = 0; track < walker.count; ++track)
        point.cursors.push_back(walker_cursor_at_tick_start(walker, track));
    return point;
}

constexpr int64_t shortest_loop_us = 10'000;

bool same_time(const ExactTime& a, const ExactTime& b) {
    return a.microseconds == b.microseconds && a.remainder == b.remainder;
}

// One mark met by the plan's pass; several of a kind at one tick (controller
// 111 on every channel) are one.
struct MarkCount {
    int starts = 0, ends = 0;
    bool end_before_start = false;
    // No tick is -1, so a mark at tick 0 is still counted.
    int64_t last_start_tick = -1, last_end_tick = -1;
};

void count_mark(MarkCount& count, LoopMark mark, int64_t tick, LoopPlan& plan, const ExactTime& now) {
    // Controller 111 on 16 channels at tick 480 gives one start; one more at tick 960 makes two,
    // and the plan is refused.
    if (mark == LoopMark::start && tick != count.last_start_tick) {
        ++count.starts;
        count.last_start_tick = tick;
        plan.start_time = now;
    } else if (mark == LoopMark::end && tick != count.last_end_tick) {
        // Order is that of the walk, so an end on the start's own tick also counts as before it
        // when its track is visited first.
        if (count.starts == 0)
            count.end_before_start = true;
        ++count.ends;
        count.last_end_tick = tick;
        plan.end_time = now;
    }
}

std::string plan_problem(const MarkCount& count, const LoopPlan& plan) {
    if (count.starts == 0 && count.ends == 0)
        return {};
    if (count.starts > 1 || count.ends > 1)
        return "nested or repeated loop marks";
    if (count.end_before_start)
        return count.starts == 0 ? "a loop end without a loop start" : "a loop start after its end";
    // The song's end stands in here because song_loop_plan fills end_time for a loop without an
    // end mark only after this check.
    const ExactTime& end = count.ends == 0 ? plan.song_end_time : plan.end_time;
    if (same_time(plan.start_time, end))
        return "a loop of no length";
    // repeated until a key, a loop of a few ticks would spin without a wait
    if (end.microseconds - plan.start_time.microseconds < shortest_loop_us)
        return "a loop shorter than 10 ms";
    return {};
}

void tell(const std::string& line) {
    if (host->notice != nullptr)
        host->notice(line);
}

// The pedal a channel's events left down: what the seam must lift for the
// notes it holds to end (controller 123 leaves them sounding). A reset
// message lifts every channel's, as the driver's reset does.
void note_pedal(const MidiEvent& event) {
    if (!event.complete)
        return;
    if (event.type == EventType::system_exclusive && reset_message_name(event) != nullptr) {
        song_loop.pedals_down = 0;
        return;
    }
    if (event.type != EventType::control_change || event.channel >= channel_count)
        return;
    // One bit for each channel: channel 9 is 0x0200.
    auto bit = static_cast<uint16_t>(1u << event.channel);
    if (event.data1 == gm_cc_sustain && event.data2 >= gm_pedal_down)
        song_loop.pedals_down |= bit;
    else if (event.data1 == gm_cc_sustain || event.data1 == gm_cc_reset_controllers)
        song_loop.pedals_down &= static_cast<uint16_t>(~bit);
}

// Every note ends, those the pedal holds too; the pedal then goes down
// again, as the song left it, for what the loop plays next.
void release_held_notes() {
    if (output.device.control_change == nullptr)
        return;
    // The messages below go straight to the device and not through note_pedal, so the record of
    // pedals still holds when they are put down again.
    uint16_t pedals = song_loop.pedals_down;
    for (uint16_t channel = 0; channel < channel_count; ++channel)
        if ((pedals >> channel & 1u) != 0)
            output.device.control_change(channel, gm_cc_sustain, pedal_up);
    for (uint16_t channel = 0; channel < channel_count; ++channel)
        output.device.control_change(channel, gm_cc_all_notes_off, 0);
    for (uint16_t channel = 0; channel < channel_count; ++channel)
        if ((pedals >> channel & 1u) != 0)
            output.device.control_change(channel, gm_cc_sustain, pedal_down);
}

// Moves every track back to the saved point. It must run between passes, since the rebase empties
// the due list that a pass iterates over.
void jump_to_start(SongWalker& walker) {
    release_held_notes();
    const SongPoint& start = song_loop.start;
    for (std::size_t n = 0; n < start.cursors.size() && n < song.track_count; ++n) {
        TrackState& track = song.tracks[n];
        track.track_position = start.cursors[n].position;
        track.running_status = start.cursors[n].running_status;
        track.track_delta = start.cursors[n].delta;
    }
    song.tempo_ms = start.tempo_ms;
    song.tempo_us = start.tempo_us;
    // The cursors changed behind the walker's back, so its heap must be rebuilt from the new
    // deltas. Its tick is not rewound: with a start at 480 and an end at 1920, a restored delta of
    // 0 is due at 1920.
    walker_rebase(walker);
    song_loop.looped = true;
}

// A count of 0 has no last pass, so the loop goes on until playback is stopped.
bool last_pass_played(int passes_done) { return song_loop.passes != 0 && passes_done >= song_loop.passes; }
bool last_pass_played() { return last_pass_played(song_loop.passes_done); }

} // namespace

LoopMark loop_mark_of(const MidiEvent& event) {
    if (!event.complete)
        return LoopMark::none;
    // Channel and value are not looked at: controller 111 with any value is a start.
    if (event.type == EventType::control_change && event.data1 == loop_start_controller)
        return LoopMark::start;
    if (event.type != EventType::meta || event.text == nullptr ||
        (event.meta_type != meta_text_type && event.meta_type != meta_marker_type))
        return LoopMark::none;
    if (same_words(event.text, event.meta_length, "loopstart"))
        return LoopMark::start;
    if (same_words(event.text, event.meta_length, "loopend"))
        return LoopMark::end;
    return LoopMark::none;
}

// The playback loop's passes without showing or sounding (the length pass's
// way), General MIDI's: unknown events are passed over, the clock is exact.
LoopPlan song_loop_plan(const Song& song) {
    LoopPlan plan;
    MarkCount count;
    EventWalk walk;
    event_walk_start(walk, song, true, ClockRule::exact);
    MidiEvent event;
    // After each event the walk's tick and exact time are those of that event, so a mark is timed
    // before the walk moves on.
    while (event_walk_next(walk, event))
        count_mark(count, loop_mark_of(event), walk.walker.tick, plan, walk.exact);
    plan.song_end_time = walk.exact;
    plan.problem = plan_problem(count, plan);
    // The count is tested too, since a song without marks also has an empty problem.
    plan.found = count.starts == 1 && plan.problem.empty();
    plan.ends_at_song_end = plan.found && count.ends == 0;
    if (plan.ends_at_song_end)
        plan.end_time = plan.song_end_time;
    return plan;
}

LoopPlan song_loop_plan_for_run() {
    return song_loop.rule == LoopRule::honoured ? song_loop_plan(song) : LoopPlan{};
}

bool loop_ends_with_song(const LoopPlan& plan) {
    return plan.found && (plan.ends_at_song_end || same_time(plan.end_time, plan.song_end_time));
}

// Adds the loop's span to the song's length once for each pass after the first.
int64_t looped_length_ms(const LoopPlan& plan, int passes, int64_t denominator) {
    ExactTime total = plan.song_end_time;
    if (passes > 1 && denominator > 0) {
        int64_t span_us = plan.end_time.microseconds - plan.start_time.microseconds;
        int64_t span_remainder = plan.end_time.remainder - plan.start_time.remainder;
        // Borrows a microsecond when the fraction goes negative. With denominator 3, a start at 1
        // us + 2/3 and an end at 5 us + 1/3 give 3 us + 2/3; with 4 passes and no remainder in the
        // total, 3 * 3 + 6 / 3 = 11 us are added.
        if (span_remainder < 0) {
            span_remainder += denominator;
            --span_us;
        }
        int64_t more = passes - 1;
        int64_t remainders = total.remainder + span_remainder * more;
        // Dividing the room left tests the limit without forming a product that could overflow.
        if (span_us > (longest_exact_time_us - total.microseconds) / more)
            total.microseconds = longest_exact_time_us;
        else
            total.microseconds += span_us * more + remainders / denominator;
    }
    return exact_time_ms(total);
}

int song_loop_passes_to_play() {
    if (song_loop.passes != 0)
        return song_loop.passes;
    return keys_can_come() ? 0 : passes_without_keys;
}

bool song_loop_active() { return song_loop.rule == LoopRule::honoured && song_loop.plan.found; }

void song_loop_begin() {
    if (song_loop.rule != LoopRule::honoured)
        return;
    song_loop.plan = song_loop_plan(song);
    if (!song_loop.plan.problem.empty())
        tell("loop marks ignored (" + song_loop.plan.problem + "): the song plays straight through");
    // Must come before the next line, which replaces a count of 0 and so hides whether one was
    // named.
    song_loop.passes_named = song_loop.passes != 0;
    song_loop.passes = song_loop_passes_to_play();
}

// Called after the wait and before the pass's events, so the tempo saved is the one in force as
// the tick begins. Once the loop has started, the saved values stay fixed.
void song_loop_pass_start(int32_t delay_ticks) {
    if (!song_loop_active() || song_loop.started)
        return;
    // A pass without delay belongs to the same tick and must not overwrite its tempo; tick_seen
    // lets the first pass count even when its delay is 0.
    if (delay_ticks > 0 || !song_loop.tick_seen) {
        song_loop.tick_seen = true;
        song_loop.tick_tempo_ms = song.tempo_ms;
        song_loop.tick_tempo_us = song.tempo_us;
        song_loop.start_ms = clock_now_ms();
    }
}

void song_loop_meet(const SongWalker& walker, const TrackState& track) {
    if (!song_loop_active())
        return;
    // Reading moves the cursor, so it is done on a copy and the decoder still finds the event in
    // place.
    TrackState copy = track;
    MidiEvent event;
    read_midi_event(copy, true, event);
    note_pedal(event);
    LoopMark mark = loop_mark_of(event);
    // The start mark may be met again after each jump; the first saved point stays.
    if (mark == LoopMark::start && !song_loop.started) {
        song_loop.start = point_at_tick_start(walker);
        song_loop.started = true;
    } else if (mark == LoopMark::end && song_loop.started) {
        song_loop.end_met = true;
    }
}

bool song_loop_seam_reached() {
    // The current pass is not yet counted, hence the + 1. With 2 passes, the first end gives 1 and
    // the rest of the tick is skipped; the second gives 2 and the rest is played.
    return song_loop_active() && song_loop.end_met && !last_pass_played(song_loop.passes_done + 1);
}

void song_loop_pass_end(SongWalker& walker) {
    if (!song_loop_active() || !song_loop.started || last_pass_played())
        return;
    // Without an end mark the loop ends when no track has anything left. The jump then refills the
    // heap before playback asks for the next delay, so the song does not stop.
    bool at_song_end = song_loop.plan.ends_at_song_end && walker_next_delay(walker) < 0;
    if (!song_loop.end_met && !at_song_end)
        return;
    // Cleared before the jump, or the next pass would count as another loop end at once.
    song_loop.end_met = false;
    if (++song_loop.passes_done == 1)
        song_loop.first_end_ms = clock_now_ms();
    // With 2 passes the first end jumps and the second does not; from then on the early return
    // above lets the song run to its end.
    if (!last_pass_played())
        jump_to_start(walker);
}
