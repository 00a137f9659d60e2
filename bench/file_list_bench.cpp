// The cost of a list of songs: --files-from's list read, then the whole
// command line planned with it (each song's render named in a folder),
// nothing played. Prints "name value" lines for bench/run.sh:
//   file_list_bench LIST OUTDIR
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/file_list.h"
#include "app/options.h"
#include "frontends/posix/real_clock.h"

namespace {

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

double seconds_since(int64_t start_ns) { return static_cast<double>(monotonic_ns() - start_ns) / 1e9; }

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: file_list_bench LIST OUTDIR\n");
        return 2;
    }
    double before_mb = peak_mb();
    int64_t start = monotonic_ns();
    std::vector<std::string> files;
    std::string error;
    if (!file_list_read(argv[1], files, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("files_from_lines %zu\n", files.size());
    std::printf("files_from_read_s %.3f\n", seconds_since(start));
    std::printf("files_from_read_mb %.1f\n", peak_mb() - before_mb);
    files = {};
    std::string list = argv[1], out = argv[2];
    std::vector<std::string> words = {"velkaro", "--no-config", "--screen", "none", "-o", out, "--files-from", list};
    std::vector<char *> args;
    for (std::string &word : words)
        args.push_back(word.data());
    start = monotonic_ns();
    ParseResult parsed = parse_options(static_cast<int>(args.size()), args.data(), false);
    if (!parsed.run)
        return 1;
    std::printf("files_from_plan_s %.3f\n", seconds_since(start));
    std::printf("files_from_plan_mb %.1f\n", peak_mb() - before_mb);
    return 0;
}
