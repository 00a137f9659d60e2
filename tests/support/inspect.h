// Reading what the program left behind: screen rows and attributes, and
// the code a halt ended with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

std::string screen_row(int row);     // 1-based; raw CP437 bytes, trailing blanks trimmed
std::string screen_row_raw(int row); // all 80 characters
uint8_t screen_attribute(int row, int column); // both 1-based
// Runs the action; the code of the Halt it ended with, or -1 when none.
int halt_code_of(const std::function<void()>& action);
