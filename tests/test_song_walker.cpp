// The walker of the song's passes: which tracks take an event in which
// pass and in what order, where a tick began, and the song's length from
// the song and the settings given alone.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/program/song_length.h"
#include "machine/program/song_walker.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

// Base of the tests below. The song's bytes sit in a member, so they last as long as the loaded
// song does, whether or not the loader keeps pointing into them.
class SongWalkerTest : public ::testing::Test {
  protected:
    Bytes bytes;
    void SetUp() override { reset_program_state(); }
    // Also runs after tests that freed their song themselves, so free_song must bear a second
    // call; it covers a test that an ASSERT ends early.
    void TearDown() override { free_song(); }

    void load(const Smf& smf) {
        bytes = smf.bytes();
        ASSERT_TRUE(load_song_memory(bytes.data(), bytes.size()));
    }
};

// Reads one event and then the delta after it, so track_delta is ready for the next pass. The
// event itself is dropped: only the timing matters here. Both walks below use it, so they can
// differ only in how they pick tracks.
void take_event(TrackState& track) {
    MidiEvent event;
    read_midi_event(track, true, event);
    read_next_delta(track);
}

void add_pass(std::string& passes, int32_t delay) {
    if (!passes.empty())
        passes += ' ';
    passes += std::to_string(delay);
    passes += ':';
}

// Track numbers are kept from 0 and written from 1; `first` leaves out the comma right after the
// colon.
void add_track(std::string& passes, bool first, int track) {
    if (!first)
        passes += ',';
    passes += std::to_string(track + 1);
}

// The passes as "delay:tracks" (from 1), e.g. "0:1,2 3:2".
std::string walked_passes(std::vector<TrackState> tracks) {
    SongWalker walker;
    // The walker gets a pointer into this by-value copy, so the vector must not grow or move while
    // the walk lasts. The caller's tracks stay as they were.
    walker_start(walker, tracks.data(), static_cast<int>(tracks.size()));
    std::string passes;
    // A negative delay means that no track has an event left.
    for (int32_t delay = walker_next_delay(walker); delay >= 0; delay = walker_next_delay(walker)) {
        // Beginning the pass moves time on by the delay and fills `due`, so it has to come before
        // `due` is read.
        walker_begin_pass(walker, delay);
        add_pass(passes, delay);
        for (std::size_t n = 0; n < walker.due.size(); ++n) {
            int track = walker.due[n];
            EXPECT_EQ(walker_delta(walker, track), 0);
            add_track(passes, n == 0, track);
            // The track is advanced first and the walker told after, since walker_track_read picks
            // up the delta just read. If that delta is 0, the track is due again in the next pass,
            // not later in this one.
            take_event(tracks[static_cast<std::size_t>(track)]);
            walker_track_read(walker, track);
        }
    }
    return passes;
}

// The program as written: each pass the smallest delta, then every track
// in order, a pending one counted down, a due one taking its event.
std::string visited_passes(std::vector<TrackState> tracks) {
    std::string passes;
    for (;;) {
        // Negative stands for "none found yet"; finished tracks have a negative delta too and are
        // passed over in the search.
        int32_t delay = -1;
        for (const TrackState& track : tracks)
            if (track.track_delta >= 0 && (delay < 0 || track.track_delta < delay))
                delay = track.track_delta;
        if (delay < 0)
            return passes;
        add_pass(passes, delay);
        bool first = true;
        for (std::size_t n = 0; n < tracks.size(); ++n) {
            TrackState& track = tracks[n];
            // Only waiting tracks are counted down. If a track is already at 0 the delay is 0 as
            // well, so nothing moves, and a finished track keeps its negative delta.
            if (track.track_delta > 0)
                track.track_delta -= delay;
            if (track.track_delta != 0)
                continue;
            add_track(passes, first, static_cast<int>(n));
            first = false;
            // The loop has gone past this track once its event is taken, so a following delta of 0
            // makes a pass of its own with delay 0.
            take_event(track);
        }
    }
}

Bytes body_of(std::initializer_list<Bytes> events) { return join(events); }

TEST_F(SongWalkerTest, DueTracksActInTrackOrderAndAZeroDeltaWaitsForTheNextPass) {
    struct Case {
        const char* name;
        std::vector<Bytes> bodies;
        const char* passes;
    };
    const Bytes note = note_on(0, 60, 90);
    // In the first case both tracks act at 0, then track 1 alone for its second zero delta, then
    // both after 3 ticks. In the third, 268435455 (0x0FFFFFFF, the largest delta a MIDI file can
    // hold) less the two passes of 1 tick leaves 268435453.
    const std::vector<Case> cases = {
        {"a zero delta's event comes in the next pass, after the other tracks'",
         {body_of({delta(0), note, delta(0), note, delta(3), end_of_track()}),
          body_of({delta(0), note, delta(3), end_of_track()})},
         "0:1,2 0:1 3:1,2"},
        {"an empty track and one cut inside its delta drop out",
         {Bytes{}, body_of({delta(5), note, delta(5), end_of_track()}), body_of({delta(2), note, raw({0x81})})},
         "2:3 3:2 5:2"},
        {"a huge delta beside small ones",
         {body_of({delta(0x0FFFFFFF), note, delta(0), end_of_track()}),
          body_of({delta(1), note, delta(1), end_of_track()})},
         "1:2 1:2 268435453:1 0:1"},
        {"a later track due first", {body_of({delta(9), end_of_track()}), body_of({delta(4), end_of_track()})},
         "4:2 5:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Smf smf(96);
        for (const Bytes& body : c.bodies)
            smf.track_body(body);
        load(smf);
        std::vector<TrackState> tracks(song.tracks, song.tracks + song.track_count);
        EXPECT_EQ(walked_passes(tracks), c.passes);
        // The plain walk is held to the same written-out answer, which is what lets the random
        // songs below use it as their measure.
        EXPECT_EQ(visited_passes(tracks), c.passes);
        free_song();
    }
}

// Random songs, many tracks past the screen's rows: the walker's passes
// are the program's, pass for pass.
TEST_F(SongWalkerTest, RandomSongsWalkAsTheProgramVisitsThem) {
    // A fixed seed gives the same 200 songs on each run, so a failing song number can be found
    // again.
    std::mt19937 random(27);
    // Zero is listed three times to make shared ticks and repeated passes within a tick common.
    const uint32_t deltas[] = {0, 0, 0, 1, 2, 3, 7, 96, 1000};
    for (int song_number = 0; song_number < 200; ++song_number) {
        Smf smf(96);
        int tracks = 1 + static_cast<int>(random() % 60);
        for (int t = 0; t < tracks; ++t) {
            Bytes body;
            // From 0 to 8 notes; with none the track holds just its end event.
            int events = static_cast<int>(random() % 9);
            for (int e = 0; e < events; ++e)
                body = join({body, delta(deltas[random() % std::size(deltas)]), note_on(0, 60, 90)});
            smf.track_body(join({body, delta(deltas[random() % std::size(deltas)]), end_of_track()}));
        }
        load(smf);
        // Both walks take their tracks by value, so the second starts from the same state as the
        // first.
        std::vector<TrackState> copy(song.tracks, song.tracks + song.track_count);
        ASSERT_EQ(walked_passes(copy), visited_passes(copy)) << "song " << song_number;
        free_song();
    }
}

// A loop's start goes back to where the tick began: a track that acted in
// this tick is given from before its first event of the tick.
TEST_F(SongWalkerTest, WhereTheTickBeganIsKeptForTheTracksThatActed) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 90), delta(0), note_on(0, 62, 90), delta(4), end_of_track()});
    smf.track({delta(4), note_on(1, 60, 90), delta(0), end_of_track()});
    load(smf);
    std::vector<TrackState> tracks(song.tracks, song.tracks + song.track_count);
    const TrackState loaded = tracks[0];
    SongWalker walker;
    walker_start(walker, tracks.data(), 2);
    for (int pass = 0; pass < 2; ++pass) { // both passes of tick 0
        walker_begin_pass(walker, walker_next_delay(walker));
        // Track 2 still waits for tick 4, so track 1 is alone in both passes.
        ASSERT_EQ(walker.due, std::vector<int>{0});
        take_event(tracks[0]);
        walker_track_read(walker, 0);
    }
    // Two events were read in this tick, yet the cursor goes back before the first of them, not
    // just before the last.
    TrackCursor first = walker_cursor_at_tick_start(walker, 0);
    EXPECT_EQ(first.position, loaded.track_position);
    EXPECT_EQ(first.delta, 0);
    // This track did not act, so its tick start is simply where it stands now, with its whole
    // delta of 4 still to wait.
    TrackCursor second = walker_cursor_at_tick_start(walker, 1);
    EXPECT_EQ(second.position, tracks[1].track_position);
    EXPECT_EQ(second.delta, 4);

    // Taken before the next pass, because a delay above 0 starts a new tick and moves the tick's
    // start to here.
    uint32_t before_end = tracks[0].track_position;
    walker_begin_pass(walker, walker_next_delay(walker)); // tick 4: a new tick
    EXPECT_EQ(walker.due, (std::vector<int>{0, 1}));
    take_event(tracks[0]);
    walker_track_read(walker, 0);
    // The end event has finished the track, but the tick's start still lies before that event, so
    // going back would bring the track to life again.
    EXPECT_EQ(walker_cursor_at_tick_start(walker, 0).position, before_end);
    EXPECT_EQ(walker_delta(walker, 0), track_finished);
}

// Division 96, 500 ms a quarter unless a tempo event says otherwise.
Bytes looped(const Bytes& start, const Bytes& end) {
    Smf smf(96);
    // The start mark is at tick 96 (500 ms), the end mark at 288 (1500 ms) and the track's end at
    // 384 (2000 ms), so the loop lasts 1000 ms with 500 ms on either side.
    smf.track({delta(0), tempo(500000), delta(0), note_on(0, 60, 90), delta(96), start, delta(0),
               note_on(0, 62, 90), delta(192), end, delta(96), end_of_track()});
    smf.track({delta(48), note_on(1, 50, 90), delta(48), end_of_track()}); // done as the loop starts
    return smf.bytes();
}

// The loop's second half at twice the speed: 500 ms before it, a loop of
// 750 ms, 250 ms after it; each pass starts at the loop start's tempo.
Bytes faster_inside() {
    Smf smf(96);
    smf.track({delta(0), tempo(500000), delta(96), meta_text(0x06, "loopStart"), delta(96), tempo(250000),
               delta(96), meta_text(0x06, "loopEnd"), delta(96), end_of_track()});
    return smf.bytes();
}

TEST_F(SongWalkerTest, TheLengthIsTheSongsUnderTheSettingsGiven) {
    struct Case {
        const char* name;
        Bytes song;
        LengthSettings settings;
        int64_t want_ms;
    };
    Smf tempos(96);
    // One quarter at 250 ms and one at 1000 ms make 1250 ms under either clock.
    tempos.track({delta(0), tempo(250000), delta(96), tempo(1000000), delta(96), end_of_track()});
    // Two quarters: 2 * 468 = 936 as written, while the exact 937.5 rounds to 938.
    Smf fraction(96); // 468.75 ms a quarter: as written 468
    fraction.track({delta(0), tempo(468750), delta(96), note_on(0, 60, 90), delta(96), end_of_track()});
    // The longest track has 960 ticks, ten quarters: 6000 or 5000 ms. The shorter track and the
    // empty one add nothing.
    Smf finished(96); // the default 600 ms a quarter as written, 500 exact
    finished.track({delta(960), end_of_track()});
    finished.track({delta(96), end_of_track()});
    finished.track_body({});
    // When the lyric stops the first track at tick 96, the second still runs to 144, 1.5 quarters
    // of 600 ms: 900. Skipped past, the first runs to 288, three quarters: 1800.
    Smf stopped(96); // a lyric stops the program unless unknown events are skipped
    stopped.track({delta(96), meta_text(0x05, "la"), delta(192), end_of_track()});
    stopped.track({delta(144), end_of_track()});
    // Controller 111 at tick 0 marks a loop start with no end mark, so the loop runs to the end of
    // the song: 192 ticks, 1000 ms a pass.
    Smf bar(96);
    bar.track({delta(0), raw({0xB0, 111, 0}), delta(96), note_on(0, 60, 90), delta(96), end_of_track()});
    bar.track({delta(48), note_on(1, 50, 90), delta(0), end_of_track()});
    // The end mark is spelt with a capital L on purpose: case must not matter.
    const Bytes marks = looped(meta_text(0x06, "loopStart"), meta_text(0x06, "LoopEnd"));
    const LengthSettings written{}, exact{false, ClockRule::exact};
    // In order: skip unknown events, the clock, the loop rule and how often the loop is played.
    // The cases below show that loops count only with the exact clock and the honoured rule
    // together.
    const LengthSettings looping{true, ClockRule::exact, LoopRule::honoured, 3};
    const std::vector<Case> cases = {
        {"tempo changes, as written", tempos.bytes(), written, 1250},
        {"tempo changes, exact", tempos.bytes(), exact, 1250},
        {"a tempo's fraction, as written", fraction.bytes(), written, 936},
        {"a tempo's fraction, exact", fraction.bytes(), exact, 938},
        {"the longest track counts", finished.bytes(), written, 6000},
        {"the longest track counts, exact", finished.bytes(), exact, 5000},
        {"a stop ends its track only", stopped.bytes(), written, 900},
        {"skipped past", stopped.bytes(), {true}, 1800},
        {"marks, loop played 3 times", marks, looping, 500 + 3 * 1000 + 500},
        {"marks, loop played once", marks, {true, ClockRule::exact, LoopRule::honoured, 1}, 2000},
        {"marks, loops not honoured", marks, {true, ClockRule::exact, LoopRule::ignored, 3}, 2000},
        {"marks, the clock as written", marks, {true, ClockRule::as_written, LoopRule::honoured, 3}, 2000},
        {"controller 111 to the song's end", bar.bytes(), looping, 3 * 1000},
        {"a tempo change inside the loop", faster_inside(), looping, 500 + 3 * 750 + 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left the machine's rules changed, so each one starts from a reset.
        reset_program_state();
        ASSERT_TRUE(load_song_memory(c.song.data(), c.song.size()));
        EXPECT_EQ(song_length_ms(song, c.settings), c.want_ms);
        // the machine's own rules have no say in it
        playback.clock_rule = ClockRule::exact;
        song_loop.rule = LoopRule::honoured;
        song_loop.passes = 7;
        // Set to the opposite of the case's own setting. Had the length come from the machine,
        // "loop played once" would now give 500 + 7 * 1000 + 500 = 8000 instead of 2000.
        decoder.skip_unknown = !c.settings.skip_unknown;
        EXPECT_EQ(song_length_ms(song, c.settings), c.want_ms);
        free_song();
    }
}

// The run's own settings reach the length the front-ends take: General
// MIDI's rules and the loop's count, as the song then plays.
uint64_t length_at_load = 0;
// Called by the host when the song is loaded, so the length is taken before any of it has played.
bool note_length() {
    length_at_load = song_session_length_ms();
    return true;
}

// Compares the length told at load with the hand-worked sum and with the time really played. At a
// count of 4, the faster song gives 500 + 4 * 750 + 250 = 3750 ms.
TEST_F(SongWalkerTest, TheRunsLengthIsTheLengthItPlays) {
    struct Case {
        const char* name;
        Bytes song;
        uint64_t intro_ms, loop_ms, outro_ms;
    };
    const Case cases[] = {
        {"one tempo", looped(meta_text(0x06, "loopStart"), meta_text(0x06, "loopEnd")), 500, 1000, 500},
        {"faster inside the loop", faster_inside(), 500, 750, 250},
    };
    // The harness's usual host with one callback replaced. The harness keeps a pointer to it, so
    // it must outlive the runs below.
    Host host = harness_host();
    host.song_loaded = note_length;
    for (const Case& c : cases)
        for (int count : {1, 2, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", --loop " + std::to_string(count));
            reset_program_state(host);
            harness.settings.general_midi = true;
            harness.settings.loop_count = count;
            harness.no_keys = true;
            harness.host = &host;
            ASSERT_EQ(run_song(c.song, 4), 0);
            EXPECT_EQ(length_at_load, c.intro_ms + static_cast<uint64_t>(count) * c.loop_ms + c.outro_ms);
            EXPECT_EQ(playback.elapsed_ms, static_cast<int64_t>(length_at_load));
        }
}

} // namespace
