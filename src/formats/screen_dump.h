// The text screen printed as lines of UTF-8, for runs without a terminal
// and for the last screen left on the terminal after exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class ScreenDumpMode { text, ansi, none };

// The screen memory as up to 50 lines of at most 80 glyphs. Trailing blank
// cells and trailing blank lines are left out; ansi adds SGR colours and
// resets them at each line end.
std::string screen_dump(ScreenDumpMode mode);
void screen_dump_write(std::FILE* out, ScreenDumpMode mode);

// The SGR sequence that shows a cell of this attribute.
std::string ansi_sgr(uint8_t attribute);
