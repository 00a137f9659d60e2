// Game songs' loop points under --gm: loopStart/loopEnd markers or text
// events, controller 111 as a start that loops at the song's end. The
// fixtures tick 5 ms (division 100, 120 bpm): 500 ms before the loop, a
// loop of 1000 ms and 300 ms after it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/program/song_length.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

constexpr uint8_t fm = 4;
constexpr int64_t intro_ms = 500, loop_ms = 1000, outro_ms = 300;
constexpr int intro_notes = 1, loop_notes = 2, outro_notes = 1;

Bytes controller(uint8_t channel, uint8_t number, uint8_t value) {
    return raw({static_cast<uint8_t>(0xB0 | channel), number, value});
}

Bytes marker(const std::string& text) { return meta_text(0x06, text); }

// intro, start, loop, end, outro; either mark may be left out or replaced.
Bytes looping_song(const Bytes& start, const Bytes& end, bool outro = true) {
    Smf smf(100);
    if (outro)
        smf.track({delta(0), tempo(500000), delta(0), note_on(0, 60, 100), delta(100), note_off(0, 60, 0),
                   delta(0), start, delta(0), note_on(0, 62, 100), delta(100), note_off(0, 62, 0),
                   delta(0), note_on(0, 64, 100), delta(100), note_off(0, 64, 0), delta(0), end,
                   delta(0), note_on(0, 67, 100), delta(60), note_off(0, 67, 0), delta(0), end_of_track()});
    else
        smf.track({delta(0), tempo(500000), delta(0), note_on(0, 60, 100), delta(100), note_off(0, 60, 0),
                   delta(0), start, delta(0), note_on(0, 62, 100), delta(100), note_off(0, 62, 0),
                   delta(0), note_on(0, 64, 100), delta(100), note_off(0, 64, 0), delta(0), end_of_track()});
    return smf.bytes();
}

Bytes marker_song() { return looping_song(marker("loopStart"), meta_text(0x01, "LOOPEND")); }
Bytes controller_song() { return looping_song(controller(0, 111, 0), {}, false); }

// Key-ons the FM chip was given: a B0-B8 write that sets bit 5 where it was
// clear; and how many voices still sounded when a note started at a seam.
std::array<uint8_t, 9> key_registers;
int key_ons = 0;
int held_at_seams = 0;
uint64_t first_key_on_ms = 0; // the song's time 0 on the program clock
void count_key_ons(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    auto reg = static_cast<uint8_t>(value >> 8), data = static_cast<uint8_t>(value & 0xFF);
    if (kind != SoundEventKind::opl_write || reg < 0xB0 || reg > 0xB8)
        return;
    if ((data & 0x20) != 0 && (key_registers[reg - 0xB0] & 0x20) == 0) {
        if (key_ons++ == 0)
            first_key_on_ms = time_ms;
        uint64_t song_ms = time_ms - first_key_on_ms;
        if (song_ms > 0 && song_ms % 1000 == 0)
            for (uint8_t other : key_registers)
                held_at_seams += (other & 0x20) != 0 ? 1 : 0;
    }
    key_registers[reg - 0xB0] = data;
}

struct Played {
    int code;
    int64_t song_ms; // the song's time at its last pass
    int notes;
    std::vector<std::string> notices;
};

Played play(const Bytes& song, bool general_midi, int loop_count) {
    reset_program_state();
    harness.settings.general_midi = general_midi;
    harness.settings.loop_count = loop_count;
    harness.no_keys = true;
    harness.sound = count_key_ons;
    key_registers = {};
    key_ons = 0;
    held_at_seams = 0;
    int code = run_song(song, fm);
    return {code, playback.elapsed_ms, key_ons, harness.notices};
}

TEST(SongLoop, TheLoopPlaysAsOftenAsAsked) {
    struct Case {
        const char* name;
        Bytes song;
        int64_t after_ms;
        int after_notes;
    };
    const Case cases[] = {
        {"markers", marker_song(), outro_ms, outro_notes},
        {"controller 111", controller_song(), 0, 0},
    };
    for (const Case& c : cases)
        for (int count : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", --loop " + std::to_string(count));
            Played played = play(c.song, true, count);
            EXPECT_EQ(played.code, 0);
            EXPECT_EQ(played.song_ms, intro_ms + count * loop_ms + c.after_ms);
            EXPECT_EQ(played.notes, intro_notes + count * loop_notes + c.after_notes);
            EXPECT_TRUE(played.notices.empty()) << played.notices.front();
        }
}

// No key can come (a render, a pipe): twice. As written no mark is honoured.
TEST(SongLoop, WithoutACountTwiceWhenNoKeyCanComeAndAsWrittenNever) {
    Played twice = play(marker_song(), true, 0);
    EXPECT_EQ(twice.song_ms, intro_ms + 2 * loop_ms + outro_ms);
    EXPECT_EQ(twice.notes, intro_notes + 2 * loop_notes + outro_notes);
    for (int count : {0, 3}) {
        Played as_written = play(marker_song(), false, count);
        EXPECT_EQ(as_written.song_ms, intro_ms + loop_ms + outro_ms) << count;
        EXPECT_EQ(as_written.notes, intro_notes + loop_notes + outro_notes) << count;
    }
}

// A terminal: the loop goes on until a key.
TEST(SongLoop, WithKeysTheLoopRepeatsUntilOne) {
    reset_program_state();
    harness.settings.general_midi = true;
    harness.keys = {{intro_ms + 5 * loop_ms + 100, {' '}}};
    ASSERT_EQ(run_song(controller_song(), fm), 0);
    EXPECT_GT(playback.elapsed_ms, intro_ms + 5 * loop_ms);
    EXPECT_LE(playback.elapsed_ms, intro_ms + 6 * loop_ms);
}

// Marks that make no loop: one notice, and the song straight through.
TEST(SongLoop, BadMarksPlayStraightThroughWithOneNotice) {
    struct Case {
        const char* name;
        Bytes song;
        const char* why;
    };
    Smf nested(100);
    nested.track({delta(0), tempo(500000), delta(0), marker("loopstart"), delta(0), note_on(0, 60, 100), delta(100), note_off(0, 60, 0),
                  delta(0), marker("loopstart"), delta(0), note_on(0, 62, 100), delta(100), note_off(0, 62, 0),
                  delta(0), marker("loopend"), delta(100), marker("loopend"), delta(0), end_of_track()});
    const Case cases[] = {
        {"an end alone", looping_song(marker("nothing"), marker("loopEnd")), "a loop end without a loop start"},
        {"the start after the end", looping_song(marker("loopEnd"), marker("loopStart")),
         "a loop start after its end"},
        {"nested", nested.bytes(), "nested or repeated loop marks"},
        {"no length", looping_song(join({marker("loopStart"), delta(0), marker("loopEnd")}), marker("x")),
         "a loop of no length"},
        {"a few ticks", looping_song(join({marker("loopStart"), delta(1), marker("loopEnd")}), marker("x")),
         "a loop shorter than 10 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played played = play(c.song, true, 3);
        EXPECT_EQ(played.code, 0);
        ASSERT_EQ(played.notices.size(), 1u);
        EXPECT_NE(played.notices[0].find(c.why), std::string::npos) << played.notices[0];
        EXPECT_NE(played.notices[0].find("plays straight through"), std::string::npos);
        Played as_written = play(c.song, false, 3);
        EXPECT_EQ(played.song_ms, as_written.song_ms);
        EXPECT_EQ(played.notes, as_written.notes);
    }
}

// Several controllers 111 at one tick (one on each channel) are one start.
TEST(SongLoop, ControllersAtOneTickAreOneStart) {
    Bytes song = looping_song(join({controller(0, 111, 0), delta(0), controller(1, 111, 0), delta(0),
                                    controller(2, 111, 0)}),
                              {}, false);
    Played played = play(song, true, 3);
    EXPECT_TRUE(played.notices.empty());
    EXPECT_EQ(played.song_ms, intro_ms + 3 * loop_ms);
}

// Nothing hangs across the seam: at each jump every channel's notes are
// released before the loop's first note sounds again.
TEST(SongLoop, HeldNotesAreReleasedAtTheSeam) {
    Smf smf(100);
    smf.track({delta(0), controller(0, 111, 0), delta(0), note_on(0, 60, 100), delta(100), note_on(1, 64, 100),
               delta(100), end_of_track()}); // both notes still held at the loop's end
    Played played = play(smf.bytes(), true, 3);
    EXPECT_EQ(played.song_ms, 3 * loop_ms);
    EXPECT_EQ(played.notes, 6);
    EXPECT_EQ(held_at_seams, 0);
}

// Key-offs the FM chip was given, in the song's time: a B0-B8 write that
// clears bit 5 where it was set.
std::vector<uint64_t> key_off_ms;
void count_key_offs(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    auto reg = static_cast<uint8_t>(value >> 8), data = static_cast<uint8_t>(value & 0xFF);
    if (kind == SoundEventKind::opl_write && reg >= 0xB0 && reg <= 0xB8 && (data & 0x20) == 0 &&
        (key_registers[reg - 0xB0] & 0x20) != 0)
        key_off_ms.push_back(time_ms - first_key_on_ms);
    count_key_ons(kind, value, time_ms);
}

// Plays the song's loop three times on FM with no key to come, counting
// key-ons and the times of key-offs.
int play_loop_three_times(const Bytes& song) {
    reset_program_state();
    harness.settings.general_midi = true;
    harness.settings.loop_count = 3;
    harness.no_keys = true;
    key_registers = {};
    key_ons = 0;
    key_off_ms.clear();
    harness.sound = count_key_offs;
    return run_song(song, fm);
}

// Controller 123 leaves the notes the pedal holds sounding: the seam lifts
// the pedal first, then puts it down again as the song left it, so the next
// pass holds its notes as the first did.
TEST(SongLoop, TheSeamReleasesTheNotesThePedalHolds) {
    Smf smf(100);
    smf.track({delta(0), controller(0, 64, 127), delta(0), note_on(1, 50, 100), delta(20), note_off(1, 50, 0),
               delta(20), controller(0, 111, 0), delta(0), note_on(0, 60, 100), delta(20), note_off(0, 60, 0),
               delta(80), note_on(0, 62, 100), delta(20), note_off(0, 62, 0),
               delta(80), end_of_track()}); // 60 and 62 held by the pedal to each seam
    ASSERT_EQ(play_loop_three_times(smf.bytes()), 0);
    EXPECT_EQ(key_ons, 7);
    // note 50 at its note off; 60 and 62 at each seam and at the song's end
    EXPECT_EQ(key_off_ms, (std::vector<uint64_t>{100, 1200, 1200, 2200, 2200, 3200, 3200}));
}

// A GM, GS or XG reset puts every channel's pedal up: the seam lifts the
// pedal for its releases but does not put it down again, so the next pass
// ends its notes at their note-offs, not at the seam.
TEST(SongLoop, AResetLeavesThePedalUpAtTheSeam) {
    const Bytes resets[] = {raw({0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                            raw({0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
                            raw({0xF0, 8, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})};
    for (const Bytes& reset : resets) {
        SCOPED_TRACE(reset[2]);
        Smf smf(100);
        smf.track({delta(0), controller(0, 64, 127), delta(0), controller(1, 64, 127), delta(0), reset,
                   delta(20), controller(0, 111, 0), delta(0), note_on(0, 60, 100), delta(20), note_off(0, 60, 0),
                   delta(0), note_on(1, 62, 100), delta(20), note_off(1, 62, 0), delta(60), end_of_track()});
        ASSERT_EQ(play_loop_three_times(smf.bytes()), 0);
        EXPECT_EQ(key_ons, 6);
        EXPECT_EQ(key_off_ms, (std::vector<uint64_t>{100, 200, 600, 700, 1100, 1200}));
    }
}

// Key-ons in the song's time (from the first).
std::vector<uint64_t> key_on_ms;
void record_key_ons(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    int before = key_ons;
    count_key_ons(kind, value, time_ms);
    if (key_ons != before)
        key_on_ms.push_back(time_ms - first_key_on_ms);
}

// The end mark on a track of its own between two others, and both start a
// note on its tick (in the pass that meets the mark): the earlier track's
// was played before the mark was met and belongs to the loop (every seam
// starts it, the releases end it); the later track's is the song after the
// loop and starts once, after the last pass.
TEST(SongLoop, OnTheEndsTickOnlyTheTracksBeforeTheMarkPlayAtASeam) {
    Smf smf(100);
    smf.track({delta(0), tempo(500000), delta(0), note_on(0, 60, 100), delta(100), note_off(0, 60, 0), delta(0),
               note_on(0, 62, 100), delta(150), note_off(0, 62, 0), delta(50), note_on(0, 72, 100), delta(60),
               note_off(0, 72, 0), delta(0), end_of_track()});
    smf.track({delta(100), marker("loopStart"), delta(200), marker("loopEnd"), delta(0), end_of_track()});
    smf.track({delta(300), note_on(1, 67, 100), delta(60), note_off(1, 67, 0), delta(0), end_of_track()});
    reset_program_state();
    harness.settings.general_midi = true;
    harness.settings.loop_count = 3;
    harness.no_keys = true;
    key_registers = {};
    key_ons = 0;
    key_on_ms.clear();
    harness.sound = record_key_ons;
    ASSERT_EQ(run_song(smf.bytes(), fm), 0);
    EXPECT_EQ(playback.elapsed_ms, intro_ms + 3 * loop_ms + outro_ms);
    // 60; 62 each pass; 72 at each end; 67 at the last end only
    EXPECT_EQ(key_on_ms, (std::vector<uint64_t>{0, 500, 1500, 1500, 2500, 2500, 3500, 3500}));
}

} // namespace
