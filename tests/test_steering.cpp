// The session layer's steering, which the terminal and the page share: the
// position with a loop's pass, the seek's clamp, the songs' order, the
// level's text, and the run's count of songs played again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/session/song_session.h"

namespace {

// A song of 4:05 whose loop runs from 0:20 to 1:20 (one minute a pass).
SongTimeline looping(int passes, uint64_t length_ms) {
    SongTimeline timeline;
    timeline.length_ms = length_ms;
    timeline.loops = true;
    timeline.loop_start_ms = 20'000;
    timeline.loop_end_ms = 80'000;
    timeline.passes = passes;
    return timeline;
}

TEST(SteeringPosition, ThePassOfALoop) {
    struct Case {
        SongTimeline timeline;
        uint64_t clock_ms;
        std::string text;
    };
    // three passes: 20 s intro + 3 minutes of loop + the 165 s tail
    const SongTimeline three = looping(3, 365'000);
    const SongTimeline endless = looping(0, 245'000);
    const std::vector<Case> cases = {
        {SongTimeline{245'000}, 83'999, "1:23 / 4:05"},
        {three, 0, "0:00 / 6:05  pass 1 of 3"},
        {three, 79'999, "1:19 / 6:05  pass 1 of 3"},
        {three, 80'000, "1:20 / 6:05  pass 2 of 3"},
        {three, 199'000, "3:19 / 6:05  pass 3 of 3"},
        {three, 300'000, "5:00 / 6:05  pass 3 of 3"}, // the tail is the last pass's
        {three, 400'000, "6:05 / 6:05  pass 3 of 3"},
        {endless, 19'000, "0:19 / 4:05  pass 1"},
        {endless, 80'000, "0:20 / 4:05  pass 2"}, // the position comes back with the loop
        {endless, 150'000, "0:30 / 4:05  pass 3"},
        {endless, 20'000 + 60'000 * 41 + 5'000, "0:25 / 4:05  pass 42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(song_session_position_text(c.clock_ms, c.timeline), c.text) << c.clock_ms;
}

TEST(SteeringSeek, TheTargetStaysOnTheTimeline) {
    struct Case {
        SongTimeline timeline;
        uint64_t clock_ms;
        int64_t step_ms;
        uint64_t target_ms;
    };
    const SongTimeline plain{245'000};
    const std::vector<Case> cases = {
        {plain, 30'000, 10'000, 40'000},
        {plain, 5'000, -10'000, 0},
        {plain, 240'000, 10'000, 245'000},
        {plain, 300'000, -60'000, 185'000}, // a clock past the end seeks from the end
        {plain, 5'000, INT64_MIN, 0},
        {plain, 5'000, INT64_MAX, 245'000},
        {looping(3, 365'000), 360'000, 60'000, 365'000},
        {looping(0, 245'000), 240'000, 60'000, 300'000}, // a loop until a key goes on
        {looping(0, 245'000), 300'000, -60'000, 240'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(song_session_seek_target(c.clock_ms, c.step_ms, c.timeline), c.target_ms)
            << c.clock_ms << " " << c.step_ms;
}

TEST(SteeringOrder, PreviousOfTheFirstIsTheFirst) {
    struct Case {
        int at, songs;
        SongTurn turn;
        int next;
    };
    const std::vector<Case> cases = {
        {0, 3, SongTurn::previous, 0}, {2, 3, SongTurn::previous, 1}, {0, 3, SongTurn::on, 1},
        {1, 3, SongTurn::next, 2},     {2, 3, SongTurn::next, 3},     {1, 3, SongTurn::quit, 3},
        {1, 3, SongTurn::seek, 1},     {0, 1, SongTurn::previous, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(song_session_next_song(c.at, c.songs, c.turn), c.next) << c.at << " of " << c.songs;
}

TEST(SteeringLevel, WholeDecibelsHalvesAwayFromZero) {
    struct Case {
        double gain_db;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "+0 dB"},   {2.5, "+3 dB"},   {2.4, "+2 dB"}, {-2.5, "-3 dB"},
        {-0.4, "+0 dB"}, {-30, "-30 dB"}, {20, "+20 dB"}, {3.5, "+4 dB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(song_session_level_text(c.gain_db), c.text) << c.gain_db;
}

// Each song once, by what became of it last, however often it came back.
TEST(SteeringCount, EverySongOnceByItsLastOutcome) {
    constexpr int failed = 1, interrupted = 255;
    song_session_start_run({}, 3);
    const Host host;
    auto play = [&](int index, int code) {
        song_session_select(index);
        song_session_run(host, "song.mid", false);
        song_session_end_song(code);
    };
    play(0, 0);
    play(1, failed);
    play(0, 0);      // p brought it back
    play(1, 0);      // the second try loaded
    play(0, 0);
    std::vector<std::string> lines = song_session_run_report(false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2 of 3 songs: 2 played, 0 failed, 0 stopped early");
    play(2, failed);
    play(2, interrupted); // reached again, then a break: neither played nor failed
    lines = song_session_run_report(true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "3 songs: 2 written, 0 failed, 0 stopped early");
}

} // namespace
