/*
 * Checks the note panel through the bytes it leaves in text-mode screen memory, where each
 * character byte is followed by its attribute byte. Drawing records the top row in the global
 * panel state, and later marks use that row to find the attribute to change. Two neighbouring
 * notes share a cell: the even one counts in the attribute's high nibble, the odd one in the low
 * nibble.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/pc/console.h"
#include "machine/program/panel.h"

#include "support/inspect.h"

namespace {

// Gives the character byte; add 1 for the attribute. Row 21, column 34 gives 20 * 160 + 33 * 2 =
// 3266, so its attribute is byte 3267, as used in the cases below.
std::size_t cell_offset(int row, int column) { // both from 1
    return (row - 1) * screen_row_bytes + (column - 1) * 2;
}

std::vector<uint8_t> screen() {
    return {console.screen_memory, console.screen_memory + screen_bytes};
}

void draw_panel_at(int row) {
    console_reset();
    panel = {};
    // Drawing starts at the cursor's row, so the cursor goes first. move_cursor takes the column
    // first, unlike cell_offset.
    move_cursor(1, row);
    draw_note_panel();
}

TEST(NotePanel, DrawsHeaderAndSeventeenRows) {
    console_reset();
    panel = {};
    move_cursor(1, 20);
    console.text_attribute = 0x1E; // the attribute in force when drawing starts
    draw_note_panel();

    EXPECT_EQ(panel.panel_row, 20);
    EXPECT_EQ(screen_row(20),
              "   1      2      3      4      5      6      7      8      9      10");
    EXPECT_EQ(screen_byte(cell_offset(20, 4) + 1), 0x1E);
    const std::string cells(64, static_cast<char>(panel_cell_char));
    for (int label = 0; label < panel_rows; ++label) {
        int row = 21 + label;
        // Labels are right-aligned in columns 1 and 2, so the cells fill columns 4 to 67 between
        // the brackets.
        std::string expected(label < 10 ? 1 : 0, ' ');
        expected.append(std::to_string(label)).append("[").append(cells).append("]");
        EXPECT_EQ(screen_row(row), expected) << label;
        EXPECT_EQ(screen_byte(cell_offset(row, 1) + 1), label == 0 ? 0x1E : 0x07) << label;
        EXPECT_EQ(screen_byte(cell_offset(row, 4) + 1), 0x00) << label;
        EXPECT_EQ(screen_byte(cell_offset(row, 67) + 1), 0x00) << label;
        EXPECT_EQ(screen_byte(cell_offset(row, 68) + 1), 0x07) << label;
    }
    EXPECT_EQ(console.cursor_row, 38);
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(console.text_attribute, 0x07);
}

struct Mark {
    uint16_t channel;
    uint16_t note;
    bool starts;
};

struct MarkCase {
    const char* name;
    uint8_t initial;
    std::vector<Mark> marks;
    std::size_t offset;
    uint8_t expected;
};

// Every case: the one attribute byte changes, no other byte of the screen.
TEST(NotePanel, MarkChangesOneAttributeByte) {
    // Note n lies in column 4 + n / 2. A start adds 0x10 or 0x01 and a stop subtracts it, in eight
    // bits without clamping: 0x00 - 0x01 gives 0xFF, and 0xF0 + 0x10 gives 0x00.
    const std::vector<MarkCase> cases = {
        {"note 60 starts: left half of cell 30", 0x00, {{0, 60, true}}, 3267, 0x10},
        {"then note 61 starts", 0x00, {{0, 60, true}, {0, 61, true}}, 3267, 0x11},
        {"then note 60 stops", 0x00, {{0, 60, true}, {0, 61, true}, {0, 60, false}}, 3267, 0x01},
        {"note 0: first cell, column 4", 0x00, {{0, 0, true}}, cell_offset(21, 4) + 1, 0x10},
        {"note 127: last cell, column 67", 0x00, {{0, 127, true}}, cell_offset(21, 67) + 1, 0x01},
        {"channel 15 on its own row", 0x00, {{15, 60, true}}, cell_offset(36, 34) + 1, 0x10},
        {"silent odd note stops", 0x00, {{0, 61, false}}, 3267, 0xFF},
        {"silent even note stops", 0x00, {{0, 60, false}}, 3267, 0xF0},
        {"sixteen odd note-ons carry", 0x00, std::vector<Mark>(16, {0, 61, true}), 3267, 0x10},
        {"carry out of the low nibble", 0x0F, {{0, 61, true}}, 3267, 0x10},
        {"even counter wraps", 0xF0, {{0, 60, true}}, 3267, 0x00},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        draw_panel_at(20);
        set_screen_byte(c.offset, c.initial);
        std::vector<uint8_t> expected = screen();
        expected[c.offset] = c.expected;
        for (const Mark& m : c.marks)
            panel_mark_note(m.channel, m.note, m.starts);
        EXPECT_EQ(screen(), expected);
    }
}

TEST(NotePanel, OutOfRangeMarksChangeNothing) {
    struct Case {
        const char* name;
        int panel_row;
        Mark mark;
    };
    // Note 128 would hit the closing bracket in column 68. Channel 16 has a drawn row, yet is
    // refused. With the panel at row 40, channel 15 would need row 56.
    const std::vector<Case> cases = {
        {"note 128", 20, {0, 128, true}},
        {"note 255", 20, {3, 255, false}},
        {"note 65535", 20, {0, 0xFFFF, true}},
        {"channel 16 (the row labelled 16)", 20, {16, 60, true}},
        {"channel 65535", 20, {0xFFFF, 60, true}},
        {"row below the screen", 40, {15, 60, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draw_panel_at(c.panel_row);
        std::vector<uint8_t> before = screen();
        panel_mark_note(c.mark.channel, c.mark.note, c.mark.starts);
        EXPECT_EQ(screen(), before);
    }
}

} // namespace
