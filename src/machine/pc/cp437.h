// Code page 437, the character set of the text screen, as Unicode glyphs.
#pragma once

#include <cstdint>
#include <string>

// The glyph a screen shows for the byte. Bytes 00h-1Fh and 7Fh are the
// PC's graphic symbols, never terminal controls; 00h shows as a blank.
char32_t cp437_glyph(uint8_t byte);

// The byte whose glyph is code_point, or -1 when the code page has none.
int cp437_from_unicode(char32_t code_point);

// UTF-8 bytes of code_point; a value that is not a scalar value gives U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
