// The playback loop and the song clock: deltas, passes, the status rows, and
// the length pass that must agree with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/pc/clock.h"
#include "machine/pc/console.h"
#include "machine/program/playback.h"
#include "machine/program/song_length.h"
#include "machine/song/song.h"
#include "support/inspect.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

// SetUp() runs once per test, so a test that loops over cases has to call reset_program_state()
// again itself. The song, the decoder, the playback state and the clock are globals shared by the
// tests.
class Playback : public ::testing::Test {
  protected:
    // Held by the fixture, so the buffer given to load_song_memory() outlives load() and stays in
    // place until the next load.
    Bytes bytes;
    void SetUp() override { reset_program_state(); }
    // Also reached when no song is loaded, or when the test has already freed its own, as the
    // length test does.
    void TearDown() override { free_song(); }

    // ASSERT_TRUE needs a function returning void, so a failed load is recorded as a fatal failure
    // and not as a return value.
    void load(const Smf &smf) {
        bytes = smf.bytes();
        ASSERT_TRUE(load_song_memory(bytes.data(), bytes.size()));
    }
    // A copy of each track's state, so later movement of the live cursors does not change it.
    std::vector<TrackState> cursors() const {
        return {song.tracks, song.tracks + song.track_count};
    }
};

// Compares only the reading position, the pending delta and the running status; other track fields
// may differ unnoticed. The size check comes first because the loop indexes both vectors by a's
// size.
bool same_cursors(const std::vector<TrackState> &a, const std::vector<TrackState> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].track_position != b[i].track_position || a[i].track_delta != b[i].track_delta ||
            a[i].running_status != b[i].running_status)
            return false;
    return true;
}

// The length pass gives what the loop plays, and leaves the song as it was.
TEST_F(Playback, TheLengthPassAgreesWithThePlayedClock) {
    struct Case {
        const char *name;
        std::vector<std::vector<Bytes>> tracks;
        bool skip_unknown;
        int64_t want_ms;
    };
    // With 96 ticks and 600 ms to a quarter, a tick is 6.25 ms: 96 ticks give 600 ms, and the
    // longer track's 200 ticks give 1250 ms. The tempo event stands at tick 0, so both 96-tick
    // waits after it run at 250 ms, 500 ms in all.
    const std::vector<Case> cases = {
        {"one note",
         {{delta(0), note_on(0, 60, 90), delta(96), note_off(0, 60, 0), delta(0), end_of_track()}},
         false,
         600},
        {"a tempo change applies from the next pass",
         {{delta(0), tempo(250000), delta(96), note_on(0, 60, 90), delta(96), end_of_track()}},
         false,
         500},
        {"tracks of different lengths",
         {{delta(48), note_on(0, 60, 90), delta(0), end_of_track()},
          {delta(200), note_on(1, 60, 90), delta(0), end_of_track()}},
         false,
         1250},
        {"a lyric skipped, played past",
         {{delta(0), meta_text(0x05, "la"), delta(96), note_on(0, 60, 90), delta(0),
           end_of_track()}},
         true,
         600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock must start from zero in each case, since it is compared with the length of
        // this song alone.
        reset_program_state();
        // Set after the reset, and passed to song_length_ms() as well, so both passes treat
        // unknown events alike.
        decoder.skip_unknown = c.skip_unknown;
        Smf smf(96);
        for (const std::vector<Bytes> &events : c.tracks) {
            Bytes body;
            for (const Bytes &piece : events)
                body.insert(body.end(), piece.begin(), piece.end());
            smf.track_body(body);
        }
        load(smf);
        std::vector<TrackState> before = cursors();
        int64_t length = song_length_ms(song, {c.skip_unknown});
        EXPECT_EQ(length, c.want_ms);
        EXPECT_TRUE(same_cursors(cursors(), before));
        // The tempo case would show 250 here if the length pass left its tempo in the song.
        EXPECT_EQ(song.tempo_ms, initial_tempo_ms);
        play_song();
        EXPECT_EQ(playback.elapsed_ms, length);
        EXPECT_EQ(clock_now_ms(), static_cast<uint64_t>(length));
        free_song();
    }
}

TEST_F(Playback, NextDeltaIsReadOrTheTrackFinishes) {
    struct Case {
        const char *name;
        Bytes body;
        int32_t want;
    };
    // 81 00 reads as 1 * 128 + 0 = 128, and the 90 after it is not part of the delta. The
    // five-byte value fills all 32 bits, which is -1 as a signed number, and ends the track
    // instead of becoming a wait.
    const std::vector<Case> cases = {
        {"a delta", {0x81, 0x00, 0x90}, 128},
        {"the body's end", {}, track_finished},
        {"cut inside the delta", {0x81}, track_finished},
        {"wrapped negative", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, track_finished},
    };
    for (const Case &c : cases) {
        Bytes body = c.body;
        TrackState track{};
        // An empty body may have a null data pointer, so the zero length has to stop the read
        // before the first byte is touched.
        track.track_length = static_cast<uint16_t>(body.size());
        track.track_data = body.data();
        read_next_delta(track);
        EXPECT_EQ(track.track_delta, c.want) << c.name;
    }
}

TEST_F(Playback, TheClockRowShowsHoursMinutesSecondsAndMilliseconds) {
    struct Case {
        int64_t elapsed_ms;
        const char *text;
    };
    const std::vector<Case> cases = {
        {0, "00:00:00.000"},         {1'500, "00:00:01.500"},      {61'007, "00:01:01.007"},
        {3'600'000, "01:00:00.000"}, {65'536'000, "00:00:00.000"}, // the seconds wrap with their
                                                                   // 16-bit count
    };
    for (const Case &c : cases) {
        console_reset();
        playback.elapsed_ms = c.elapsed_ms;
        playback.delay_ticks = 0;
        print_clock();
        EXPECT_EQ(screen_row(1), c.text) << c.elapsed_ms;
    }
}

// Each pass: the Delay line, the wait, then the tempo and clock rows.
TEST_F(Playback, EachPassPrintsItsDelayWaitsAndRewritesTheStatusRows) {
    // The tempo is 1000 ms a quarter, so the wait of 48 ticks, half a quarter, takes 500 ms.
    Smf smf(96);
    smf.track({delta(0), tempo(1'000'000), delta(48), note_on(0, 60, 1), delta(0), end_of_track()});
    load(smf);
    move_cursor(1, 6);
    play_song();
    EXPECT_EQ(screen_row(3), "Tempo = 1000");
    EXPECT_EQ(screen_row(4), "00:00:00.500");
    EXPECT_EQ(clock_now_ms(), 500u);
}

// Many tracks, most beyond the screen's rows: the device hears what it
// hears from the same notes on one track in the order the passes take them
// (a tick's events in track order), on both devices, as written and as
// General MIDI.
struct TimedEvent {
    // Counted from the start of the song; it becomes a delta only when the track is written.
    uint32_t tick;
    int track;
    Bytes data;
};

// Builds the same notes either as one track per note or merged into one. Track 10, for example,
// plays note 50 on channel 10 from tick 70 % 50 = 20 to tick 20 + 10 + 3 = 33.
Bytes many_track_song(int tracks, bool merged) {
    std::vector<TimedEvent> events;
    for (int k = 0; k < tracks; ++k) {
        auto channel = static_cast<uint8_t>(k % 16), note = static_cast<uint8_t>(40 + k % 40);
        auto on = static_cast<uint32_t>(k * 7 % 50), off = on + static_cast<uint32_t>(10 + k % 7);
        events.push_back({on, k, note_on(channel, note, 90)});
        events.push_back({off, k, note_off(channel, note, 0)});
    }
    Smf smf(96);
    if (!merged) {
        for (int k = 0; k < tracks; ++k) {
            // Each track pushed its note on and then its note off, so track k owns entries 2k and
            // 2k + 1. This holds only while the list is unsorted.
            const TimedEvent &on = events[2 * k], &off = events[2 * k + 1];
            smf.track({delta(on.tick), on.data, delta(off.tick - on.tick), off.data, delta(0), end_of_track()});
        }
        return smf.bytes();
    }
    // The track number decides ties, which matters when a note is reused: tracks 0 and 80 share
    // channel 0 and note 40, and at tick 10 the first one's note off must precede the second one's
    // note on.
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent &a, const TimedEvent &b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    Bytes body;
    uint32_t last = 0;
    for (const TimedEvent &e : events) {
        // The sort keeps ticks from falling, so this unsigned difference cannot wrap.
        body = join({body, delta(e.tick - last), e.data});
        last = e.tick;
    }
    smf.track_body(join({body, delta(0), end_of_track()}));
    return smf.bytes();
}

TEST_F(Playback, ManyTracksSoundAsTheirNotesOnOneTrack) {
    constexpr uint8_t speaker = 2, fm = 4;
    const Bytes many = many_track_song(300, false), one = many_track_song(300, true);
    for (bool general_midi : {false, true})
        for (uint8_t device : {speaker, fm}) {
            SCOPED_TRACE(std::string(general_midi ? "--gm " : "") + (device == fm ? "fm" : "speaker"));
            std::vector<PortAccess> logs[2];
            for (int n = 0; n < 2; ++n) {
                // The settings follow the reset so that it cannot undo them, and the port log is
                // copied out before the next round resets again.
                reset_program_state();
                harness.settings.general_midi = general_midi;
                harness.no_keys = true;
                ASSERT_EQ(run_song(n == 0 ? many : one, device), 0);
                logs[n] = harness.port_log;
            }
            // Two empty or very short logs would also be equal, so the comparison counts only once
            // there is enough output.
            EXPECT_GT(logs[0].size(), 500u);
            EXPECT_TRUE(logs[0] == logs[1]);
        }
}

} // namespace
