/*
 * Turns the character and attribute bytes of the console's text memory into lines of UTF-8. A
 * row's length is found first by dropping blank cells from its right end, rows of length 0 are
 * then dropped from the bottom, and the rest is appended cell by cell. The mode decides both what
 * counts as blank and whether colour sequences go between the glyphs. The text is built whole
 * before it is written to a file.
 */
#include "formats/screen_dump.h"

#include "machine/pc/console.h"
#include "machine/pc/cp437.h"
#include "machine/pc/text_colours.h"

namespace {

uint8_t cell_character(int row, int column) {
    return console.screen_memory[row * screen_row_bytes + 2 * static_cast<std::size_t>(column)];
}

uint8_t cell_attribute(int row, int column) {
    return console.screen_memory[row * screen_row_bytes + 2 * static_cast<std::size_t>(column) + 1];
}

// A cell nobody could see: a blank glyph, and in colour also a black
// background (a coloured blank is a visible bar).
bool cell_blank(int row, int column, ScreenDumpMode mode) {
    uint8_t character = cell_character(row, column);
    if (character != 0x00 && character != ' ')
        return false;
    // In ansi mode a blank on a coloured background counts as content, so a coloured bar at a
    // row's end is kept.
    return mode == ScreenDumpMode::text || attribute_background(cell_attribute(row, column)) == 0;
}

int row_length(int row, ScreenDumpMode mode) {
    int length = screen_columns;
    while (length > 0 && cell_blank(row, length - 1, mode))
        --length;
    return length;
}

void append_row(std::string& out, int row, int length, ScreenDumpMode mode) {
    // No attribute byte equals -1, so the first cell of a row sets its colours even when the row
    // above ended in the same ones.
    int shown_attribute = -1;
    for (int column = 0; column < length; ++column) {
        uint8_t attribute = cell_attribute(row, column);
        if (mode == ScreenDumpMode::ansi && attribute != shown_attribute) {
            out += ansi_sgr(attribute);
            shown_attribute = attribute;
        }
        append_utf8(out, cp437_glyph(cell_character(row, column)));
    }
    // A row of length 0 set no colour, so it needs no reset and is a bare newline.
    if (mode == ScreenDumpMode::ansi && length > 0)
        out += "\x1b[0m";
    out += '\n';
}

} // namespace

std::string ansi_sgr(uint8_t attribute) {
    int foreground = terminal_colour(attribute_foreground(attribute));
    int background = terminal_colour(attribute_background(attribute));
    // 90-97 are the bright foregrounds; reset first so no earlier blink stays
    std::string sgr = "\x1b[0;";
    // Colours 0-7 give 30-37 and 8-15 give 90-97: 12 becomes 90 + 12 - 8 = 94.
    sgr += std::to_string(foreground < 8 ? 30 + foreground : 90 + foreground - 8);
    sgr += ';';
    sgr += std::to_string(40 + background);
    if (attribute_blink(attribute))
        sgr += ";5";
    sgr += 'm';
    return sgr;
}

std::string screen_dump(ScreenDumpMode mode) {
    std::string out;
    if (mode == ScreenDumpMode::none)
        return out;
    int last_row = screen_rows;
    while (last_row > 0 && row_length(last_row - 1, mode) == 0)
        --last_row;
    for (int row = 0; row < last_row; ++row)
        append_row(out, row, row_length(row, mode), mode);
    return out;
}

void screen_dump_write(std::FILE* out, ScreenDumpMode mode) {
    std::string text = screen_dump(mode);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}
