// The options of a render of a list of songs: how many workers, the
// manifest, resuming from it, and which part of the list this run takes.
#include <cstdlib>
#include <string>

#include "app/options_shared.h"

namespace option_parts {

namespace {

// The help text and the refusal of --jobs spell out 1024, so they change together with this.
constexpr int most_jobs = 1024;
// Has seven digits, the longest text count_of takes; a limit of eight digits would need that
// length raised too. batch_conflict also casts counts up to this to int.
constexpr long most_shards = 1'000'000;

// A whole number from 1 to `high` written in digits only; 0 when it is not one.
long count_of(const std::string &text, long high) {
    // Digits only, since strtol would also take "+4" or a leading space. Seven characters at most
    // keep the value below 10,000,000, so strtol cannot overflow and errno need not be looked at.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    // 0 is free to mean refused because the range starts at 1. With high at 0 no text passes.
    return value >= 1 && value <= high ? value : 0;
}

} // namespace

void add_batch_options(CLI::App &app, Options &options, Choices &choices) {
    app.add_option("--jobs", options.batch.jobs,
                   "render several songs in N worker processes at once, 1 to 1024 (default: the "
                   "cores this process may use); the files are the same for any N")
        ->option_text("N")
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                return count_of(text, most_jobs) != 0 ? "" : "\"" + text + "\" is not a whole number from 1 to 1024";
            },
            "N"));
    app.add_option("--manifest", options.batch.manifest_path,
                   "with --render, write a JSON line per song as it ends: the input and its SHA-256, each "
                   "file written with its size and SHA-256, the length, clipped samples, notices, the "
                   "outcome (written, failed, stopped early, limit) and the wall time")
        ->option_text("FILE");
    app.add_flag("--resume", options.batch.resume,
                 "with --manifest, pass over each song its manifest says was written (same input, its "
                 "files there at their sizes) and render the rest; a killed run's temporary files go");
    // Kept as text here; batch_conflict splits and checks it.
    app.add_option("--shard", choices.shard,
                   "with --render, render only part K of N of the songs: song i (from 0, in the "
                   "list's order) is in part i mod N + 1, the same on every machine")
        ->option_text("K/N");
}

// Returns the reason for a refusal, or an empty string. It also fills in batch.shard and
// batch.shards, so it must run even when no conflict is expected.
std::string batch_conflict(Options &options, const Choices &choices) {
    BatchOptions &batch = options.batch;
    if (!choices.shard.empty()) {
        std::size_t slash = choices.shard.find('/');
        // N is read first because it is the upper limit for K: "3/4" gives 4 and then 3, while
        // "5/4" gives 4 and then 0. Without a slash both are 0, and "1/2/3" fails on the "2/3"
        // after the first slash.
        long shards = slash == std::string::npos ? 0 : count_of(choices.shard.substr(slash + 1), most_shards);
        long shard = slash == std::string::npos ? 0 : count_of(choices.shard.substr(0, slash), shards);
        if (shards == 0 || shard == 0)
            return "--shard \"" + choices.shard + "\": give K/N, part K of N, with 1 <= K <= N (N at most 1000000)";
        batch.shard = static_cast<int>(shard);
        batch.shards = static_cast<int>(shards);
    }
    if (batch.resume && batch.manifest_path.empty())
        return "--resume needs --manifest FILE: it reads there what was written";
    // resume need not be listed: past the check above it comes with a manifest path, which counts
    // already.
    bool batch_given = batch.jobs != 0 || !batch.manifest_path.empty() || batch.shards != 0;
    if (batch_given && options.render_path.empty())
        return "--jobs, --manifest and --shard are for renders: they need --render";
    if (batch_given && options.render_path == "-")
        return "--jobs, --manifest and --shard render into files: --render - writes to standard output";
    if (!batch.manifest_path.empty() && batch.manifest_path == options.render_path)
        return "--manifest and --render name the same file";
    return "";
}

} // namespace option_parts
