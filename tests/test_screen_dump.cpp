/*
 * Fills text-mode screen memory cell by cell and compares the string made from it in plain text,
 * in ANSI colour and in the mode that prints nothing. The tests write straight to the global
 * console's memory, so cursor and scrolling play no part. That memory is shared, so it is reset
 * before each fixture test, and again between the layout cases. The mapping from attribute to
 * colour sequence is checked by itself, and the version writing to a file is held against the
 * string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "machine/pc/console.h"
#include "formats/screen_dump.h"

namespace {

class ScreenDump : public ::testing::Test {
protected:
    void SetUp() override { console_reset(); }

    // Rows and columns count from 0, and a cell is two bytes, character then attribute: column 2
    // of row 0 is bytes 4 and 5. Nothing is clipped, so text past the last column runs on into the
    // next row. Being static lets the captureless lambdas of the layout table call it.
    static void put(int row, int column, const std::string& text, uint8_t attribute = 0x07) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t offset = row * screen_row_bytes + 2 * (column + i);
            console.screen_memory[offset] = static_cast<uint8_t>(text[i]);
            console.screen_memory[offset + 1] = attribute;
        }
    }
};

TEST_F(ScreenDump, TextLayout) {
    struct Case {
        const char* name;
        void (*fill)();
        std::string expected;
    };
    // The text with zero characters passes its length, 5, because a plain literal would end at the
    // first zero.
    const std::vector<Case> cases = {
        {"blank screen", [] {}, ""},
        {"trailing blanks trimmed", [] { put(0, 0, "Velkaro   "); }, "Velkaro\n"},
        {"inner blanks kept", [] { put(0, 2, "a  b"); }, "  a  b\n"},
        {"blank rows between kept, after dropped", [] { put(0, 0, "one"); put(2, 0, "three"); },
         "one\n\nthree\n"},
        {"character 0 shows as a blank", [] { put(0, 0, std::string("a\0b\0\0", 5)); }, "a b\n"},
        {"panel cell in attribute 0 still shown", [] { put(1, 3, "\xDE", 0x00); },
         "\n   \xE2\x96\x90\n"},
        {"accented letter", [] { put(0, 0, "caf\x82"); }, "caf\xC3\xA9\n"},
        {"control bytes as symbols", [] { put(0, 0, "\x1B\x07\x0A\x0D"); },
         "\xE2\x86\x90\xE2\x80\xA2\xE2\x97\x99\xE2\x99\xAA\n"},
        {"last row printed", [] { put(49, 79, "z"); }, std::string(49, '\n') + std::string(79, ' ') + "z\n"},
    };
    for (const Case& c : cases) {
        // Without a reset, rows left by an earlier case, such as "three" in row 2, would show up
        // in the next one's output.
        console_reset();
        c.fill();
        EXPECT_EQ(screen_dump(ScreenDumpMode::text), c.expected) << c.name;
    }
}

TEST_F(ScreenDump, NoneModePrintsNothing) {
    put(0, 0, "Velkaro");
    EXPECT_EQ(screen_dump(ScreenDumpMode::none), "");
}

TEST_F(ScreenDump, NoByteReachesTheOutputAsAControl) {
    // Each value serves as both character and attribute, 64 to a row, so the 256 cells fill rows 0
    // to 3.
    for (int byte = 0; byte < 256; ++byte)
        put(byte / 64, byte % 64, std::string(1, static_cast<char>(byte)), static_cast<uint8_t>(byte));
    for (ScreenDumpMode mode : {ScreenDumpMode::text, ScreenDumpMode::ansi}) {
        std::string out = screen_dump(mode);
        // the only escapes allowed are the SGR colour sequences
        std::string plain = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), "");
        for (std::size_t i = 0; i < plain.size(); ++i) {
            auto byte = static_cast<uint8_t>(plain[i]);
            EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "control " << int(byte) << " at " << i;
            EXPECT_NE(byte, 0x7F);
            // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F, so after a C2 only A0 and
            // above is a printable character.
            if (byte == 0xC2 && i + 1 < plain.size()) { // C1 controls U+0080-U+009F
                EXPECT_GE(static_cast<uint8_t>(plain[i + 1]), 0xA0);
            }
        }
        // One line break for each of the four rows; the cell holding 0Ah must not add a fifth.
        EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 4);
    }
}

TEST(AnsiSgr, ColoursOfAttributes) {
    struct Case {
        uint8_t attribute;
        const char* sgr;
    };
    // The low four bits are the foreground, bits 4 to 6 the background, bit 7 blinking. Red and
    // blue trade places between the two numberings: in 35h foreground 5 holds both and stays 5
    // (35), while background 3, blue and green, becomes 6 (46). The leading 0 clears what came
    // before, or blinking would carry over into the next colour.
    const std::vector<Case> cases = {
        {0x07, "\x1b[0;37;40m"},   // light grey on black
        {0x00, "\x1b[0;30;40m"},   // black on black
        {0x01, "\x1b[0;34;40m"},   // blue: DOS 1 is terminal 4
        {0x04, "\x1b[0;31;40m"},   // red: DOS 4 is terminal 1
        {0x06, "\x1b[0;33;40m"},   // brown
        {0x08, "\x1b[0;90;40m"},   // dark grey
        {0x0E, "\x1b[0;93;40m"},   // yellow
        {0x0F, "\x1b[0;97;40m"},   // white
        {0x1E, "\x1b[0;93;44m"},   // yellow on blue
        {0x35, "\x1b[0;35;46m"},   // magenta on cyan
        {0x61, "\x1b[0;34;43m"},   // blue on brown
        {0x2A, "\x1b[0;92;42m"},   // light green on green
        {0x70, "\x1b[0;30;47m"},   // black on light grey
        {0x8C, "\x1b[0;91;40;5m"}, // blinking light red
        {0xF0, "\x1b[0;30;47;5m"}, // blink bit with background 7
        {0xFF, "\x1b[0;97;47;5m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ansi_sgr(c.attribute), c.sgr) << "attribute " << int(c.attribute);
}

TEST_F(ScreenDump, AnsiRowsChangeColourOnlyWhereTheAttributeDoes) {
    put(0, 0, "ab", 0x07);
    put(0, 2, "c", 0x1E);
    put(0, 3, "  ", 0x07); // trailing blanks on black are trimmed
    put(2, 0, "d", 0x8C);
    // "ab" shares one sequence, each written row ends with a reset, and the row after the empty
    // one states its colour afresh.
    EXPECT_EQ(screen_dump(ScreenDumpMode::ansi),
              "\x1b[0;37;40mab\x1b[0;93;44mc\x1b[0m\n"
              "\n"
              "\x1b[0;91;40;5md\x1b[0m\n");
}

// A blank with a coloured background is visible in colour, so trimming there depends on the
// attribute and not only on the character.
TEST_F(ScreenDump, ColouredBlanksAreKeptOnlyInColour) {
    put(0, 0, "x", 0x07);
    put(0, 1, "  ", 0x10); // a blue bar
    EXPECT_EQ(screen_dump(ScreenDumpMode::text), "x\n");
    EXPECT_EQ(screen_dump(ScreenDumpMode::ansi), "\x1b[0;37;40mx\x1b[0;30;44m  \x1b[0m\n");
}

TEST_F(ScreenDump, WriteSendsTheSameText) {
    put(0, 0, "Done.");
    put(3, 5, "\xDE", 0x11);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    screen_dump_write(file, ScreenDumpMode::ansi);
    // A stream must be repositioned between writing and reading.
    std::rewind(file);
    std::string written;
    for (int c; (c = std::fgetc(file)) != EOF;)
        written.push_back(static_cast<char>(c));
    std::fclose(file);
    EXPECT_EQ(written, screen_dump(ScreenDumpMode::ansi));
    // Rules out a match between two empty strings.
    EXPECT_FALSE(written.empty());
}

} // namespace
