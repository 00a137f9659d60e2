// A render of a list of songs into files as a batch: each song in a worker
// process of its own (a crash or a limit costs that song alone), --jobs of
// them at once; the parent alone writes the manifest, the progress line
// and, in the list's order, what each song's run printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"

// The render writes several songs, or --jobs, --manifest or --shard was given.
bool batch_wanted(const Options &options);
// The batch's exit code: as the same songs rendered one after another give.
int run_batch(const Options &options);

// What a worker hands the parent of its song, beside its exit status.
struct WorkerReport {
    bool complete = false; // the worker got as far as writing it
    uint64_t length_ms = 0;
    uint64_t clipped_samples = 0;
    bool stopped_early = false;
    bool limit = false; // the render was cut at its limit of song time
    std::string once; // the notice said once a run that this song said, if any
    std::vector<std::pair<uint64_t, std::string>> outputs; // size and SHA-256 of each file
};

// The files a song writes, in the manifest's order.
std::vector<std::string> batch_song_outputs(const Options &options, const SongJob &job);
// In the worker: renders song `index` as a run of that song alone, writes
// its report to report_fd and ends the process with the run's exit code.
[[noreturn]] void batch_worker_run(const Options &options, std::size_t index, int report_fd);
// The report as the worker wrote it; incomplete when it holds none.
WorkerReport batch_read_report(const std::string &text);
// SHA-256 of a file's bytes (hex), or empty when it cannot be read.
std::string batch_file_sha256(const std::string &path, uint64_t *size = nullptr);
