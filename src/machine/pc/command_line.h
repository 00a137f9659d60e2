// The command line as the program sees it: parameter 1 is the song file.
#pragma once

#include <string>
#include <vector>

struct CommandLineState {
    std::vector<std::string> parameters; // parameters[0] is parameter 1
};
extern CommandLineState& command_line; // a member of the machine

std::string command_parameter(int n); // empty when there is none
