// Running out of memory ends the run with one line on stderr ("velkaro:
// out of memory ..."), exit code 203 (the heap's, as the machine's own
// exhausted heap gives) and every temporary file removed, the old targets
// kept. A failed allocation of the program's own goes that way with nothing
// allocated: the line is formatted while memory is there, and written, the
// files removed and the process ended with system calls only, so no second
// failure can come from the first.
#pragma once

#include <string>

// Once a run: every failed allocation of the program ends it this way.
void out_of_memory_install();
// The song now playing, named in the line.
void out_of_memory_song(const std::string& file);
// The line without "velkaro: " and the newline: for the song's heap, which
// ends the song through the exit chain and frees its blocks first.
std::string out_of_memory_text();
