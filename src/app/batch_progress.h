// The batch's one progress line on stderr: songs done of all, failed, rate
// and time left. On a terminal it is redrawn in place a few times a
// second; elsewhere (a log) a plain line comes every 10 seconds at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BatchProgress {
    bool terminal = false; // stderr is one
    bool drawn = false;    // a line stands on the terminal now
    std::size_t songs = 0;
    int64_t start_ns = 0;
    int64_t last_ns = 0;   // the last line's time
};

void batch_progress_start(BatchProgress &progress, std::size_t songs);
// How long the batch may wait for its workers before the line is due again.
int batch_progress_interval_ms(const BatchProgress &progress);
void batch_progress_show(BatchProgress &progress, std::size_t done, int failed);
// Takes the line off the terminal, so other lines print in its place.
void batch_progress_clear(BatchProgress &progress);
// "12 of 60 songs, 1 failed, 3.2 songs/s, 0:15 left"
std::string batch_progress_text(std::size_t done, std::size_t songs, int failed, double elapsed_s);
