// A list of songs read from a file or standard input, one path a line, so
// that a collection of any size needs no argument list.
#pragma once

#include <string>
#include <vector>

// Appends the list's paths to `files` in order: each line is a path as
// given (any byte but the newline that ends it), an empty line is none.
// "-" reads standard input. False with why when the list cannot be read.
bool file_list_read(const std::string &list, std::vector<std::string> &files, std::string &error);
