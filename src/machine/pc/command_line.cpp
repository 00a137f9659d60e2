/*
 * Looks up a parameter counted from 1; numbers outside the list give an empty string.
 */
#include "machine/pc/command_line.h"


std::string command_parameter(int n) {
    if (n < 1 || static_cast<std::size_t>(n) > command_line.parameters.size())
        return {};
    return command_line.parameters[static_cast<std::size_t>(n) - 1];
}
