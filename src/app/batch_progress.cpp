/*
 * Draws the batch's progress on stderr from a state that batch_progress_start must fill first.
 * batch_progress_show limits itself by the clock, so callers need not space out their calls, and
 * batch_progress_clear acts only while a line stands on the terminal.
 */
#include "app/batch_progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "frontends/posix/real_clock.h"

namespace {

constexpr int terminal_interval_ms = 250;
constexpr int log_interval_ms = 10'000;

std::string duration_text(double seconds) {
    // Rounded before the split, so 3599.6 s becomes 3600 and prints as 1:00:00, not as 59 minutes
    // and 60 seconds.
    auto whole = static_cast<long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

void put(const std::string &text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t wrote = write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (wrote <= 0)
            return;
        at += static_cast<std::size_t>(wrote);
    }
}

} // namespace

std::string batch_progress_text(std::size_t done, std::size_t songs, int failed, double elapsed_s) {
    std::string text = std::to_string(done) + " of " + std::to_string(songs) + " songs, " + std::to_string(failed) +
                       " failed";
    // With nothing done the rate would be 0, and the time left a division by it.
    if (done == 0 || elapsed_s <= 0)
        return text;
    // 12 of 60 songs in 3.75 s make 3.2 songs/s, and the 48 left then take 15 s.
    double rate = static_cast<double>(done) / elapsed_s;
    char figures[64];
    std::snprintf(figures, sizeof figures, ", %.1f songs/s, ", rate);
    return text + figures + duration_text(static_cast<double>(songs - done) / rate) + " left";
}

void batch_progress_start(BatchProgress &progress, std::size_t songs) {
    progress = {};
    progress.terminal = isatty(STDERR_FILENO) != 0;
    progress.songs = songs;
    // last_ns starts at the present too, so the first line waits a full interval.
    progress.start_ns = progress.last_ns = monotonic_ns();
}

int batch_progress_interval_ms(const BatchProgress &progress) {
    return progress.terminal ? terminal_interval_ms : log_interval_ms;
}

void batch_progress_show(BatchProgress &progress, std::size_t done, int failed) {
    int64_t now = monotonic_ns();
    if ((now - progress.last_ns) / 1'000'000 < batch_progress_interval_ms(progress))
        return;
    progress.last_ns = now;
    std::string line = "velkaro: " + batch_progress_text(done, progress.songs, failed,
                                                         static_cast<double>(now - progress.start_ns) / 1e9);
    // The erase to the end of the line removes what a longer earlier line left behind.
    put(progress.terminal ? "\r" + line + "\033[K" : line + "\n");
    progress.drawn = progress.terminal;
}

void batch_progress_clear(BatchProgress &progress) {
    if (!progress.drawn)
        return;
    put("\r\033[K");
    progress.drawn = false;
}
