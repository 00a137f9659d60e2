// The exact clock (General MIDI's): each pass waits until its events' time
// in the file, rounded to the clock's ms, so a dense song keeps its length;
// the length pass agrees with it. The clock as written drops each pass's
// remainder and plays such a song fast.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/session/song_session.h"
#include "machine/machine.h"
#include "machine/pc/clock.h"
#include "machine/pc/console.h"
#include "machine/program/playback.h"
#include "machine/program/song_clock.h"
#include "machine/program/song_length.h"
#include "machine/song/song.h"
#include "support/inspect.h"
#include "support/program_harness.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

struct TempoSpan {
    uint32_t tempo_us;
    int events; // one tick apart
};

// Notes on and off one tick apart, a tempo event opening each span.
Bytes dense_track(const std::vector<TempoSpan>& spans) {
    Bytes body;
    auto add = [&body](const Bytes& piece) { body.insert(body.end(), piece.begin(), piece.end()); };
    int event = 0;
    for (const TempoSpan& span : spans) {
        if (span.tempo_us != 0) {
            add(delta(0));
            add(tempo(span.tempo_us));
        }
        for (int n = 0; n < span.events; ++n, ++event) {
            add(delta(1));
            add(event % 2 == 0 ? note_on(0, 60, 100) : note_off(0, 60, 0));
        }
    }
    add(delta(0));
    add(end_of_track());
    return body;
}

// A tick's length in ms from the standards' figures, in floating point.
double tick_ms(uint16_t division, int smpte_frames, int ticks_per_frame, uint32_t tempo_us) {
    if (smpte_frames == 0)
        return tempo_us / 1000.0 / division;
    double frames_per_second = smpte_frames == 29 ? 29.97 : smpte_frames;
    return 1000.0 / (frames_per_second * ticks_per_frame);
}

double file_time_ms(uint16_t division, int smpte_frames, int ticks_per_frame, const std::vector<TempoSpan>& spans) {
    double ms = 0;
    uint32_t tempo_us = initial_tempo_us;
    for (const TempoSpan& span : spans) {
        if (span.tempo_us != 0)
            tempo_us = span.tempo_us;
        ms += span.events * tick_ms(division, smpte_frames, ticks_per_frame, tempo_us);
    }
    return ms;
}

// The clock as written: each pass's whole ms, 600 ms a quarter before any tempo event.
int64_t as_written_ms(uint16_t division, const std::vector<TempoSpan>& spans) {
    int64_t ms = 0;
    int64_t tempo_ms = initial_tempo_ms;
    for (const TempoSpan& span : spans) {
        if (span.tempo_us != 0)
            tempo_ms = span.tempo_us / 1000;
        ms += span.events * (tempo_ms / division);
    }
    return ms;
}

class ExactClock : public ::testing::Test {
  protected:
    Bytes bytes;
    void SetUp() override { reset_program_state(); }
    void TearDown() override { free_song(); }
};

TEST_F(ExactClock, ADenseSongEndsWithinAMsOfItsFileTime) {
    struct Case {
        const char* name;
        uint16_t division;
        int smpte_frames; // set on the song by hand: the test needs the clock, not the loader
        int ticks_per_frame;
        std::vector<TempoSpan> spans;
    };
    const std::vector<Case> cases = {
        {"96 a quarter at 120 bpm: 5.208 ms a tick", 96, 0, 0, {{500000, 1000}}},
        {"480 a quarter at 128 bpm: under a ms a tick", 480, 0, 0, {{468750, 1000}}},
        {"a tempo change mid-song", 96, 0, 0, {{500000, 500}, {416667, 700}}},
        {"no tempo event: 120 bpm", 120, 0, 0, {{0, 999}}},
        {"SMPTE 25 frames of 3 ticks", 0xE703, 25, 3, {{0, 1000}}},
        {"SMPTE 29.97 frames of 4 ticks, the tempo ignored", 0xE304, 29, 4, {{300000, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        playback.clock_rule = ClockRule::exact;
        Smf smf(c.division);
        smf.track_body(dense_track(c.spans));
        bytes = smf.bytes();
        ASSERT_TRUE(load_song_memory(bytes.data(), bytes.size()));
        song.smpte_frames = static_cast<uint16_t>(c.smpte_frames);
        song.smpte_ticks_per_frame = static_cast<uint8_t>(c.ticks_per_frame);
        double want_ms = file_time_ms(c.division, c.smpte_frames, c.ticks_per_frame, c.spans);

        int64_t length = song_length_ms(song, {false, ClockRule::exact});
        int64_t length_as_written = song_length_ms(song, {false, ClockRule::as_written});
        EXPECT_NEAR(static_cast<double>(length), want_ms, 1.0);
        play_song();
        EXPECT_NEAR(static_cast<double>(clock_now_ms()), want_ms, 1.0);
        EXPECT_EQ(clock_now_ms(), static_cast<uint64_t>(length));
        EXPECT_EQ(playback.elapsed_ms, length) << "the clock row's time";
        if (c.smpte_frames == 0) {
            int64_t old_ms = as_written_ms(c.division, c.spans);
            EXPECT_EQ(length_as_written, old_ms);
            if (c.spans[0].tempo_us != 0) {
                EXPECT_LT(static_cast<double>(old_ms), want_ms - 100) << "as written it plays fast";
            }
        }
        free_song();
    }
}

// The length the front-ends take (the render's, the song's time shown) is
// the one the run plays: a song started as General MIDI has the exact clock.
TEST_F(ExactClock, TheSessionsLengthFollowsTheRunsClockRule) {
    const std::vector<TempoSpan> spans = {{500000, 1000}};
    Smf smf(96);
    smf.track_body(dense_track(spans));
    bytes = smf.bytes();
    for (bool general_midi : {false, true}) {
        SCOPED_TRACE(general_midi ? "General MIDI" : "as written");
        SongRun run;
        run.host = &harness_host();
        run.general_midi = general_midi;
        machine_start_song(run);
        ASSERT_TRUE(load_song_memory(bytes.data(), bytes.size()));
        uint64_t length = song_session_length_ms();
        if (general_midi)
            EXPECT_NEAR(static_cast<double>(length), file_time_ms(96, 0, 0, spans), 1.0);
        else
            EXPECT_EQ(length, static_cast<uint64_t>(as_written_ms(96, spans)));
        uint64_t start = clock_now_ms();
        play_song();
        EXPECT_EQ(clock_now_ms() - start, length);
        free_song();
    }
}

std::vector<uint64_t> gate_times;
void record_gate(SoundEventKind kind, uint16_t, uint64_t time_ms) {
    if (kind == SoundEventKind::speaker_gate)
        gate_times.push_back(time_ms);
}

// Through the whole program (--gm), the loader reading the division:
// every note sounds within a ms of its time in the file, not only the last.
TEST_F(ExactClock, EveryNoteSoundsAtItsFileTime) {
    struct Case {
        const char* name;
        uint16_t division;
        int smpte_frames;
        int ticks_per_frame;
    };
    const std::vector<Case> cases = {
        {"96 a quarter", 96, 0, 0},
        {"SMPTE 25 frames of 3 ticks", 0xE703, 25, 3},
        {"SMPTE 29.97 frames of 4 ticks", 0xE304, 29, 4},
    };
    constexpr int events = 600;
    constexpr uint32_t tempo_us = 500000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        Smf smf(c.division);
        smf.track_body(dense_track({{tempo_us, events}}));
        harness.settings.general_midi = true;
        harness.sound = record_gate;
        gate_times.clear();
        ASSERT_EQ(run_song(smf.bytes()), 0);
        ASSERT_GE(gate_times.size(), static_cast<std::size_t>(events));
        // each note on and off changes the speaker's gate; the last ones silence it at the end
        for (int n = 0; n < events; ++n) {
            double want_ms = (n + 1) * tick_ms(c.division, c.smpte_frames, c.ticks_per_frame, tempo_us);
            ASSERT_NEAR(static_cast<double>(gate_times[n]), want_ms, 0.5) << "event " << n;
        }
    }
}

TEST_F(ExactClock, TheMonitorShowsTheRoundedTempoTheWaitAndTheExactTime) {
    struct Case {
        ClockRule rule;
        const char* tempo_row;
        const char* clock_row;
        const char* last_delay; // the last pass's wait
    };
    // 10 ticks at 96 a quarter and 468,750 us: 48.83 ms; then 1 tick, 4.88 ms
    const std::vector<Case> cases = {
        {ClockRule::as_written, "Tempo = 468", "00:00:00.052", "Delay 4"},
        {ClockRule::exact, "Tempo = 469", "00:00:00.054", "Delay 5"},
    };
    for (const Case& c : cases) {
        reset_program_state();
        playback.clock_rule = c.rule;
        Smf smf(96);
        smf.track({delta(0), tempo(468750), delta(10), note_on(0, 60, 100), delta(1), end_of_track()});
        bytes = smf.bytes();
        ASSERT_TRUE(load_song_memory(bytes.data(), bytes.size()));
        move_cursor(1, 6);
        play_song();
        EXPECT_EQ(screen_row(3), c.tempo_row);
        EXPECT_EQ(screen_row(4), c.clock_row);
        EXPECT_EQ(screen_row(6), c.last_delay) << "each pass writes its line over the last";
        free_song();
    }
}

TEST_F(ExactClock, BeforeAnyTempoEventTheReportShows120Bpm) {
    Smf smf(96);
    smf.track({delta(96), note_on(0, 60, 100), delta(0), end_of_track()});
    harness.settings.general_midi = true;
    ASSERT_EQ(run_song(smf.bytes()), 0);
    EXPECT_EQ(screen_row(3), "Tempo = 500");
    EXPECT_EQ(clock_now_ms(), 500u);
}

// A hostile song's longest wait, and a time that would pass 64 bits.
TEST_F(ExactClock, HugeDeltasAtTheSlowestTempoNeitherWrapNorOverflow) {
    playback.clock_rule = ClockRule::exact;
    constexpr uint32_t slowest_us = 0xFFFFFF;
    constexpr uint32_t longest_delta = 0x0FFFFFFF; // four bytes of delta
    Smf smf(1);
    smf.track({delta(0), tempo(slowest_us), delta(longest_delta), note_on(0, 60, 1), delta(longest_delta),
               end_of_track()});
    bytes = smf.bytes();
    ASSERT_TRUE(load_song_memory(bytes.data(), bytes.size()));
    int64_t want_us = 2 * int64_t{longest_delta} * slowest_us;
    EXPECT_EQ(song_length_ms(song, {false, ClockRule::exact}), (want_us + 500) / 1000);

    ExactTime time;
    TickLength slow{slowest_us, 1};
    for (int n = 0; n < 1'000'000; ++n)
        exact_time_advance(time, INT32_MAX, slow);
    EXPECT_EQ(time.microseconds, longest_exact_time_us);
    exact_time_advance(time, INT64_MAX, slow);
    EXPECT_EQ(time.microseconds, longest_exact_time_us);
    EXPECT_EQ(exact_time_ms(time), (longest_exact_time_us + 500) / 1000);
}

// The remainder carries across a tempo change: the division stays the denominator.
TEST_F(ExactClock, TheRemainderIsCarriedFromPassToPass) {
    Song by_hand;
    by_hand.division = 3;
    ExactTime time;
    for (int n = 0; n < 3; ++n)
        exact_time_advance(time, 1, tick_length(by_hand, 1000));
    EXPECT_EQ(time.microseconds, 1000);
    EXPECT_EQ(time.remainder, 0);
    exact_time_advance(time, 1, tick_length(by_hand, 1000)); // 333 1/3
    exact_time_advance(time, 1, tick_length(by_hand, 2000)); // 666 2/3
    EXPECT_EQ(time.microseconds, 2000);
    EXPECT_EQ(time.remainder, 0);
}

uint64_t wav_frames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return 0;
    sf_close(file);
    return static_cast<uint64_t>(info.frames);
}

// A render's length follows the file's time: a dense song against one whose
// ticks are whole ms (the same notes, so the same ring-out after them).
TEST(ExactClockRender, ADenseSongRendersItsFileLength) {
    constexpr int events = 1000;
    std::vector<TempoSpan> spans = {{500000, events}};
    Smf dense(96), whole(100); // 5.208 and 5 ms a tick
    dense.track_body(dense_track(spans));
    whole.track_body(dense_track(spans));
    std::string dense_song = write_temp_file("exact-dense.mid", dense.bytes());
    std::string whole_song = write_temp_file("exact-whole.mid", whole.bytes());
    double difference_ms = file_time_ms(96, 0, 0, spans) - file_time_ms(100, 0, 0, spans);
    for (const char* rule : {"--gm", ""}) {
        SCOPED_TRACE(*rule ? rule : "as written");
        std::string dense_wav = write_temp_file("exact-dense.wav", {});
        std::string whole_wav = write_temp_file("exact-whole.wav", {});
        BinaryRun a = run_binary(std::string(rule) + " -d speaker --screen none -o " + dense_wav + " " + dense_song);
        BinaryRun b = run_binary(std::string(rule) + " -d speaker --screen none -o " + whole_wav + " " + whole_song);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(b.exit_code, 0) << b.err;
        double rendered_ms = (static_cast<double>(wav_frames(dense_wav)) - static_cast<double>(wav_frames(whole_wav))) /
                             44.1;
        if (*rule)
            EXPECT_NEAR(rendered_ms, difference_ms, 1.0);
        else
            EXPECT_NEAR(rendered_ms, 0.0, 1.0) << "as written both play 5 ms a tick";
    }
}

} // namespace
