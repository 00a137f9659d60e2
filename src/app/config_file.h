// The user's defaults: options as on the command line, read from
// $XDG_CONFIG_HOME/velkaro/options (else ~/.config/velkaro/options). Words
// are split as a shell splits them (quotes and backslashes, no expansion);
// # starts a comment. The words are then parsed as options, line by line.
#pragma once

#include <string>
#include <vector>

struct ConfigLine {
    int number = 0; // from 1
    std::vector<std::string> words;
};

struct ConfigFile {
    std::string path;
    std::vector<ConfigLine> lines; // those with words
};

// Where the file is; empty when neither variable names a place.
std::string config_file_path(const char* xdg_config_home, const char* home);
// The words of one line; false with a reason (an open quote, a backslash at the end).
bool config_split_line(const std::string& line, std::vector<std::string>& words, std::string& error);
// False with "PATH line N: REASON" on a line that cannot be split, or
// "PATH: REASON" when the file exists but cannot be read. A missing file is
// an empty one.
bool config_file_read(const std::string& path, ConfigFile& file, std::string& error);
