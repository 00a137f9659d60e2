/*
 * Feeds hand-built event bytes to the decoder and checks what an event leaves behind: its row of
 * text on the emulated screen, the output device's calls, the note panel's bytes, the track
 * position and the tempo. The fixture puts recording functions in place of the device, points one
 * track at a byte body and decodes from it onto prefixed rows. Screen, song, output and decoder
 * are globals, so fixture tests that loop over a table call SetUp again for each case and set
 * options after it. The last two tests use the reading step alone, which must report an event
 * without showing it or acting on it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/program/decoder.h"
#include "machine/program/instrument_names.h"
#include "machine/program/panel.h"
#include "machine/song/song.h"
#include "machine/drivers/output_device.h"
#include "support/inspect.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

// Arguments are kept in 16 bits, just as the device receives them, so a damaged note 200 is
// recorded as 200 and not cut to seven bits.
struct DeviceCall {
    char kind; // 'n' note on, 'f' note off, 'k' key pressure
    uint16_t channel, note, value;
    // Memberwise equality lets EXPECT_EQ compare whole call lists, so an extra, missing or
    // reordered call fails a test.
    bool operator==(const DeviceCall&) const = default;
};

// The recorders take no context argument, so what they see has to go into globals, which SetUp
// clears between cases.
std::vector<DeviceCall> device_calls;
int exit_procedure_runs = 0;

void record_note_on(uint16_t c, uint16_t n, uint16_t v) { device_calls.push_back({'n', c, n, v}); }
void record_note_off(uint16_t c, uint16_t n, uint16_t v) { device_calls.push_back({'f', c, n, v}); }
void record_pressure(uint16_t c, uint16_t n, uint16_t v) { device_calls.push_back({'k', c, n, v}); }
void record_exit() { ++exit_procedure_runs; }

// Cursor rows count from 1 but screen memory counts from row 0. Cursor row 20 is therefore the
// header, while 20 * screen_row_bytes is the start of the row below it, channel 0's.
constexpr int panel_header_row = 20;
constexpr int first_monitor_row = 5;
// The track number is written three columns wide, hence two blanks before the 1; track 12 gives
// "Track # 12, ".
const std::string prefix_1 = "Track #  1, ";

// Copies the bytes from channel 0's row to the end of screen memory. The header row is not part of
// it.
std::vector<uint8_t> panel_area() {
    std::size_t start = panel_header_row * screen_row_bytes;
    return {console.screen_memory + start, console.screen_memory + screen_bytes};
}

// Text memory holds a character byte and then an attribute byte per cell, so the odd offset picks
// an attribute. Two notes share one cell: note 60 gives 60 + 7 = 67, and note 61, with its low bit
// masked off, gives 67 too.
std::size_t attribute_offset(int channel, int note) {
    return (panel_header_row + channel) * screen_row_bytes + (note & 0xFE) + 7;
}

// A test calls load and then one of the decode helpers. The track points into body, so body must
// stay unchanged while the track is in use.
class DecoderTest : public ::testing::Test {
  protected:
    // GoogleTest runs this once per test; the table loops call it again by hand, so it has to
    // restore everything a case may have changed.
    void SetUp() override {
        reset_program_state();
        device_calls.clear();
        exit_procedure_runs = 0;
        // The first two entries stay null: decoding has to get by with the three channel-message
        // calls after them.
        output.device = {nullptr, nullptr, record_note_on, record_note_off, record_pressure};
        song.tempo_ms = initial_tempo_ms;
        // The panel is drawn with the cursor on its header row; attribute_offset and panel_area
        // count on that position.
        move_cursor(1, panel_header_row);
        draw_note_panel();
    }

    // Keeps its own copy of the bytes, so a temporary may be passed. The length is cut to 16 bits,
    // so a body must stay under 65,536 bytes. Loading again starts from position 0 with a fresh
    // running status.
    TrackState& load(const Bytes& bytes) {
        body = bytes;
        track = {};
        track.track_length = static_cast<uint16_t>(body.size());
        // An empty body gets a null pointer with length 0, so the decoder must compare the
        // position with the length before it reads a byte.
        track.track_data = body.empty() ? nullptr : body.data();
        // With FF as the starting status, a track that opens with a data byte has that byte read
        // as a meta type: 03 05 "Piano" becomes a track name.
        track.running_status = 0xFF;
        return track;
    }

    // As the playback does: the prefix on a cleared row, then one event.
    void decode_on_row(int row, int track_number = 1) {
        move_cursor(1, row);
        console_write_text("Track #");
        console_write_number(track_number, 3);
        console_write_text(", ");
        clear_to_line_end();
        decode_event(track);
    }

    // Decodes events separated by one-byte deltas until the body is used up.
    std::vector<std::string> decode_all() {
        std::vector<std::string> rows;
        // The test must be "less than", since the delta step after the last event goes one past
        // the end. For 90 60 64 0 60 0 the position runs 3, 4, 6, 7, and 7 < 6 ends the loop with
        // two rows.
        for (int row = first_monitor_row; track.track_position < track.track_length; ++row) {
            decode_on_row(row);
            rows.push_back(screen_row(row));
            ++track.track_position; // the delta before the next event
        }
        return rows;
    }

    Bytes body;
    TrackState track;
};

// --- channel messages: the monitor row, the device call, the panel ---

struct RowCase {
    const char* name;
    int track_number;
    Bytes bytes;
    uint8_t program; // channel_program of every channel beforehand
    std::string row;
    // Left out, it means the event must not reach the device at all.
    std::vector<DeviceCall> calls = {};
    int panel_channel = -1; // -1: the panel stays unchanged
    int panel_note = 0;
    // The attribute byte expected in the note's cell. Notes 60 and 72 are both even and change its
    // high half: 1 when the note sounds, F when it is released.
    uint8_t panel_value = 0;
};

TEST_F(DecoderTest, ChannelMessageRowsCallsAndPanel) {
    // A note on with velocity 0 goes to the device as a note off, yet its row still ends with the
    // instrument name, which a real note off lacks. Note 200 is named G#16 (200 / 12 = 16,
    // remainder 8) and sent on, but must leave the panel alone. Program 144 lies past the 128
    // names and shows the placeholder.
    const std::vector<RowCase> cases = {
        {"note off", 1, {0x80, 60, 64}, 0, "Track #  1, Note off : Channel 0 C 5, 64",
         {{'f', 0, 60, 64}}, 0, 60, 0xF0},
        {"note on", 1, {0x90, 60, 100}, 0,
         "Track #  1, Note on  : Channel 0 C 5,100 Acoustic Grand",
         {{'n', 0, 60, 100}}, 0, 60, 0x10},
        {"note on velocity 0", 1, {0x90, 60, 0}, 0,
         "Track #  1, Note off : Channel 0 C 5,  0 Acoustic Grand", {{'f', 0, 60, 0}}, 0, 60, 0xF0},
        {"key pressure", 2, {0xA9, 61, 50}, 0, "Track #  2, Key aftertouch : Channel 9 C#5, 50",
         {{'k', 9, 61, 50}}},
        {"control change by number", 2, {0xB0, 7, 100}, 0, "Track #  2, Control change : 7", {}},
        {"music marker", 1, {0xB3, 0x66, 9}, 0, "Track #  1, Control change : Music marker", {}},
        {"percussion mode", 1, {0xB0, 0x67, 0}, 0, "Track #  1, Control change : Percussion mode"},
        {"all note upward", 1, {0xB0, 0x68, 0}, 0, "Track #  1, Control change : All note upward"},
        {"all note downward", 1, {0xB0, 0x69, 0}, 0,
         "Track #  1, Control change : All note downward"},
        {"program change", 3, {0xC9, 0}, 5, "Track #  3, Patch change 9: Acoustic Grand", {}},
        {"channel pressure", 1, {0xD0, 40}, 0, "Track #  1, Channel aftertouch (?)", {}},
        {"pitch wheel", 1, {0xE0, 0, 64}, 0, "Track #  1, Pitch wheel change (?)", {}},
        {"cp437 name, track 12", 12, {0x93, 72, 1}, 93,
         "Track # 12, Note on  : Channel 3 C 6,  1 Pad 6 (M\x82tallic)", {{'n', 3, 72, 1}}, 3, 72,
         0x10},
        {"damaged note 200 reaches the device", 1, {0x90, 200, 64}, 0,
         "Track #  1, Note on  : Channel 0 G#16, 64 Acoustic Grand", {{'n', 0, 200, 64}}},
        {"damaged program 144", 1, {0xC0, 0x90}, 0, "Track #  1, Patch change 0: (unknown program)",
         {}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Programs are one byte per channel, so memset gives every channel the same one; 93 makes
        // the note row show a name with a byte above 7Fh.
        std::memset(output.channel_program, c.program, sizeof output.channel_program);
        load(c.bytes);
        // Taken just before decoding, so a later difference can come from this event alone.
        std::vector<uint8_t> panel_before = panel_area();
        decode_on_row(first_monitor_row, c.track_number);

        EXPECT_EQ(screen_row(first_monitor_row), c.row);
        EXPECT_EQ(device_calls, c.calls);
        EXPECT_EQ(track.track_position, c.bytes.size());
        if (c.panel_channel >= 0) {
            std::size_t offset = attribute_offset(c.panel_channel, c.panel_note);
            EXPECT_EQ(screen_byte(offset), c.panel_value);
            // The offset counts from the start of screen memory, the copy from the first channel
            // row, so the rows above are subtracted: channel 0, note 60 becomes index 67.
            panel_before[offset - panel_header_row * screen_row_bytes] = c.panel_value;
        }
        // With the one expected byte patched in, comparing the whole area also catches a write to
        // a wrong cell. For cases without a panel channel it proves nothing was drawn.
        EXPECT_EQ(panel_area(), panel_before);
    }
}

// A note row takes its name from the program stored for its channel at that moment, so the same
// note on channel 9 reads Acoustic Grand before the second program change and Flute after it.
TEST_F(DecoderTest, ProgramChangeSetsTheNameOfLaterNotes) {
    load({0xC9, 0, 0, 0x99, 60, 90, 0, 0xC9, 73, 0, 0x99, 60, 90});
    std::vector<std::string> rows = decode_all();
    // A fatal check, because the lines below index the rows.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], prefix_1 + "Note on  : Channel 9 C 5, 90 Acoustic Grand");
    EXPECT_EQ(rows[2], prefix_1 + "Patch change 9: Flute"); // row_text trims the name's blank
    EXPECT_EQ(output.channel_program[9], 73);
    EXPECT_EQ(rows[3], prefix_1 + "Note on  : Channel 9 C 5, 90 Flute");
}

TEST(NoteName, NameAndOctave) {
    struct Case {
        uint8_t note;
        std::string text;
    };
    // The octave is note / 12 and the remainder picks the name: 127 is 10 remainder 7, G 10; 255
    // is 21 remainder 3, D#21. Naturals have a blank where the sharp sign would be. Values above
    // 127 count because damaged files can hold them.
    const std::vector<Case> cases = {{0, "C 0"},  {11, "B 0"},   {60, "C 5"},
                                     {61, "C#5"}, {127, "G 10"}, {255, "D#21"}};
    for (const Case& c : cases) {
        // Puts the cursor back on row 1, where the name is then read.
        console_reset();
        print_note_name(c.note);
        EXPECT_EQ(screen_row(1), c.text) << int{c.note};
        EXPECT_EQ(console.cursor_row, 1) << "the line is not ended";
    }
}

TEST(InstrumentNames, SpellingAndPlaceholder) {
    struct Case {
        uint8_t program;
        const char* name;
    };
    // Names are compared byte for byte, including the spelling "Dulciner" and the blank after
    // "Flute". Byte 82h is the code page's e with an acute accent.
    const std::vector<Case> cases = {
        {0, "Acoustic Grand"},     {15, "Dulciner"},       {52, "Choir (\"Aahs\")"},
        {53, "Voice (\"Oohs\")"},  {73, "Flute "},          {93, "Pad 6 (M\x82tallic)"},
        {80, "Lead 1 (square)"},   {127, "Gunshot"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(instrument_name(c.program), c.name) << int{c.program};
    // Reads the table directly, without instrument_name's range check, so the index must stay
    // below 128.
    for (int program = 0; program < 128; ++program)
        ASSERT_GT(std::strlen(instrument_names[program]), 0u) << program;
    // 128 is the first value past the table and 255 the largest a byte can hold; both must give
    // the placeholder and not read beyond the names.
    for (int program : {128, 200, 255}) {
        const char* name = instrument_name(static_cast<uint8_t>(program));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "(unknown program)");
    }
}

// --- running status ---

struct SequenceCase {
    const char* name;
    bool skip_unknown;
    Bytes bytes; // events with a one-byte delta between them
    std::vector<std::string> rows;
    std::vector<DeviceCall> calls;
};

TEST_F(DecoderTest, EventSequences) {
    // With skip_unknown off, F0 is handled like FF: F0 21 00 is meta type 21 of length 0, and the
    // later 2F continues as a meta type, not as a note of the earlier 90h. With it on, F0 02 is a
    // count and the two bytes after it are passed over.
    const std::vector<SequenceCase> cases = {
        {"running status: data bytes repeat note on",
         false,
         {0x90, 60, 64, 0, 60, 0},
         {prefix_1 + "Note on  : Channel 0 C 5, 64 Acoustic Grand",
          prefix_1 + "Note off : Channel 0 C 5,  0 Acoustic Grand"},
         {{'n', 0, 60, 64}, {'f', 0, 60, 0}}},
        {"a track starting with a data byte reads a meta type",
         false,
         join({{0x03, 5}, Bytes{'P', 'i', 'a', 'n', 'o'}}),
         {prefix_1 + "META-Track name : \"Piano\""},
         {}},
        {"a data byte after a meta event is a meta type",
         false,
         {0xFF, 0x21, 1, 0, 0, 0x2F, 0},
         {prefix_1 + "META-Track Start", prefix_1 + "META-End of Track"},
         {}},
        {"system exclusive status replaces the running status",
         false,
         {0x90, 60, 64, 0, 0xF0, 0x21, 0, 0, 0x2F, 0},
         {prefix_1 + "Note on  : Channel 0 C 5, 64 Acoustic Grand", prefix_1 + "META-Track Start",
          prefix_1 + "META-End of Track"},
         {{'n', 0, 60, 64}}},
        {"skipped system exclusive, then a normal event",
         true,
         {0xF0, 2, 0x7E, 0xF7, 0, 0x90, 60, 64, 0, 0xFF, 0x03, 1, 'x'},
         {prefix_1 + "System exclusive (2 bytes)",
          prefix_1 + "Note on  : Channel 0 C 5, 64 Acoustic Grand",
          prefix_1 + "META-Track name : \"x\""},
         {{'n', 0, 60, 64}}},
        {"skipped unlisted meta, then running status of the meta",
         true,
         {0xFF, 0x31, 2, 'l', 'a', 0, 0x01, 1, 'y'},
         {prefix_1 + "META-Unknow Meta 31", prefix_1 + "META-Unknow 01 : \"y\""},
         {}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set after SetUp so that the reset cannot undo it.
        decoder.skip_unknown = c.skip_unknown;
        load(c.bytes);
        EXPECT_EQ(decode_all(), c.rows);
        EXPECT_EQ(device_calls, c.calls);
    }
}

TEST_F(DecoderTest, RunningStatusIsPerTrack) {
    Bytes first_body = {0x91, 60, 64, 0, 62, 64};
    Bytes second_body = {0x82, 50, 10, 0, 52, 10};
    // The initializers are length, data, position and running status, as load sets them by name;
    // the status again starts as FF.
    TrackState first{6, first_body.data(), 0, 0xFF, 0};
    TrackState second{6, second_body.data(), 0, 0xFF, 0};
    // The tracks take turns, so the last status byte decoded before 62 64 is the other track's
    // 82h. Were the status shared, that pair would be a note off on channel 2 and not a note on on
    // channel 1.
    for (TrackState* t : {&first, &second, &first, &second}) {
        decode_event(*t);
        ++t->track_position;
    }
    std::vector<DeviceCall> expected = {
        {'n', 1, 60, 64}, {'f', 2, 50, 10}, {'n', 1, 62, 64}, {'f', 2, 52, 10}};
    EXPECT_EQ(device_calls, expected);
    EXPECT_EQ(first.running_status, 0x91);
    EXPECT_EQ(second.running_status, 0x82);
}

// --- meta events ---

struct MetaCase {
    const char* name;
    Bytes bytes;
    std::string line; // behind the prefix
    uint32_t position;
    // Cases that leave this out also check that the event does not touch the tempo.
    int32_t tempo_ms = initial_tempo_ms;
};

TEST_F(DecoderTest, ListedMetaTypes) {
    // Positions are status, type and length byte plus the data: "ab" ends at 3 + 2 = 5. Tempo is
    // cut to whole ms, so 428571 us gives 428, and its three bytes are read even when the length
    // says 0. End of track jumps to the body's end and then adds its length, so 5 + 2 lies past
    // the body. A length of 33,554,431 stops at the body's end, 7.
    const std::vector<MetaCase> cases = {
        {"00", meta_text(0x00, "ab"), "META-Unknow 00 : \"ab\"", 5},
        {"01", meta_text(0x01, "t"), "META-Unknow 01 : \"t\"", 4},
        {"02", meta_text(0x02, "(c) us"), "META-Copyright : \"(c) us\"", 9},
        {"03", meta_text(0x03, "Piano"), "META-Track name : \"Piano\"", 8},
        {"04", meta_text(0x04, "Harp"), "META-Instrument name : \"Harp\"", 7},
        {"06", meta_text(0x06, "Verse"), "META-Marker : \"Verse\"", 8},
        {"text of length 0", meta_text(0x03, ""), "META-Track name : \"\"", 3},
        {"0A", meta(0x0A, {1}), "META-Unknow 0A", 4},
        {"20", meta(0x20, {1}), "META-Unknow meta 20", 4},
        {"21", meta(0x21, {0}), "META-Track Start", 4},
        {"54", meta(0x54, {1, 2, 3, 4, 5}), "META-Unknow Meta 54", 8},
        {"58", meta(0x58, {4, 2, 24, 8}), "META-Time Signature (?)", 7},
        {"59", meta(0x59, {0, 0}), "META-Key Signature (?)", 5},
        {"7F", meta(0x7F, {1, 2, 3}), "META-Unknow Meta 7F", 6},
        {"tempo 500", tempo(500000), "META-Change Tempo (500)", 6, 500},
        {"tempo 428", tempo(428571), "META-Change Tempo (428)", 6, 428},
        {"tempo bytes read whatever the length says", {0xFF, 0x51, 0, 0x07, 0xA1, 0x20},
         "META-Change Tempo (500)", 3, 500},
        {"end of track in the middle", join({end_of_track(), note_on(0, 60, 100)}),
         "META-End of Track", 6},
        {"end of track with data", {0xFF, 0x2F, 2, 0x90, 60}, "META-End of Track", 5 + 2},
        {"long length finishes the track", {0xFF, 0x58, 0x8F, 0xFF, 0xFF, 0x7F, 0},
         "META-Time Signature (?)", 7},
    };
    for (const MetaCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        load(c.bytes);
        decode_on_row(first_monitor_row);
        EXPECT_EQ(screen_row(first_monitor_row), prefix_1 + c.line);
        EXPECT_EQ(track.track_position, c.position);
        EXPECT_EQ(song.tempo_ms, c.tempo_ms);
        EXPECT_TRUE(device_calls.empty());
        EXPECT_EQ(console.cursor_row, first_monitor_row + 1) << "the line is ended";
    }
}

// A carriage return in the text takes the cursor back to column 1.
TEST_F(DecoderTest, TextBytesReachTheConsoleUnchanged) {
    load(meta_text(0x01, "A\rB\x82"));
    decode_on_row(first_monitor_row);
    // After the return, B, 82h and the closing quote overwrite "Tra" of the prefix, while the rest
    // of the row stays.
    EXPECT_EQ(screen_row(first_monitor_row), "B\x82\"ck #  1, META-Unknow 01 : \"A");
    EXPECT_EQ(decoder.meta_text, "A\rB\x82");
}

TEST_F(DecoderTest, LongTextShowsItsFirst255Bytes) {
    std::string text = std::string(255, 'a') + std::string(45, 'b');
    // The note behind the text must stay undecoded: one call handles one event, even when the text
    // shown is cut short.
    load(join({meta_text(0x03, text), note_on(0, 60, 1)}));
    decode_on_row(first_monitor_row);
    EXPECT_EQ(decoder.meta_text, std::string(255, 'a'));
    EXPECT_EQ(track.track_position, 4u + 300u); // FF 03, two length bytes, the text
    // The text runs over more than one row, so the rows down to the panel are searched for a byte
    // from beyond the first 255.
    for (int row = first_monitor_row; row < panel_header_row; ++row)
        EXPECT_EQ(screen_row(row).find('b'), std::string::npos) << row;
    EXPECT_TRUE(device_calls.empty());
}

TEST_F(DecoderTest, UnlistedMetaTypeHaltsWithCodeZero) {
    // The type is the second byte in all three cases. In the last one F0 is taken as a meta
    // status, which makes 7E its length.
    const std::vector<Bytes> cases = {
        meta_text(0x05, "lyric"),     // lyric
        meta_text(0x07, "cue"),       // cue point
        {0xF0, 0x05, 0x7E, 0x7F, 9},  // system exclusive read as meta type 05
    };
    for (const Bytes& bytes : cases) {
        SetUp();
        exit_chain.exit_procedure = record_exit;
        load(bytes);
        // The halt leaves decode_on_row early; the row, the cursor and the exit procedure's count
        // are checked afterwards to show what was done before it.
        EXPECT_EQ(halt_code_of([&] { decode_on_row(first_monitor_row); }), 0);
        std::string type = bytes[1] == 0x05 ? "05" : "07";
        EXPECT_EQ(screen_row(first_monitor_row), prefix_1 + "META-Unknow Meta " + type);
        EXPECT_EQ(console.cursor_row, first_monitor_row + 1);
        EXPECT_EQ(exit_procedure_runs, 1);
        // Status, type and length have been read, but the data is not passed over before the halt.
        EXPECT_EQ(track.track_position, 3u) << "not advanced by the length";
    }
}

// --- events cut by the end of the body ---

struct CutCase {
    const char* name;
    Bytes bytes;
    // The text shown up to the point where a needed byte is missing; what was read before the cut
    // still appears.
    std::string line;
    bool skip_unknown = false;
};

TEST_F(DecoderTest, CutEventsActOnNothingAndFinishTheTrack) {
    // The five-byte length 90 80 80 80 03 stands for 2^32 + 3. Kept in 32 bits it would wrap to 3
    // and accept "abc" as a complete text. A tempo event whose length reaches past the body is
    // refused even though its three tempo bytes are there.
    const std::vector<CutCase> cases = {
        {"empty body", {}, ""},
        {"note on missing its velocity", {0x90, 60}, "Note on  : Channel 0 C 5"},
        {"note on missing its note", {0x95}, "Note on  : Channel 5"},
        {"note off missing its velocity", {0x80, 60}, "Note off : Channel 0 C 5"},
        {"key pressure missing its pressure", {0xA0, 61}, "Key aftertouch : Channel 0 C#5"},
        {"program change missing its program", {0xC5}, "Patch change 5"},
        {"control change missing its value", {0xB0, 7}, "Control change : 7"},
        {"pitch wheel missing a byte", {0xE0, 0}, "Pitch wheel change (?)"},
        {"meta type missing", {0xFF}, "META-"},
        {"meta length cut", {0xFF, 0x03, 0x81}, "META-Track name :"},
        {"text cut", {0xFF, 0x03, 5, 'a', 'b'}, "META-Track name :"},
        {"five-byte length does not wrap to 3",
         {0xFF, 0x01, 0x90, 0x80, 0x80, 0x80, 3, 'a', 'b', 'c'},
         "META-Unknow 01 :"},
        {"tempo cut", {0xFF, 0x51, 3, 0x07, 0xA1}, "META-Change Tempo ("},
        {"tempo data beyond the body", {0xFF, 0x51, 5, 0x07, 0xA1, 0x20}, "META-Change Tempo ("},
        {"end of track length cut", {0xFF, 0x2F, 0x80}, "META-End of Track"},
        {"system exclusive count cut", {0xF0, 0x81}, "System exclusive (", true},
        {"system exclusive bytes cut", {0xF7, 5, 1, 2}, "System exclusive (5 bytes)", true},
        {"skipped meta length cut", {0xFF, 0x31, 0x81}, "META-Unknow Meta 31", true},
        {"skipped meta data cut", {0xFF, 0x31, 9, 1}, "META-Unknow Meta 31", true},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        decoder.skip_unknown = c.skip_unknown;
        // A program other than the reset's 0, so that a cut program change storing 0 would be
        // noticed.
        std::memset(output.channel_program, 7, sizeof output.channel_program);
        load(c.bytes);
        std::vector<uint8_t> panel_before = panel_area();
        decode_on_row(first_monitor_row);

        std::string expected = prefix_1 + c.line;
        // screen_row drops trailing blanks, so the expected text must too; for the empty body the
        // prefix itself loses its last blank.
        expected.erase(expected.find_last_not_of(' ') + 1);
        EXPECT_EQ(screen_row(first_monitor_row), expected);
        EXPECT_EQ(console.cursor_row, first_monitor_row + 1) << "the line is ended";
        // A cut event moves the position exactly to the end, so a loop that tests it against the
        // length stops there.
        EXPECT_EQ(track.track_position, track.track_length);
        EXPECT_TRUE(device_calls.empty());
        EXPECT_EQ(song.tempo_ms, initial_tempo_ms);
        EXPECT_EQ(output.channel_program[0], 7);
        EXPECT_EQ(output.channel_program[5], 7);
        EXPECT_EQ(panel_area(), panel_before);
        EXPECT_TRUE(decoder.meta_text.empty());
    }
}

// --- options ---

TEST_F(DecoderTest, SkipUnknownReadsSystemExclusiveAndSkipsUnlistedMeta) {
    // F0 and F7 are followed by a count, so F0 03 ends at 2 + 3 = 5, and a count larger than the
    // body ends at the body's size. Type 05, which halts with the option off, is shown as a lyric
    // here. The notes appended to two cases must remain unread.
    const std::vector<MetaCase> cases = {
        {"F0", {0xF0, 3, 0x43, 0x12, 0xF7}, "System exclusive (3 bytes)", 5},
        {"F7", {0xF7, 0}, "System exclusive (0 bytes)", 2},
        {"long count", {0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 1}, "System exclusive (33554431 bytes)", 6},
        {"unlisted meta", join({meta_text(0x31, "la"), note_on(0, 1, 1)}), "META-Unknow Meta 31",
         5},
        {"lyric, shown as a text", join({meta_text(0x05, "la"), note_on(0, 1, 1)}),
         "META-Lyric : \"la\"", 5},
    };
    for (const MetaCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        decoder.skip_unknown = true;
        load(c.bytes);
        EXPECT_NO_THROW(decode_on_row(first_monitor_row));
        EXPECT_EQ(screen_row(first_monitor_row), prefix_1 + c.line);
        EXPECT_EQ(track.track_position, c.position);
        // The status byte is stored as it came, F0, F7 or FF, and decides how a following data
        // byte is read.
        EXPECT_EQ(track.running_status, c.bytes[0]);
    }
}

// Reading an event is apart from showing and acting: the length pass reads
// whole songs this way.
TEST_F(DecoderTest, ReadingAnEventShowsAndActsOnNothing) {
    // The lyric sits before the end of track on purpose: with skip_unknown off, reading reports a
    // stop there, so the end of track is not reached.
    load(join({program_change(0, 40), delta(0), note_on(0, 60, 100), delta(0), tempo(500000),
               delta(0), note_off(0, 60, 0), delta(0), meta_text(0x05, "la"), delta(0),
               end_of_track()}));
    std::vector<uint8_t> screen_before(console.screen_memory, console.screen_memory + screen_bytes);
    std::vector<EventType> types;
    // Collected from the events alone; the song's own tempo is checked separately to have stayed
    // as it was.
    int32_t tempo_ms = 0;
    while (track.track_position < track.track_length) {
        MidiEvent event;
        read_midi_event(track, false, event);
        types.push_back(event.type);
        if (event.stops)
            break;
        // An unlisted type leaves the meta pointer null, so it is tested before the kind is looked
        // at.
        if (event.type == EventType::meta && event.meta != nullptr && event.meta->kind == MetaKind::tempo)
            tempo_ms = event.tempo_ms;
        bool complete = false;
        // Moves the position past the delta to the next event. The check before it avoids reading
        // a delta behind the last event.
        if (track.track_position < track.track_length)
            read_vlq(track.track_data, track.track_length, track.track_position, complete);
    }
    const std::vector<EventType> expected = {EventType::program_change, EventType::note_on, EventType::meta,
                                             EventType::note_off, EventType::meta};
    EXPECT_EQ(types, expected) << "the unlisted lyric is where the program stops";
    EXPECT_EQ(tempo_ms, 500);
    EXPECT_EQ(song.tempo_ms, initial_tempo_ms);
    EXPECT_TRUE(device_calls.empty());
    // Program 40 was read for channel 0 but must not be stored.
    EXPECT_EQ(output.channel_program[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(console.screen_memory, console.screen_memory + screen_bytes), screen_before);
}

TEST_F(DecoderTest, ReadingSaysWhereTheProgramWouldStopInsteadOfHalting) {
    exit_chain.exit_procedure = record_exit;
    // The same bytes have two readings: as a meta event, type 05 with length 7E; as system
    // exclusive, a count of 5 and then five bytes, which end at 2 + 5 = 7.
    load({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    MidiEvent event;
    EXPECT_NO_THROW(read_midi_event(track, false, event));
    EXPECT_EQ(event.meta, nullptr);
    EXPECT_TRUE(event.stops);
    EXPECT_EQ(track.track_position, 3u) << "behind the type and the length";
    EXPECT_EQ(exit_procedure_runs, 0);
    // Loaded again because the first read moved the position to 3. The event object is reused, so
    // the second read must also clear its stop flag.
    load({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    read_midi_event(track, true, event);
    EXPECT_FALSE(event.stops);
    EXPECT_EQ(event.type, EventType::system_exclusive);
    EXPECT_EQ(track.track_position, 7u);
}

} // namespace
