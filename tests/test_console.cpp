// Console output on screen memory: glyphs, controls, wrapping, scrolling,
// numbers, clearing and the muted state.
#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "machine/pc/console.h"
#include "frontends/posix/signals.h"

#include "support/inspect.h"

namespace {

// Writes through the console's output calls, then reads screen memory and the cursor directly to
// see what happened. All tests work on one global console, so the fixture resets it before each
// test, and several loops reset it again for each case. Much rests on one rule: a glyph in column
// 80 leaves the cursor at column 81 of the same row, and only the next glyph wraps. Tests that
// expect no change copy the screen first and compare it afterwards.
struct Cell {
    uint8_t character;
    uint8_t attribute;
};

// column and row from 1, as the cursor counts
Cell cell(int column, int row) {
    // A cell is two bytes, character then attribute, so column 3 of row 1 is at offset 4. Nothing
    // is checked here: callers must stay within the screen, although the cursor itself may stand
    // at column 81.
    std::size_t offset = static_cast<std::size_t>(row - 1) * screen_row_bytes +
                         static_cast<std::size_t>(column - 1) * 2;
    return {console.screen_memory[offset], console.screen_memory[offset + 1]};
}

// The attribute has to match as well, so a space in the wrong colour does not count as blank.
bool row_is_blank(int row, uint8_t attribute) {
    for (int column = 1; column <= screen_columns; ++column) {
        Cell c = cell(column, row);
        if (c.character != ' ' || c.attribute != attribute)
            return false;
    }
    return true;
}

// Returns a copy rather than a view, so it keeps the old contents while the test goes on writing.
std::vector<uint8_t> screen_copy() {
    return {console.screen_memory, console.screen_memory + screen_bytes};
}

class Console : public ::testing::Test {
protected:
    // Both objects are global; without this, cursor, colour, muting or a pending signal would
    // carry over from the test before.
    void SetUp() override {
        console_reset();
        signal_state = {};
    }
};

TEST_F(Console, StartsBlankInAttribute07WithCursorTopLeft) {
    for (int row = 1; row <= screen_rows; ++row)
        ASSERT_TRUE(row_is_blank(row, 0x07)) << "row " << row;
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(console.text_attribute, 0x07);
}

TEST_F(Console, EveryNonControlByteIsAGlyphInTheTextAttribute) {
    console.text_attribute = 0x1E;
    move_cursor(3, 2);
    // The length 7 is needed because the second byte is zero; without it the string would end
    // after "A". Tab and escape are included because they are glyphs here, not controls.
    const std::string bytes = std::string("A\0\x09\x1B\x7F\xDB\xFF", 7);
    console_write_text(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        Cell c = cell(3 + static_cast<int>(i), 2);
        // The cast matters for 0xDB and 0xFF, which are negative where char is signed and would
        // not equal the unsigned cell byte.
        EXPECT_EQ(c.character, static_cast<uint8_t>(bytes[i])) << "byte " << i;
        EXPECT_EQ(c.attribute, 0x1E) << "byte " << i;
    }
    EXPECT_EQ(console.cursor_column, 3 + static_cast<int>(bytes.size()));
    EXPECT_EQ(cursor_row(), 2);
}

TEST_F(Console, WriteCharAndCstringWriteAtTheCursor) {
    console_write_char('x');
    console_write_cstring("yz");
    // The space after "xyz" shows that nothing was written beyond the third glyph.
    EXPECT_EQ(screen_row_raw(1).substr(0, 4), "xyz ");
    EXPECT_EQ(console.cursor_column, 4);
}

TEST_F(Console, ControlsMoveTheCursorAndWriteNothing) {
    // A starting column of 81 stands for the position behind column 80, which the loop below
    // reaches by a detour.
    struct Case {
        const char* name;
        int column, row;
        uint8_t control;
        int want_column, want_row;
    };
    const std::vector<Case> cases = {
        {"beep", 5, 5, 7, 5, 5},
        {"backspace", 5, 5, 8, 4, 5},
        {"backspace at column 1", 1, 5, 8, 1, 5},
        {"line feed keeps the column", 5, 5, 10, 5, 6},
        {"return", 5, 5, 13, 1, 5},
        {"return at column 80", 80, 7, 13, 1, 7},
        // behind column 80, where a glyph in column 80 leaves the cursor
        {"return behind column 80", 81, 7, 13, 1, 7},
        {"backspace behind column 80", 81, 7, 8, 80, 7},
        {"line feed behind column 80 stays behind it", 81, 7, 10, 81, 8},
    };
    for (const Case& c : cases) {
        console_reset();
        console_write_text("marker text on row one");
        // move_cursor ignores column 81, so the cursor goes to column 80 first and a glyph then
        // pushes it behind.
        move_cursor(std::min(c.column, screen_columns), c.row);
        if (c.column > screen_columns)
            console_write_char('>'); // a glyph in column 80 puts the cursor behind it
        // Copied after the setup glyph, so the comparison sees only what the control did.
        std::vector<uint8_t> before = screen_copy();
        console_write_char(c.control);
        EXPECT_EQ(screen_copy(), before) << c.name;
        EXPECT_EQ(console.cursor_column, c.want_column) << c.name;
        EXPECT_EQ(cursor_row(), c.want_row) << c.name;
    }
}

TEST_F(Console, GlyphInColumn80LeavesTheCursorBehindItUntilTheNextGlyph) {
    move_cursor(80, 10);
    console_write_char('Q');
    EXPECT_EQ(cell(80, 10).character, 'Q');
    EXPECT_EQ(console.cursor_column, 81);
    EXPECT_EQ(cursor_row(), 10);
    EXPECT_TRUE(row_is_blank(11, 0x07));
    console_write_char('R'); // only now the next row
    EXPECT_EQ(cell(1, 11).character, 'R');
    EXPECT_EQ(console.cursor_column, 2);

    // a line of exactly 80 columns and its line end push nothing below it
    move_cursor(1, 20);
    // After 80 glyphs the cursor is still in row 20, so the newline leads to row 21. Wrapping at
    // once would have led to row 22 and left an empty row between.
    console_write_text(std::string(screen_columns, 'L'));
    console_newline();
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(cursor_row(), 21);
    EXPECT_TRUE(row_is_blank(21, 0x07));
    // clearing behind column 80 clears nothing
    move_cursor(1, 22);
    console_write_text(std::string(screen_columns, 'K'));
    clear_to_line_end();
    EXPECT_EQ(cell(80, 22).character, 'K');

    // From column 78, "abc" fills columns 78 to 80, and "d" is the glyph that wraps to row 13.
    move_cursor(78, 12);
    console_write_text("abcde");
    EXPECT_EQ(screen_row_raw(12).substr(77), "abc");
    EXPECT_EQ(screen_row_raw(13).substr(0, 3), "de ");
}

TEST_F(Console, MovingBelowRow50ScrollsUpWithABlankRowIn07) {
    struct Case {
        const char* name;
        int column;
        std::string text;
        int want_column;
    };
    const std::vector<Case> cases = {
        {"line feed", 5, "\n", 5},
        {"newline via text", 1, "\r\n", 1},
    };
    for (const Case& c : cases) {
        console_reset();
        move_cursor(1, 1);
        console_write_text("first");
        move_cursor(1, 2);
        console_write_text("second");
        // Row 50 is the bottom row, so the next move down has to scroll instead of moving the
        // cursor.
        move_cursor(1, 50);
        console_write_text("last");
        console.text_attribute = 0x4F; // the new row ignores the text attribute
        move_cursor(c.column, 50);
        console_write_text(c.text);
        // Everything rises by one row: "second" goes from row 2 to 1, "last" from 50 to 49, and
        // "first" is lost.
        EXPECT_EQ(screen_row_raw(1).substr(0, 6), "second") << c.name;
        EXPECT_EQ(screen_row_raw(49).substr(0, 4), "last") << c.name;
        EXPECT_TRUE(row_is_blank(50, 0x07)) << c.name;
        EXPECT_EQ(console.cursor_column, c.want_column) << c.name;
        EXPECT_EQ(cursor_row(), 50) << c.name;
    }
    // the glyph before the one that caused the scroll moved up with its row
    console_reset();
    // Y fills the last cell without scrolling. Z then needs a new row, so the screen scrolls and Y
    // ends up in row 49.
    move_cursor(80, 50);
    console_write_text("YZ");
    EXPECT_EQ(cell(80, 49).character, 'Y');
    EXPECT_EQ(cell(1, 50).character, 'Z');
}

TEST_F(Console, NewlineGoesToColumn1OfTheNextRow) {
    move_cursor(40, 3);
    console_newline();
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(cursor_row(), 4);
}

TEST_F(Console, MoveCursorOutsideTheScreenIsIgnored) {
    struct Case {
        int column, row;
    };
    // One step past each edge, both coordinates wrong at once, and the extreme integers. A bad
    // value in either coordinate rejects the whole move; nothing is clamped and the good half is
    // not taken.
    const std::vector<Case> outside = {{0, 1}, {81, 1}, {1, 0}, {1, 51}, {-1, -1}, {INT_MAX, INT_MIN}};
    for (const Case& c : outside) {
        // Puts the cursor back on a known cell, so each case is judged by itself.
        move_cursor(7, 9);
        move_cursor(c.column, c.row);
        EXPECT_EQ(console.cursor_column, 7) << c.column << "," << c.row;
        EXPECT_EQ(cursor_row(), 9) << c.column << "," << c.row;
    }
    // The limits themselves are valid: the last column and row are accepted.
    move_cursor(80, 50);
    EXPECT_EQ(console.cursor_column, 80);
    EXPECT_EQ(cursor_row(), 50);
}

TEST_F(Console, ClearToLineEndBlanksInTheTextAttributeAndKeepsTheCursor) {
    for (int column : {1, 40, 80}) {
        console_reset();
        // Row 6 is filled too, so that clearing past the end of row 5 would show.
        for (int row = 5; row <= 6; ++row) {
            move_cursor(1, row);
            console_write_text(std::string(screen_columns - 1, 'A'));
            console_write_char('A'); // fills column 80
        }
        console.text_attribute = 0x4F;
        move_cursor(column, 5);
        clear_to_line_end();
        EXPECT_EQ(console.cursor_column, column);
        EXPECT_EQ(cursor_row(), 5);
        // The cursor's own cell is cleared as well: from column 40, columns 1 to 39 keep their A
        // in 07, and 40 to 80 become spaces in 4F.
        for (int c = 1; c <= screen_columns; ++c) {
            Cell got = cell(c, 5);
            if (c < column) {
                EXPECT_EQ(got.character, 'A') << "from " << column << " col " << c;
                EXPECT_EQ(got.attribute, 0x07) << "from " << column << " col " << c;
            } else {
                EXPECT_EQ(got.character, ' ') << "from " << column << " col " << c;
                EXPECT_EQ(got.attribute, 0x4F) << "from " << column << " col " << c;
            }
        }
        EXPECT_EQ(screen_row_raw(6), std::string(screen_columns, 'A'));
    }
}

TEST_F(Console, WriteNumberRightAlignsAndNeverCuts) {
    struct Case {
        int64_t value;
        int width;
        std::string want;
    };
    // The width is a minimum that includes the sign: 42 in 5 gets three spaces, -7 in 3 gets one,
    // and 12345 in 3 is written whole. A negative width pads nothing.
    const std::vector<Case> cases = {
        {0, 0, "0"},
        {42, 5, "   42"},
        {-7, 3, " -7"},
        {-5, 0, "-5"},
        {12345, 3, "12345"},
        {-1234, 5, "-1234"},
        {7, -3, "7"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MAX, 12, "  2147483647"},
    };
    for (const Case& c : cases) {
        console_reset();
        console_write_number(c.value, c.width);
        // One character more than the number is compared, so a stray digit or sign after it would
        // fail.
        EXPECT_EQ(screen_row_raw(1).substr(0, c.want.size() + 1), c.want + " ") << c.value << " in " << c.width;
        EXPECT_EQ(console.cursor_column, 1 + static_cast<int>(c.want.size()));
    }
}

TEST_F(Console, MutedConsoleDropsAllOutput) {
    move_cursor(10, 10);
    console_write_text("visible");
    std::vector<uint8_t> before = screen_copy();
    console.muted = true;
    console_write_text("hidden\r\n");
    console_write_char('x');
    console_write_cstring("more");
    console_write_number(-99, 8);
    console_newline();
    clear_to_line_end();
    // Muting stops cursor moves as well as glyphs, so this must not bring the cursor to the top
    // left.
    move_cursor(1, 1);
    EXPECT_EQ(screen_copy(), before);
    // "visible" has seven glyphs, which took the cursor from column 10 to 17 before muting.
    EXPECT_EQ(console.cursor_column, 17);
    EXPECT_EQ(cursor_row(), 10);
}

TEST_F(Console, TextModeClearsTheScreenAndRestoresTheAttribute) {
    console_write_text("junk");
    console.text_attribute = 0x4F;
    move_cursor(30, 30);
    set_text_mode_80x50();
    for (int row = 1; row <= screen_rows; ++row)
        ASSERT_TRUE(row_is_blank(row, 0x07)) << "row " << row;
    EXPECT_EQ(console.text_attribute, 0x07);
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(cursor_row(), 1);

    // The mode change takes its colour from normal_attribute without the top bit: 0x9E less 0x80
    // is 0x1E.
    console.normal_attribute = 0x9E; // blinking start-up attribute: blink dropped
    set_text_mode_80x50();
    EXPECT_EQ(console.text_attribute, 0x1E);
}

TEST_F(Console, DirectScreenAccessStaysInsideScreenMemory) {
    // Offset 1 is the second byte of the top left cell, hence its attribute.
    set_screen_byte(1, 0x2A);
    EXPECT_EQ(screen_byte(1), 0x2A);
    EXPECT_EQ(cell(1, 1).attribute, 0x2A);
    std::vector<uint8_t> before = screen_copy();
    // screen_bytes is the first offset past the end, and SIZE_MAX would wrap to 0 if one were
    // added to it. Writes there are dropped and a read there gives 0.
    set_screen_byte(screen_bytes, 0x55);
    set_screen_byte(SIZE_MAX, 0x55);
    EXPECT_EQ(screen_copy(), before);
    EXPECT_EQ(screen_byte(screen_bytes), 0);
    // The last valid offset still reads as the attribute of the bottom right cell, so the limit is
    // not one byte too strict.
    EXPECT_EQ(screen_byte(screen_bytes - 1), 0x07);
}

} // namespace
