/*
 * Reads the emulated text screen straight from console memory, and turns a thrown Halt into a
 * plain number.
 */
#include "support/inspect.h"

#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"

namespace {

// A cell is a character byte, then its attribute byte: row 2, column 3 is screen_row_bytes + 4.
std::size_t cell_offset(int row, int column) {
    return static_cast<std::size_t>(row - 1) * screen_row_bytes + static_cast<std::size_t>(column - 1) * 2;
}

} // namespace

std::string screen_row_raw(int row) {
    std::string text;
    for (int column = 1; column <= screen_columns; ++column)
        text += static_cast<char>(console.screen_memory[cell_offset(row, column)]);
    return text;
}

std::string screen_row(int row) {
    std::string text = screen_row_raw(row);
    // On a blank row npos + 1 wraps to 0, so everything is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

uint8_t screen_attribute(int row, int column) { return console.screen_memory[cell_offset(row, column) + 1]; }

int halt_code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Halt& halt) {
        return halt.code;
    }
    return -1;
}
