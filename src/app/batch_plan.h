// What a batch does before any worker starts: which songs of the list are
// its own (--shard), which of them a resumed manifest already holds, and
// the temporary files a killed run of this batch left behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/options.h"

struct BatchSong {
    std::size_t index = 0;        // in the options' songs
    std::string input_sha256;     // empty: standard input, or the file cannot be read
    bool passed_over = false;     // --resume: its manifest line is kept, nothing renders
    std::string kept_line;        // that line, newline included
};

// The songs of this run: every one, or part K of N (song i is in part
// i mod N + 1), each with its input's hash.
std::vector<BatchSong> batch_plan_songs(const Options &options);
// --resume: reads the manifest, marks the songs it says are written (same
// input hash, the same files there at their sizes) and rewrites it with
// their lines only (after the lines of inputs not in this run, kept as
// they were). A line that is not whole is dropped with a notice. False
// with a reason when the manifest exists but cannot be read or rewritten.
bool batch_resume(const Options &options, std::vector<BatchSong> &songs, std::vector<std::string> &notices,
                  std::string &error);
// Removes the temporary files this program left beside the given targets
// (".NAME.velkaro-XXXXXX", as output_file names them); nothing else.
void batch_remove_temporaries(const std::vector<std::string> &targets);
