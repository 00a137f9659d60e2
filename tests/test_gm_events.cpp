// Events as General MIDI: unknown events passed over, the reset messages,
// controllers, pressure and bend reaching the device, monitor lines kept
// inside their rows; each against the program as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "machine/pc/console.h"
#include "machine/program/decoder.h"
#include "machine/program/instrument_names.h"
#include "machine/program/panel.h"
#include "machine/song/song.h"
#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker_gm.h"
#include "machine/pc/opl2.h"
#include "machine/pc/pit_speaker.h"
#include "support/inspect.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

// One call as the device received it. Pressure and bend have a single value, so value2 stays 0 for
// them, and a reset is all zeros. The defaulted comparison lets whole lists of calls be compared
// in order.
struct DeviceCall {
    char kind; // 'c' control change, 'p' channel pressure, 'b' pitch bend, 'n' note on, 'r' reset
    uint16_t channel, value1, value2;
    bool operator==(const DeviceCall&) const = default;
};

// GoogleTest prints a call through this when a comparison fails, instead of dumping its raw bytes.
std::ostream& operator<<(std::ostream& out, const DeviceCall& call) {
    return out << call.kind << ' ' << call.channel << ' ' << call.value1 << ' ' << call.value2;
}

// The device's slots are filled with plain functions that carry no object, so what they record has
// to live outside the fixture. SetUp() empties it.
std::vector<DeviceCall> device_calls;

void record_note_on(uint16_t c, uint16_t n, uint16_t v) { device_calls.push_back({'n', c, n, v}); }
void record_control(uint16_t c, uint16_t a, uint16_t b) { device_calls.push_back({'c', c, a, b}); }
void record_pressure(uint16_t c, uint16_t a, uint16_t b) { device_calls.push_back({'p', c, a, b}); }
void record_bend(uint16_t c, uint16_t a, uint16_t b) { device_calls.push_back({'b', c, a, b}); }
void record_reset() { device_calls.push_back({'r', 0, 0, 0}); }

constexpr int panel_header_row = 20;
constexpr int first_monitor_row = 5;
const std::string prefix_1 = "Track #  1, ";

// Returns a copy of the screen memory from the panel's header row to the end, so a state taken
// before an event can be compared with the one after it. Rows count from 0 here, while the
// cursor's columns count from 1.
std::vector<uint8_t> panel_area() {
    std::size_t start = panel_header_row * screen_row_bytes;
    return {console.screen_memory + start, console.screen_memory + screen_bytes};
}

// What a reset asks of the device: its own reset, not controller 121 (which
// would leave volume and the bend's range).
std::vector<DeviceCall> reset_calls() { return {{'r', 0, 0, 0}}; }

class GmEventsTest : public ::testing::Test {
  protected:
    // Tests with a table call this again for each case, so it must leave nothing of the previous
    // case behind: program state, recorded calls, device slots and the drawn panel are all set
    // anew.
    void SetUp() override {
        reset_program_state();
        device_calls.clear();
        // The slots are filled by position, so their order has to follow the device struct's
        // members. Only the calls these tests look at are recorded; the others are left null.
        output.device = {nullptr,        nullptr,         record_note_on, nullptr, nullptr,
                         record_control, record_pressure, record_bend,   record_reset};
        move_cursor(1, panel_header_row);
        draw_note_panel();
    }

    void use_rule(EventRule rule) {
        decoder.event_rule = rule;
        decoder.skip_unknown = rule == EventRule::general_midi; // as the song's start chooses
    }

    TrackState& load(const Bytes& bytes) {
        // The bytes are copied into the fixture first because track_data only points at them; a
        // pointer into a caller's temporary would dangle by the time the event is decoded.
        body = bytes;
        track = {};
        // The length is held in 16 bits, so a body given here must stay within 65,535 bytes. The
        // bytes start at an event, not at a delta time.
        track.track_length = static_cast<uint16_t>(body.size());
        track.track_data = body.empty() ? nullptr : body.data();
        track.running_status = 0xFF;
        return track;
    }

    // As the playback does: the prefix on a cleared row, then one event.
    void decode_on_row(int row) {
        // Each call decodes exactly one event. A test with several events steps track_position
        // over the one-byte delta between them itself, since decode_event() is handed a track
        // already standing on an event.
        move_cursor(1, row);
        console_write_text("Track #");
        console_write_number(1, 3);
        console_write_text(", ");
        clear_to_line_end();
        decode_event(track);
    }

    Bytes body;
    TrackState track;
};

// --- unknown events ---

struct UnknownCase {
    const char* name;
    Bytes event;
    std::string notice; // as written
};

// The program change behind the unknown event is acted on only when the
// song plays on past it.
TEST(GmUnknownEvents, PlayPastInGeneralMidiAndStopAsWritten) {
    const std::string advice = "; add --gm to play it as General MIDI, or --skip-unknown to pass such events";
    const std::vector<UnknownCase> cases = {
        {"system exclusive", raw({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x02, 0xF7}),
         "velkaro: stopped at a system-exclusive message (F0h) in track 1" + advice},
        {"escape", raw({0xF7, 0x05, 0x7E, 0x7F, 0x09, 0x02, 0xF7}),
         "velkaro: stopped at a system-exclusive message (F7h) in track 1" + advice},
        {"unknown meta", meta_text(0x31, "x"),
         "velkaro: stopped at an unknown meta event (31h) in track 1" + advice},
        {"cue point", meta_text(0x07, "cue"),
         "velkaro: stopped at an unknown meta event (07h) in track 1" + advice},
    };
    for (const UnknownCase& c : cases) {
        // Each event is played under both rules from a fresh program state. The song returns 0
        // either way; what tells the two apart is the notice, the stop flag and whether program 40
        // was reached.
        for (bool general_midi : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (general_midi ? ", General MIDI" : ", as written"));
            reset_program_state();
            // The setting is made after reset_program_state() and before run_song(), so that it
            // holds for this run and starts from a known state.
            harness.settings.general_midi = general_midi;
            Smf smf(96);
            smf.track({delta(0), note_on(0, 60, 100), delta(5), c.event, delta(5),
                       program_change(0, 40), delta(5), end_of_track()});
            EXPECT_EQ(run_song(smf.bytes()), 0);
            if (general_midi) {
                EXPECT_TRUE(diagnostics_lines().empty());
                EXPECT_FALSE(decoder.stopped_at_unknown);
                EXPECT_EQ(output.channel_program[0], 40);
            } else {
                EXPECT_EQ(diagnostics_lines(), std::vector<std::string>{c.notice});
                EXPECT_TRUE(decoder.stopped_at_unknown);
                EXPECT_EQ(output.channel_program[0], 0);
            }
        }
    }
}

// A message's body is passed over by its length, whatever its bytes look like.
TEST_F(GmEventsTest, SystemExclusiveIsPassedOverByItsLength) {
    // The first two bodies hold 90h 60 100, which would be a note on if read as events, and an F7h
    // before the track name. The third has no body at all. Behind each comes a zero delta and a
    // track name event, which can only be read properly if the position is right.
    const std::vector<Bytes> cases = {
        {0xF0, 0x04, 0x90, 60, 100, 0xF7, 0, 0xFF, 0x03, 1, 'x'},
        {0xF7, 0x04, 0x90, 60, 100, 0xF7, 0, 0xFF, 0x03, 1, 'x'},
        {0xF0, 0x00, 0, 0xFF, 0x03, 1, 'x'},
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        SetUp();
        use_rule(EventRule::general_midi);
        decoder.skip_unknown = false; // the rule alone passes it over
        load(bytes);
        decode_on_row(first_monitor_row);
        EXPECT_EQ(screen_row(first_monitor_row),
                  prefix_1 + "System exclusive (" + std::to_string(bytes[1]) + " bytes)");
        // The status byte and the one length byte make 2, and the body follows: a length of 4 ends
        // at position 6, a length of 0 at position 2.
        EXPECT_EQ(track.track_position, 2u + bytes[1]);
        ++track.track_position;
        decode_on_row(first_monitor_row + 1);
        EXPECT_EQ(screen_row(first_monitor_row + 1), prefix_1 + "META-Track name : \"x\"");
        EXPECT_TRUE(device_calls.empty());
    }
}

// --- reset messages ---

struct ResetCase {
    const char* name;
    Bytes bytes;
    std::string row; // behind "System exclusive (N bytes)"
    bool resets;
    EventRule rule = EventRule::general_midi;
};

TEST_F(GmEventsTest, ResetMessagesResetProgramsAndControllers) {
    // The near misses differ from a real reset by one thing each. For GS the checksum covers 40h
    // 00h 7Fh 00h: the sum is BFh, or 191, whose remainder by 128 is 63, and 128 - 63 = 65 = 41h,
    // so 40h is refused. For XG the device number sits in the low half of 1nh, so 10h and 1Fh pass
    // while 00h is another status. An escape carries the F0h as the first byte of its body, so its
    // length is 6 rather than 5.
    const std::vector<ResetCase> cases = {
        {"GM", {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, " GM reset", true},
        {"GM to device 16", {0xF0, 5, 0x7E, 0x10, 0x09, 0x01, 0xF7}, " GM reset", true},
        {"GM2", {0xF0, 5, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, " GM2 reset", true},
        {"GS", {0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, " GS reset",
         true},
        {"XG", {0xF0, 8, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, " XG reset", true},
        {"XG to device 16", {0xF0, 8, 0x43, 0x1F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, " XG reset",
         true},
        {"GM inside an escape", {0xF7, 6, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, " GM reset", true},
        {"GM system off", {0xF0, 5, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, "", false},
        {"GM without its F7", {0xF0, 4, 0x7E, 0x7F, 0x09, 0x01}, "", false},
        {"GM with a byte too many", {0xF0, 6, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}, "", false},
        {"GS with a wrong checksum",
         {0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40, 0xF7}, "", false},
        {"XG parameter change, not its reset",
         {0xF0, 8, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7D, 0x00, 0xF7}, "", false},
        {"XG from a bulk dump status", {0xF0, 8, 0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
         "", false},
        {"GM cut by the body's end", {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01}, "", false},
        {"GM as written", {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, "", false,
         EventRule::as_written},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use_rule(c.rule);
        decoder.skip_unknown = true; // as written too: the message is read as one
        // Every program starts at 7, a value that neither outcome could produce by accident: a
        // reset leaves 0, and a message that is not one must leave the 7.
        std::memset(output.channel_program, 7, sizeof output.channel_program);
        load(c.bytes);
        decode_on_row(first_monitor_row);
        EXPECT_EQ(screen_row(first_monitor_row), prefix_1 + "System exclusive (" +
                                                     std::to_string(c.bytes[1]) + " bytes)" + c.row);
        // A reset must reach the device exactly once, and a refused message must not reach it at
        // all.
        EXPECT_EQ(device_calls, c.resets ? reset_calls() : std::vector<DeviceCall>{});
        for (int channel = 0; channel < 16; ++channel)
            EXPECT_EQ(output.channel_program[channel], c.resets ? 0 : 7) << channel;
        // This holds for the cut message too: it claims 5 bytes but has 4, and the position stops
        // at the track's end, 6, rather than going on to 7.
        EXPECT_EQ(track.track_position, track.track_length);
    }
}

// A device without the slots still has its programs reset.
TEST_F(GmEventsTest, ResetWithEmptySlotsResetsPrograms) {
    use_rule(EventRule::general_midi);
    output.device.general_midi_reset = nullptr;
    std::memset(output.channel_program, 7, sizeof output.channel_program);
    load({0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0, 0x99, 60, 90});
    decode_on_row(first_monitor_row);
    ++track.track_position;
    decode_on_row(first_monitor_row + 1);
    EXPECT_EQ(screen_row(first_monitor_row + 1),
              prefix_1 + "Note on  : Channel 9 C 5, 90 Standard Kit");
    // With its reset slot empty the device hears nothing of the reset, so the note on is the only
    // call in the list.
    EXPECT_EQ(device_calls, (std::vector<DeviceCall>{{'n', 9, 60, 90}}));
}

// --- drum kits ---

// Channel 10's programs name General MIDI's drum kits (counted from 0 here),
// a program between two kits the one below it.
TEST(GmDrumKits, EachProgramNamesItsKit) {
    const struct {
        uint8_t program;
        const char* kit;
    } cases[] = {
        {0, "Standard Kit"},    {1, "Standard Kit"},  {7, "Standard Kit"},   {8, "Room Kit"},
        {15, "Room Kit"},       {16, "Power Kit"},    {24, "Electronic Kit"}, {25, "TR-808 Kit"},
        {31, "TR-808 Kit"},     {32, "Jazz Kit"},     {40, "Brush Kit"},     {48, "Orchestra Kit"},
        {55, "Orchestra Kit"},  {56, "SFX Kit"},      {127, "SFX Kit"},      {128, "(unknown program)"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(drum_kit_name(c.program), c.kit) << int{c.program};
}

// The monitor names the kit with General MIDI's rule only, and only on channel 10.
TEST_F(GmEventsTest, TheMonitorNamesChannelTensKits) {
    // The same program, 25, is sent in all three cases, so only the channel and the rule decide
    // the name. Channel 10 is index 9 in the status byte and on the monitor: C9h and 99h, shown as
    // "Channel 9".
    const struct {
        EventRule rule;
        Bytes events;
        std::vector<std::string> rows;
    } cases[] = {
        {EventRule::general_midi, {0xC9, 25, 0, 0x99, 36, 100},
         {"Patch change 9: TR-808 Kit", "Note on  : Channel 9 C 3,100 TR-808 Kit"}},
        {EventRule::general_midi, {0xC8, 25, 0, 0x98, 36, 100},
         {"Patch change 8: Acoustic Guitar (Steel)", "Note on  : Channel 8 C 3,100 Acoustic Guitar (Steel)"}},
        {EventRule::as_written, {0xC9, 25, 0, 0x99, 36, 100},
         {"Patch change 9: Acoustic Guitar (Steel)", "Note on  : Channel 9 C 3,100 Acoustic Guitar (Steel)"}},
    };
    for (const auto& c : cases) {
        SetUp();
        use_rule(c.rule);
        load(c.events);
        decode_on_row(first_monitor_row);
        ++track.track_position; // the delta
        decode_on_row(first_monitor_row + 1);
        EXPECT_EQ(screen_row(first_monitor_row), prefix_1 + c.rows[0]);
        EXPECT_EQ(screen_row(first_monitor_row + 1), prefix_1 + c.rows[1]);
    }
}

// --- controllers, pressure, bend ---

struct ChannelCase {
    const char* name;
    Bytes bytes;
    std::string gm_row; // behind the prefix
    std::vector<DeviceCall> calls;
    std::string written_row; // as written: no call
};

TEST_F(GmEventsTest, ControllerPressureAndBendReachTheDevice) {
    // A bend is its first byte's low seven bits plus the second's shifted up by seven: 00h 40h
    // gives 64 * 128 = 8192, the centre, and 7Fh 7Fh gives 16383. Damaged bytes lose their top bit
    // first, so FFh FFh is also 16383 and a controller value of C0h becomes 64. An event cut short
    // shows no value and makes no call.
    const std::vector<ChannelCase> cases = {
        {"volume", {0xB3, 7, 100}, "Control change : 7 = 100", {{'c', 3, 7, 100}},
         "Control change : 7"},
        {"named controller", {0xB0, 0x66, 9}, "Control change : Music marker = 9",
         {{'c', 0, 0x66, 9}}, "Control change : Music marker"},
        {"reset all controllers", {0xBF, 121, 0}, "Control change : 121 = 0", {{'c', 15, 121, 0}},
         "Control change : 121"},
        {"damaged value keeps seven bits", {0xB0, 10, 0xC0}, "Control change : 10 = 64",
         {{'c', 0, 10, 64}}, "Control change : 10"},
        {"channel pressure", {0xD2, 40}, "Channel aftertouch : 40", {{'p', 2, 40, 0}},
         "Channel aftertouch (?)"},
        {"bend centre", {0xE0, 0x00, 0x40}, "Pitch wheel change : 8192", {{'b', 0, 8192, 0}},
         "Pitch wheel change (?)"},
        {"bend lowest", {0xE1, 0x00, 0x00}, "Pitch wheel change : 0", {{'b', 1, 0, 0}},
         "Pitch wheel change (?)"},
        {"bend highest", {0xE1, 0x7F, 0x7F}, "Pitch wheel change : 16383", {{'b', 1, 16383, 0}},
         "Pitch wheel change (?)"},
        {"bend: low seven bits first", {0xE4, 0x01, 0x00}, "Pitch wheel change : 1",
         {{'b', 4, 1, 0}}, "Pitch wheel change (?)"},
        {"bend: high seven bits second", {0xE4, 0x00, 0x01}, "Pitch wheel change : 128",
         {{'b', 4, 128, 0}}, "Pitch wheel change (?)"},
        {"bend of damaged bytes stays in range", {0xE0, 0xFF, 0xFF}, "Pitch wheel change : 16383",
         {{'b', 0, 16383, 0}}, "Pitch wheel change (?)"},
        {"control change cut", {0xB0, 7}, "Control change : 7", {}, "Control change : 7"},
        {"control change cut at its controller", {0xB0}, "Control change :", {},
         "Control change :"},
        {"pressure cut", {0xD0}, "Channel aftertouch", {}, "Channel aftertouch (?)"},
        {"bend cut", {0xE0, 0x10}, "Pitch wheel change", {}, "Pitch wheel change (?)"},
    };
    for (const ChannelCase& c : cases) {
        for (EventRule rule : {EventRule::general_midi, EventRule::as_written}) {
            bool general_midi = rule == EventRule::general_midi;
            SCOPED_TRACE(std::string(c.name) + (general_midi ? ", General MIDI" : ", as written"));
            SetUp();
            use_rule(rule);
            load(c.bytes);
            decode_on_row(first_monitor_row);
            EXPECT_EQ(screen_row(first_monitor_row), prefix_1 + (general_midi ? c.gm_row : c.written_row));
            EXPECT_EQ(device_calls, general_midi ? c.calls : std::vector<DeviceCall>{});
            // The bytes are used up under either rule, also where the values are not passed on;
            // otherwise the next event would be read from the wrong place.
            EXPECT_EQ(track.track_position, c.bytes.size());
            // One event takes one row, so the cursor must stand at the next one.
            EXPECT_EQ(console.cursor_row, first_monitor_row + 1);
        }
    }
}

// Both data bytes are taken, so running status goes on at the next event.
TEST_F(GmEventsTest, RunningStatusAfterPressureAndBend) {
    use_rule(EventRule::general_midi);
    // Two bends share the status E2h and two pressures D5h, each with a zero delta between. A bend
    // that took only one data byte would leave 40h to be read as the delta.
    load({0xE2, 0x00, 0x40, 0, 0x7F, 0x7F, 0, 0xD5, 10, 0, 20});
    // The step over the delta also happens after the last event, which carries the position one
    // past the length of 11; the loop's condition is a less-than, so it still ends.
    for (int row = first_monitor_row; track.track_position < track.track_length; ++row) {
        decode_on_row(row);
        ++track.track_position;
    }
    std::vector<DeviceCall> expected = {
        {'b', 2, 8192, 0}, {'b', 2, 16383, 0}, {'p', 5, 10, 0}, {'p', 5, 20, 0}};
    EXPECT_EQ(device_calls, expected);
}

// --- monitor lines inside their rows ---

struct ClipCase {
    const char* name;
    Bytes bytes;
    std::string line; // the whole line as written out, prefix included, before the cut
};

TEST_F(GmEventsTest, MonitorLinesStayInTheirRows) {
    // The two letters show where the text is cut: it is held to 255 characters, 150 a and 105 b,
    // before the row's own limit of 80 columns is applied.
    std::string long_text = std::string(150, 'a') + std::string(150, 'b');
    // The last line fills its row exactly: 12 columns of prefix, 15 up to the opening quote, 52
    // letters and the closing quote make 80. Line feeds in a text are dropped, or each would move
    // the line on to another row.
    const std::vector<ClipCase> cases = {
        {"300-character text", meta_text(0x03, long_text),
         prefix_1 + "META-Track name : \"" + long_text.substr(0, 255) + "\""},
        {"line feeds inside a text", meta_text(0x01, "one\ntwo\n\nthree"),
         prefix_1 + "META-Unknow 01 : \"onetwothree\""},
        {"a line of exactly 80 columns", meta_text(0x06, std::string(52, 'm')),
         prefix_1 + "META-Marker : \"" + std::string(52, 'm') + "\""},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use_rule(EventRule::general_midi);
        load(c.bytes);
        std::vector<uint8_t> panel_before = panel_area();
        // Row 19 is the one where a line that ran on would spill straight into the panel.
        int row = panel_header_row - 1; // the last monitor row above the panel
        decode_on_row(row);
        EXPECT_EQ(screen_row(row), c.line.substr(0, screen_columns));
        EXPECT_EQ(panel_area(), panel_before);
        // The cursor goes down by one row only, also when the line has filled its last column and
        // a wrap there could have added a second step.
        EXPECT_EQ(console.cursor_row, row + 1);
        EXPECT_EQ(console.cursor_column, 1);
        // The clipping must be off again afterwards, as it would otherwise also cut whatever is
        // written to the console next.
        EXPECT_FALSE(console.clip_at_row_end) << "only while the line is written";
    }
}

TEST_F(GmEventsTest, AsWrittenALongTextRunsIntoThePanel) {
    use_rule(EventRule::as_written);
    load(meta_text(0x03, std::string(300, 'a')));
    std::vector<uint8_t> panel_before = panel_area();
    // The prefix takes 12 columns and the text before the first letter 19, so 49 letters fit on
    // row 19 and the rest go on from the first column of row 20, the panel's header.
    decode_on_row(panel_header_row - 1);
    EXPECT_NE(panel_area(), panel_before);
    EXPECT_EQ(screen_row(panel_header_row).substr(0, 3), "aaa");
}

// The whole song: the panel as drawn, a long text in a track's row or not.
TEST(GmMonitor, ALongTextInASongLeavesThePanelAsDrawn) {
    // Plays a song whose only content is one track name and returns the panel's rows. The short
    // text "z" gives the reference for the long one, so nothing about how the panel looks needs to
    // be spelled out here.
    auto panel_after = [](bool general_midi, const std::string& text) {
        reset_program_state();
        harness.settings.general_midi = general_midi;
        Smf smf(96);
        smf.track({delta(0), meta_text(0x03, text), delta(5), end_of_track()});
        EXPECT_EQ(run_song(smf.bytes()), 0);
        std::vector<std::string> rows;
        for (int row = panel.panel_row; row < panel.panel_row + panel_rows; ++row)
            rows.push_back(screen_row_raw(row));
        return rows;
    };
    std::string long_text(300, 'z');
    EXPECT_EQ(panel_after(true, long_text), panel_after(true, "z"));
    EXPECT_NE(panel_after(false, long_text), panel_after(false, "z"));
}

// --- the reset on the devices ---

// A channel's volume at 40 and its bend range at 12 semitones, then a reset
// (or controller 121), then a note at velocity 100 bent to the top: the
// note's level and its bend say what the reset left, on the chip's
// registers and the speaker's timer.
struct ResetOnDevice {
    const char* name;
    Bytes reset;
    int volume;          // the level the note sounds at
    double bend_range;   // semitones
};

// The last two rows are the counterproof: they show that the volume of 40 and the range of 12 did
// take hold, so the 100 and 2 of the first three come from the reset and not from settings that
// were never made.
const ResetOnDevice resets_on_devices[] = {
    {"GM reset", {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 100, 2},
    {"GS reset", {0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 100, 2},
    {"XG reset", {0xF0, 8, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 100, 2},
    {"controller 121", {0xB0, 121, 0}, 40, 12},
    {"nothing", {}, 40, 12},
};

// Each event decoded as the song would, on the General MIDI driver of the device.
void play_events(uint8_t device_flag, const Bytes& events) {
    // The driver set and the event rule are chosen after the state is reset and before the device
    // is selected, so the selection already sees General MIDI's drivers. The function returns void
    // because ASSERT_TRUE needs that.
    reset_program_state();
    output.drivers = DriverSet::general_midi;
    decoder.event_rule = EventRule::general_midi;
    decoder.skip_unknown = true;
    ASSERT_TRUE(select_output_device(device_flag));
    Bytes body = events;
    TrackState track{};
    track.track_length = static_cast<uint16_t>(body.size());
    track.track_data = body.data();
    track.running_status = 0xFF;
    // The events stand back to back without deltas, so decode_event() is called until the bytes
    // run out and no time passes between them.
    while (track.track_position < track.track_length)
        decode_event(track);
}

Bytes reset_song(const Bytes& reset) {
    // Controller 7 sets the volume to 40. Controllers 101 and 100 at 0 select the bend range,
    // which controller 6 then sets to 12 semitones and controller 38 to 0 cents. The reset under
    // test goes in between this and the note.
    Bytes events = {0xB0, 7, 40, 0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 12, 0xB0, 38, 0};
    events.insert(events.end(), reset.begin(), reset.end());
    Bytes note = {0x90, 60, 100, 0xE0, 0x7F, 0x7F};
    events.insert(events.end(), note.begin(), note.end());
    return events;
}

// The highest bend, 16383, lies 8191 steps above the centre, just short of the full range. From
// note 60 a range of 2 gives about 293.66 Hz and a range of 12 about 523.2 Hz.
double bent_hz(double range) { return 440 * std::pow(2.0, (60 + range * 8191 / 8192 - 69) / 12); }
// The attenuation in dB, as a positive number: 127 gives 0, 100 about 4.15 and 40 about 20.1.
double db_of(int value) { return -40 * std::log10(value / 127.0); }

TEST(GmResetOnDevices, AResetBringsBackVolumeAndTheBendRangeOnTheChip) {
    for (const ResetOnDevice& c : resets_on_devices) {
        SCOPED_TRACE(c.name);
        play_events(device_flag_fm, reset_song(c.reset));
        int voice = 0;
        // The note may be on any of the nine voices, so the first one with its key-on bit set is
        // taken; reaching 9 means none sounds.
        while (voice < 9 && !(opl2.registers[opl_key_block_base + voice] & opl_key_on))
            ++voice;
        ASSERT_LT(voice, 9) << "no note keyed";
        const uint8_t* r = opl2.registers;
        // The frequency number has ten bits: the low eight in their own register, the top two in
        // the one that also holds the block and the key-on bit.
        unsigned fnumber = (r[opl_key_block_base + voice] & 3u) << 8 | r[opl_frequency_low_base + voice];
        unsigned block = r[opl_key_block_base + voice] >> 2 & 7u;
        // The chip's frequency is the number times its sample rate, about 49,716 Hz, over 2 to the
        // power of 20 - block. A number of 387 at block 4 would be about 293.6 Hz.
        double hz = fnumber * (14318180.0 / 288) / std::pow(2.0, 20 - block);
        // The difference is measured in cents. The chip's steps leave a small error, while a wrong
        // bend range would be off by about 1,000 cents.
        EXPECT_LT(std::fabs(1200 * std::log2(hz / bent_hz(c.bend_range))), 3.0) << hz << " Hz";
        // Velocity and volume each add their attenuation, counted in the chip's steps of 0.75 dB.
        // With the volume back at 100 that is 8.3 dB, or 11 steps; with 40 it is 24.2 dB, or 32
        // steps.
        int steps = static_cast<int>(std::lround((db_of(100) + db_of(c.volume)) / 0.75));
        // The low six bits of the carrier's level register are the attenuation, and the two above
        // them belong to key scaling, so both sides are masked. The steps come on top of the
        // patch's own level.
        EXPECT_EQ(r[opl_level_base + opl_carrier_offset(voice)] & 0x3F,
                  (gm_default_bank().melodic[0].voices[0].patch.carrier_level & 0x3F) + steps);
    }
}

TEST(GmResetOnDevices, AResetBringsBackVolumeAndTheBendRangeOnTheSpeaker) {
    for (const ResetOnDevice& c : resets_on_devices) {
        SCOPED_TRACE(c.name);
        play_events(device_flag_speaker, reset_song(c.reset));
        // The speaker sounds only while the two low bits of port 61h are both set, one for the
        // timer's gate and one for its output, and the timer is counting.
        ASSERT_TRUE(pit_speaker.counting && (pit_speaker.port_61 & 3) == 3) << "silent";
        // The square wave's frequency is the timer's input clock over the divisor it was loaded
        // with.
        double hz = static_cast<double>(pit_input_hz) / pit_speaker.divisor;
        EXPECT_LT(std::fabs(1200 * std::log2(hz / bent_hz(c.bend_range))), 2.0) << hz << " Hz";
        EXPECT_EQ(speaker_gm.channels[0].volume, c.volume) << "unheard on one square wave, kept all the same";
    }
}

} // namespace
