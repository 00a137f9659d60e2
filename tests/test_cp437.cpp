#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/pc/cp437.h"

namespace {

TEST(Cp437, GlyphsOfKnownBytes) {
    struct Case {
        uint8_t byte;
        char32_t glyph;
    };
    const std::vector<Case> cases = {
        {0x00, U' '},      // nothing stored: a blank
        {0x01, U'\u263A'}, // white smiling face
        {0x03, U'\u2665'}, // heart, not Ctrl-C
        {0x07, U'\u2022'}, // bullet, not a beep
        {0x0A, U'\u25D9'}, // not a line feed
        {0x1B, U'\u2190'}, // left arrow, not an escape
        {0x20, U' '},
        {0x41, U'A'},
        {0x7E, U'~'},
        {0x7F, U'\u2302'}, // house
        {0x80, U'\u00C7'},
        {0x82, U'\u00E9'},
        {0x9B, U'\u00A2'},
        {0xB0, U'\u2591'},
        {0xC4, U'\u2500'},
        {0xDB, U'\u2588'},
        {0xDE, U'\u2590'}, // the panel's right-half block
        {0xE1, U'\u00DF'},
        {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp437_glyph(c.byte), c.glyph) << "byte " << int(c.byte);
}

TEST(Cp437, NoByteIsATerminalControl) {
    for (int byte = 0; byte < 256; ++byte) {
        char32_t glyph = cp437_glyph(static_cast<uint8_t>(byte));
        EXPECT_GE(glyph, U' ') << "byte " << byte;
        EXPECT_FALSE(glyph >= 0x7F && glyph <= 0x9F) << "byte " << byte; // DEL and C1
    }
}

TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
    for (int byte = 1; byte < 256; ++byte)
        EXPECT_EQ(cp437_from_unicode(cp437_glyph(static_cast<uint8_t>(byte))), byte);
    EXPECT_EQ(cp437_from_unicode(U' '), 0x20); // not the 00h that also shows blank
    EXPECT_EQ(cp437_from_unicode(U'\u4E2D'), -1);
    EXPECT_EQ(cp437_from_unicode(U'\u00C0'), -1); // no A grave in the code page
}

TEST(Utf8, EncodesEveryLengthAndReplacesInvalidValues) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2590, "\xE2\x96\x90"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},   // surrogates are no characters
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"}, // past Unicode
    };
    for (const Case& c : cases) {
        std::string out = "x";
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes) << "U+" << std::hex << uint32_t(c.code_point);
    }
}

} // namespace
