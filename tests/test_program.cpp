// The whole program on the virtual clock: screen memory, port sequence,
// keys and exit codes.
#include <gtest/gtest.h>

#include "machine/pc/opl2.h"
#include "machine/program/decoder.h"
#include "machine/pc/pit_speaker.h"

#include "machine/pc/console.h"
#include "machine/pc/heap.h"
#include "machine/pc/keyboard.h"
#include "machine/program/panel.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
};

// The divisors loaded into PIT channel 2, in order.
std::vector<int> loaded_divisors() {
    std::vector<int> divisors;
    int low = -1;
    for (const PortAccess& access : harness.port_log) {
        if (!access.is_write || access.port != 0x42)
            continue;
        if (low < 0) {
            low = access.value;
        } else {
            divisors.push_back(low | access.value << 8);
            low = -1;
        }
    }
    return divisors;
}

// The harness builds its runs as the player does, so each option of the run
// must reach the song it starts: a shift of an octave sounds as the note an
// octave up, and the screen still shows the file's note.
TEST_F(ProgramTest, TheRunsTransposeReachesTheSound) {
    auto one_note = [](uint8_t note) {
        Smf smf(96);
        smf.track({delta(0), note_on(0, note, 100), delta(96), note_off(0, note, 0), delta(0), end_of_track()});
        return smf.bytes();
    };
    ASSERT_EQ(run_song(one_note(72)), 0);
    std::vector<int> octave_up = loaded_divisors();
    reset_program_state();
    ASSERT_EQ(run_song(one_note(60)), 0);
    std::vector<int> plain = loaded_divisors();
    std::string plain_row = screen_row(5);
    reset_program_state();
    harness.settings.transpose = 12;
    ASSERT_EQ(run_song(one_note(60)), 0);
    EXPECT_EQ(loaded_divisors(), octave_up);
    EXPECT_NE(loaded_divisors(), plain);
    EXPECT_EQ(screen_row(5), plain_row);
}

TEST_F(ProgramTest, SmallSongEndToEnd) {
    Smf smf(96);
    smf.track({delta(0), program_change(0, 40),  // Violin on channel 0
               delta(0), note_on(0, 60, 100),
               delta(96), note_off(0, 60, 64),
               delta(0), end_of_track()});
    smf.track({delta(48), note_on(9, 36, 80),     // left sounding: its cell stays lit
               delta(48), end_of_track()});

    EXPECT_EQ(run_song(smf.bytes()), 0);
    EXPECT_TRUE(harness.waited_for_key);

    const std::vector<std::string> expected_rows = {
        "Velkaro",
        "Ticks = 96",
        "Tempo = 600",
        "00:00:00.600",
        "Track #  1, META-End of Track",
        "Track #  2, done.",
        "Done. 0", // "Done." lands on the last Delay row without clearing it
        "   1      2      3      4      5      6      7      8      9      10",
    };
    for (std::size_t i = 0; i < expected_rows.size(); ++i)
        EXPECT_EQ(screen_row(static_cast<int>(i) + 1), expected_rows[i]) << "row " << i + 1;
    ASSERT_EQ(panel.panel_row, 8);
    for (int channel = 0; channel <= 16; ++channel) {
        std::string row = std::to_string(channel);
        row.insert(0, 2 - row.size(), ' ');
        row.append("[").append(64, '\xDE').append("]");
        EXPECT_EQ(screen_row(9 + channel), row);
        for (int column = 4; column <= 67; ++column) {
            // channel 9's note 36 is the left half of cell 18, column 22
            uint8_t expected = channel == 9 && column == 22 ? 0x10 : 0x00;
            EXPECT_EQ(screen_attribute(9 + channel, column), expected) << channel << "," << column;
        }
    }
    EXPECT_EQ(screen_attribute(1, 1), 0x07);

    using P = PortAccess;
    const std::vector<PortAccess> expected_ports = {
        P{false, 0x61, 0x00}, P{true, 0x61, 0x00},                        // reset
        P{false, 0x61, 0x00}, P{true, 0x61, 0x00},                        // note 60: off first
        P{false, 0x61, 0x00}, P{true, 0x61, 0x03}, P{true, 0x43, 0xB6},
        P{true, 0x42, 0x1D}, P{true, 0x42, 0x01},                         // 285: 4186 Hz
        P{false, 0x61, 0x03}, P{true, 0x61, 0x00},                        // channel 9 note 36
        P{false, 0x61, 0x00}, P{true, 0x61, 0x03}, P{true, 0x43, 0xB6},
        P{true, 0x42, 0x74}, P{true, 0x42, 0x04},                         // 1140: 1046 Hz
        P{false, 0x61, 0x03}, P{true, 0x61, 0x00},                        // note off 60
        P{false, 0x61, 0x00}, P{true, 0x61, 0x00},                        // silence after the key
        P{false, 0x61, 0x00}, P{true, 0x61, 0x00},                        // exit procedure
    };
    EXPECT_EQ(harness.port_log, expected_ports);
}

TEST_F(ProgramTest, ReportRowsForEmptyTracks) {
    for (int tracks : {0, 1, 3, 26}) {
        reset_program_state();
        Smf smf(480);
        for (int n = 0; n < tracks; ++n)
            smf.track_body({}); // an empty body loads as a finished track
        ASSERT_EQ(run_song(smf.bytes()), 0);
        EXPECT_EQ(screen_row(2), "Ticks = 480");
        EXPECT_EQ(screen_row(3), "Tempo = 600");
        for (int n = 1; n <= tracks; ++n) {
            std::string number = std::to_string(n);
            std::string line = "Track #" + std::string(3 - number.size(), ' ') + number + ",     0 bytes -1s";
            if (n == tracks)
                line.replace(0, 5, "Done."); // where playback left the cursor
            EXPECT_EQ(screen_row(4 + n), line);
        }
        EXPECT_EQ(screen_row(5 + tracks), "");
        EXPECT_EQ(panel.panel_row, 6 + tracks);
        // nothing played: "Done." overwrites the start of the clock line (or the last track line)
        std::string done_row = screen_row(4 + tracks);
        EXPECT_EQ(done_row.substr(0, 5), "Done.") << tracks;
        if (tracks == 0) {
            EXPECT_EQ(screen_row(4), "Done.:00.000"); // over the clock line
        }
    }
}

TEST_F(ProgramTest, ChordsAcrossTracksInterleave) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(0), raw({62, 100}), delta(0), end_of_track()});
    smf.track({delta(0), note_on(1, 64, 100), delta(0), raw({67, 100}), delta(0), end_of_track()});
    ASSERT_EQ(run_song(smf.bytes()), 0);
    // 60, 64, 62, 67 at the driver's octave-high pitches
    EXPECT_EQ(loaded_divisors(), (std::vector<int>{285, 226, 253, 190}));
}

TEST_F(ProgramTest, TempoChangeTakesEffectOnePassLater) {
    Smf smf(96);
    smf.track({delta(96), tempo(500000), delta(96), end_of_track()});
    ASSERT_EQ(run_song(smf.bytes()), 0);
    // 96 ticks at 600 ms, then 96 ticks at 500 ms
    EXPECT_EQ(screen_row(4), "00:00:01.100");
    EXPECT_EQ(screen_row(3), "Tempo = 500");
}

TEST_F(ProgramTest, HugeDeltaWaitsTheFullTime) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(0x0FFFFFFF), end_of_track()});
    ASSERT_EQ(run_song(smf.bytes()), 0);
    // 268435455 * 600 / 96, formed in 64 bits; the clock's seconds wrap at 65,536
    EXPECT_EQ(screen_row(4), "010:55:21.593");
    bool found = false;
    for (int row = 5; row <= screen_rows; ++row)
        found = found || screen_row(row) == "Done. 1677721593"; // over the last Delay row
    EXPECT_TRUE(found);
}

TEST_F(ProgramTest, KeyStopsPlaybackAndIsTheKeyRead) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(960), note_off(0, 60, 0), delta(0), end_of_track()});
    harness.keys = {{100, {0, scan::up}}}; // an extended key during the long wait
    ASSERT_EQ(run_song(smf.bytes()), 0);
    EXPECT_FALSE(harness.waited_for_key);
    EXPECT_TRUE(keyboard.pending.empty()); // both codes were taken
    EXPECT_EQ(screen_row(4), "00:00:06.000"); // the pass with the wait still finished
}

TEST_F(ProgramTest, ExtendedKeyEndsTheWaitAfterTheSong) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(96), note_off(0, 60, 0), delta(0), end_of_track()});
    harness.keys = {{UINT64_MAX, {0, scan::f1}}}; // only comes when the program waits for it
    ASSERT_EQ(run_song(smf.bytes()), 0);
    EXPECT_TRUE(harness.waited_for_key);
    EXPECT_TRUE(keyboard.pending.empty()); // the scan code was taken too, not left behind
    EXPECT_EQ(screen_row(6).substr(0, 5), "Done.");
}

// A track name of 48 characters makes a monitor line of exactly 80 columns:
// it must not push the Delay line down over the panel's header.
TEST_F(ProgramTest, AnEightyColumnMonitorLineKeepsThePanelHeader) {
    Smf smf(96);
    smf.track({delta(0), meta_text(0x03, std::string(48, 'N')), delta(96), end_of_track()});
    ASSERT_EQ(run_song(smf.bytes()), 0);
    int header_row = panel.panel_row;
    std::string header = screen_row(header_row);
    EXPECT_EQ(header.substr(0, 9), "   1     ") << header;
    EXPECT_EQ(screen_row(header_row - 1).rfind("Done.", 0), 0u) << "the line above the header";
}

TEST_F(ProgramTest, MoreTracksThanRowsStayInsideTheScreen) {
    Smf smf(96);
    for (int n = 0; n < 30; ++n)
        smf.track({delta(0), note_on(static_cast<uint8_t>(n % 16), static_cast<uint8_t>(40 + n), 100),
                   delta(0), end_of_track()});
    ASSERT_EQ(run_song(smf.bytes()), 0);
    EXPECT_EQ(panel.panel_row, 32);
    EXPECT_EQ(screen_row(30), "Track # 26, META-End of Track");
    for (int row = 1; row <= screen_rows; ++row)
        EXPECT_EQ(screen_row(row).find("Track # 27"), std::string::npos) << row;
    // track 30 plays note 69 on channel 13 although it has no row
    EXPECT_EQ(screen_attribute(32 + 1 + 13, 4 + 69 / 2), 0x01);
    EXPECT_EQ(screen_row(49).substr(0, 3), "16[");
    EXPECT_EQ(diagnostics_lines(),
              std::vector<std::string>{
                  "velkaro: 4 tracks (27 to 30) played without a monitor row; the screen has rows for 26"});
}

TEST_F(ProgramTest, ExitCodes) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(960), note_off(0, 60, 0), delta(0), end_of_track()});
    Bytes song_bytes = smf.bytes();

    EXPECT_EQ(run_song(song_bytes), 0);

    reset_program_state();
    EXPECT_EQ(run_program("/nonexistent/song.mid"), 1);
    EXPECT_EQ(screen_row(1), "Velkaro");
    EXPECT_EQ(screen_row(2), "");
    EXPECT_EQ(diagnostics_lines(), std::vector<std::string>{"velkaro: /nonexistent/song.mid: not found"});

    reset_program_state();
    harness.before_play = [] { heap.cap_bytes = 16; };
    EXPECT_EQ(run_song(song_bytes), 203);
    EXPECT_EQ(harness.port_log.back(), (PortAccess{true, 0x61, 0x00})); // silenced on the way out

    reset_program_state();
    harness.break_at_ms = 1; // Ctrl-Break during the long wait
    EXPECT_EQ(run_song(song_bytes), 255);
    EXPECT_EQ(harness.port_log.back(), (PortAccess{true, 0x61, 0x00}));
    // acted on at the next console output after the wait: the tempo row
    EXPECT_EQ(screen_row(3).substr(0, 2), "^C");
    EXPECT_EQ(screen_row(panel.panel_row - 1).find("^C"), std::string::npos) << "not over the panel";

    reset_program_state();
    EXPECT_EQ(run_song(song_bytes, 4), 0);
    EXPECT_EQ(opl2.registers[0xB0], 0x00) << "the FM chip silenced on the way out";

    reset_program_state();
    harness.settings.opl_core = OplCore::none; // no FM synthesizer to find
    EXPECT_EQ(run_song(song_bytes, 4), 1);
    EXPECT_EQ(diagnostics_lines(),
              std::vector<std::string>{"velkaro: no output device found (no FM synthesizer detected)"});
}

TEST_F(ProgramTest, UnknownMetaHaltsWithZeroAndSilences) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(10), meta_text(0x05, "la"), delta(0), end_of_track()});
    EXPECT_EQ(run_song(smf.bytes()), 0);
    EXPECT_EQ(harness.port_log.back(), (PortAccess{true, 0x61, 0x00}));
    EXPECT_EQ(screen_row(5), "Track #  1, META-Unknow Meta 05");
}

// Where the default mode stops early, one line says what stopped it, where,
// and how to play on; --skip-unknown shows lyrics like the other texts.
TEST_F(ProgramTest, AnEarlyStopSaysWhyAndLyricsShowWhenSkipping) {
    struct Case {
        Bytes event;
        std::string line;
    };
    const std::string advice = "; add --gm to play it as General MIDI, or --skip-unknown to pass such events";
    const Case cases[] = {
        {meta_text(0x05, "la"), "velkaro: stopped at a lyric event (meta 05h) in track 2" + advice},
        {meta_text(0x31, "x"), "velkaro: stopped at an unknown meta event (31h) in track 2" + advice},
        {raw({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), // read as meta type 05h
         "velkaro: stopped at a system-exclusive message (F0h) in track 2" + advice},
    };
    for (const Case& c : cases) {
        reset_program_state();
        Smf smf(96);
        smf.track({delta(0), note_on(0, 60, 100), delta(10), end_of_track()});
        smf.track({delta(5), c.event, delta(0), end_of_track()});
        EXPECT_EQ(run_song(smf.bytes()), 0);
        EXPECT_EQ(diagnostics_lines(), std::vector<std::string>{c.line});
    }
    reset_program_state();
    harness.settings.skip_unknown = true;
    Smf smf(96);
    smf.track({delta(0), meta_text(0x05, "la"), delta(96), end_of_track()});
    harness.keys = {{0, {13}}}; // stops playback while the lyric is the track's row
    EXPECT_EQ(run_song(smf.bytes()), 0);
    EXPECT_EQ(screen_row(5), "Track #  1, META-Lyric : \"la\"");
    EXPECT_TRUE(diagnostics_lines().empty());
}

} // namespace
