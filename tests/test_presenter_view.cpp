#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/screen_dump.h"
#include "frontends/posix/signals.h"
#include "frontends/terminal/presenter.h"
#include "frontends/terminal/presenter_view.h"
#include "machine/pc/console.h"
#include "machine/program/panel.h"
#include "support/presenter_pty.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

std::vector<int> rows(int from, int to) { // from..to, both included
    std::vector<int> list;
    for (int row = from; row <= to; ++row)
        list.push_back(row);
    return list;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PresenterView, EveryTerminalSizeShowsThePanelAndTheState) {
    const std::vector<int> status{view_status_row};
    struct Case {
        const char* name;
        int lines, columns, panel_row;
        std::vector<int> rows;
        bool overlay;
    };
    const std::vector<Case> cases = {
        {"80x50: the whole screen, the state over it", 50, 80, 11, rows(0, 49), true},
        {"narrow 50 rows: the same", 50, 60, 11, rows(0, 49), true},
        {"a 51st row holds the state", 52, 120, 11, rows(0, 49) + status, false},
        // five tracks: the banner and Ticks give way to the rows every pass rewrites
        {"80x24", 24, 80, 11, rows(2, 6) + rows(10, 27) + status, false},
        {"80x24, 26 tracks: the panel and the state only", 24, 80, 32, rows(2, 6) + rows(31, 48) + status, false},
        {"80x40: the panel fits below the report", 40, 80, 11, rows(0, 38) + status, false},
        {"before the panel is drawn", 24, 80, 0, rows(0, 22) + status, false},
        {"10 rows: what of the panel fits", 10, 80, 11, rows(10, 18) + status, false},
        {"one row: the state", 1, 80, 11, status, false},
    };
    for (const Case& c : cases) {
        PresenterView view = presenter_view(c.lines, c.columns, c.panel_row);
        EXPECT_EQ(view.rows, c.rows) << c.name;
        EXPECT_EQ(view.overlay, c.overlay) << c.name;
    }
}

// The report of a song of five tracks, as the machine writes it.
void play_five_tracks() {
    reset_program_state();
    Smf smf(96);
    for (int track = 0; track < 5; ++track)
        smf.track({delta(0), note_on(static_cast<uint8_t>(track), 60, 100), delta(96),
                   note_off(static_cast<uint8_t>(track), 60, 0), delta(0), end_of_track()});
    harness.keys = {{0, {' '}}}; // the end's key
    ASSERT_EQ(run_song(smf.bytes()), 0);
}

bool covers_only_blank_cells(const OverlayLine& line) {
    for (std::size_t i = 0; i < line.text.size(); ++i) {
        std::size_t offset = static_cast<std::size_t>(line.row) * screen_row_bytes + 2 * (line.column + i);
        if (console.screen_memory[offset] != ' ' && console.screen_memory[offset] != 0)
            return false;
    }
    return line.column >= 0 && line.column + static_cast<int>(line.text.size()) <= screen_columns;
}

TEST(PresenterOverlay, TheStateAndTheNoticeTakeOnlyBlankCellsOfTheReportRows) {
    play_five_tracks();
    const std::string state = "paused  0:01 / 0:57  +0 dB";
    const std::string notice = "audio driver \"nosuch\" failed (Audio target 'nosuch' not available); this "
                               "build has: pulseaudio, alsa, dsp, disk, dummy; playing without sound";
    std::vector<OverlayLine> lines = presenter_overlay(console.screen_memory, 80, state, notice);
    ASSERT_EQ(lines.size(), 4u); // the state, the notice in three
    EXPECT_EQ(lines[0].row, 0);
    EXPECT_EQ(lines[0].text, state);
    EXPECT_EQ(lines[0].column, 80 - static_cast<int>(state.size())) << "at the row's right end";
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(covers_only_blank_cells(lines[i])) << i << ": " << lines[i].text;
        if (i > 0) {
            EXPECT_EQ(lines[i].row, static_cast<int>(i)) << "the notice on the rows below the state";
            joined += (i > 1 ? " " : "") + lines[i].text;
        }
    }
    EXPECT_EQ(joined, notice) << "wrapped at blanks, nothing lost";
    // one blank cell at least between the report's text and the overlay
    for (const OverlayLine& line : lines)
        EXPECT_EQ(console.screen_memory[static_cast<std::size_t>(line.row) * screen_row_bytes + 2 * (line.column - 1)], ' ');
}

TEST(PresenterOverlay, RowsTheScreenFillsAreLeftAlone) {
    reset_program_state();
    console_reset();
    for (int row = 0; row < 3; ++row)
        console_write_text(std::string(80, 'x')); // rows 1 to 3 full, no line end needed
    console_write_text("Tempo = 500");
    std::vector<OverlayLine> lines = presenter_overlay(console.screen_memory, 80, "playing", "a notice");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].row, 3) << "the first row with room";
    EXPECT_EQ(lines[1].row, 4);
    for (const OverlayLine& line : lines)
        EXPECT_TRUE(covers_only_blank_cells(line)) << line.text;
    // a terminal narrower than the screen: the overlay within its columns
    lines = presenter_overlay(console.screen_memory, 40, "playing", "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].column + static_cast<int>(lines[0].text.size()), 40);
}

TEST(PresenterOverlay, TheStateSaysPlayingPausedOrTheEndsPrompt) {
    EXPECT_EQ(presenter_state_text(false, false, ""), "playing");
    EXPECT_EQ(presenter_state_text(false, true, "0:01 / 0:57  +0 dB"), "paused  0:01 / 0:57  +0 dB");
    EXPECT_EQ(presenter_state_text(true, false, "0:57 / 0:57  +0 dB"), "press a key  0:57 / 0:57  +0 dB");
}

// A fake clock: time passes only in the presenter's waits.
int64_t fake_ns = 0;
int64_t fake_now() { return fake_ns; }
void fake_wait(int64_t timeout_ns) { fake_ns += timeout_ns; }

bool notice_in_overlay() {
    for (const OverlayLine& line : presenter.song.drawn_overlay)
        if (!line.state)
            return true;
    return false;
}

// On an 80x50 pty: the state and a notice drawn over the screen, the screen
// memory untouched by them; the notice gone after a few seconds of a wait
// in which the screen does not change; the final dump the screen alone.
std::vector<int> state_notice_and_ageing() {
    fake_ns = 1'000'000'000;
    presenter.clock = {fake_now, fake_wait};
    open_on_terminal_host();
    uint8_t before[screen_bytes];
    std::memcpy(before, console.screen_memory, screen_bytes);
    presenter_set_steer_status("0:01 / 0:57  +0 dB");
    presenter_set_status("a notice for the user");
    presenter_show();
    std::vector<int> report{notice_in_overlay() ? 1 : 0};
    uint64_t frames = presenter.frames_drawn;
    presenter_wait_hook(fake_ns + 3'000'000'000);
    report.push_back(notice_in_overlay() ? 1 : 0);
    presenter_wait_hook(fake_ns + 3'000'000'000);
    report.push_back(notice_in_overlay() ? 1 : 0);
    report.push_back(static_cast<int>(presenter.frames_drawn - frames)); // the frame that took it away
    report.push_back(std::memcmp(before, console.screen_memory, screen_bytes) == 0 ? 1 : 0);
    console_write_text(" [aged]"); // the test types its key only now: a key would end a wait early
    presenter_show();
    uint8_t codes[2];
    presenter_read_keys(true, codes, 2);
    presenter_close();
    return report;
}

TEST(PresenterOnPty, TheStateAndANoticeOverTheScreenAndTheNoticeGoesAfterAFewSeconds) {
    signal_state = {};
    // each drawn (run_on_pty fails a step whose text does not come)
    PtyRun run = run_on_pty(state_notice_and_ageing,
                            {{"playing  0:01 / 0:57  +0 dB", ""}, {"a notice for the user", ""}, {"[aged]", "q"}});
    // shown, still shown at 3 s, gone at 6 s in one frame, the screen memory as it was
    EXPECT_EQ(run.report, (std::vector<int>{1, 1, 0, 1, 1}));
    // the final screen printed at the close is the screen memory's, nothing laid over it
    std::size_t dump = run.output.rfind("\x1b[0;37;40mVelkaro \xC3\xA9");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(run.output.find("playing", dump), std::string::npos);
    EXPECT_EQ(run.output.find("notice", dump), std::string::npos);
}

} // namespace
