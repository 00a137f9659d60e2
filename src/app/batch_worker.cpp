// The worker's side of a batch: one song rendered as a run of its own, then
// what the manifest needs of it that only this process knows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "app/batch.h"
#include "app/session.h"
#include "app/sha256.h"
#include "frontends/render/audio_render.h"
#include "frontends/session/song_session.h"
#include "synth/sound_stream.h"

// The order matters because batch_resume compares a manifest entry's outputs with this list place
// by place. Standard output, given as "-", is no file and is left out.
std::vector<std::string> batch_song_outputs(const Options &options, const SongJob &job) {
    std::vector<std::string> outputs;
    for (const std::string &path : {job.render_path, options.capture_path, options.port_log_path})
        if (!path.empty() && path != "-")
            outputs.push_back(path);
    return outputs;
}

// Hashes in blocks of 1 MiB, so memory use does not grow with the file. *size is set only on
// success. An empty file still has a hash, so an empty result means failure.
std::string batch_file_sha256(const std::string &path, uint64_t *size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return "";
        }
        if (got == 0)
            break;
        sha256_update(hash, buffer.data(), static_cast<std::size_t>(got));
        total += static_cast<uint64_t>(got);
    }
    close(fd);
    if (size != nullptr)
        *size = total;
    return sha256_hex(sha256_finish(hash));
}

namespace {

bool write_whole(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Only regular files are kept and hashed; a FIFO or a device keeps nothing.
std::string output_record(const std::string &path) {
    struct stat status {};
    uint64_t size = 0;
    std::string hash;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        hash = batch_file_sha256(path, &size);
    // A dash stands for a missing hash, because batch_read_report splits at spaces and would take
    // the next line's first word in place of an empty one.
    return "output " + std::to_string(size) + " " + (hash.empty() ? "-" : hash) + "\n";
}

} // namespace

void batch_worker_run(const Options &options, std::size_t index, int report_fd) {
    // The copy holds this one song and default batch options, so run_session sees a plain run in
    // which the song has index 0.
    Options alone = options;
    alone.songs = {options.songs[index]};
    alone.batch = {};
    int code = run_session(alone);
    // _exit below does not flush stdio, so text still in these buffers would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string report = "length " + std::to_string(audio_render.total_ms) + "\nclipped " +
                         std::to_string(sound_stream.clipped_samples) + "\nstopped_early " +
                         (song_session.stopped_early > 0 ? "1" : "0") + "\nlimit " +
                         (song_session.limited > 0 ? "1" : "0") + "\n";
    // said once a run: the parent passes on the first song's alone
    song_session.fallback_told = song_session.chip_told = false;
    if (std::string once = song_session_fallback_notice(); !once.empty())
        report += "once " + once + "\n";
    if (code == 0)
        for (const std::string &path : batch_song_outputs(options, alone.songs[0]))
            report += output_record(path);
    // The closing word goes last, so a report cut short is seen as incomplete.
    write_whole(report_fd, report + "end\n");
    _exit(code);
}

WorkerReport batch_read_report(const std::string &text) {
    WorkerReport report;
    std::istringstream lines(text);
    std::string word;
    // A value that does not parse sets the stream's fail state, which ends the loop before "end"
    // is reached and leaves complete false. Unknown words are passed over.
    while (lines >> word) {
        if (word == "length")
            lines >> report.length_ms;
        else if (word == "clipped")
            lines >> report.clipped_samples;
        else if (word == "stopped_early")
            lines >> report.stopped_early;
        else if (word == "limit")
            lines >> report.limit;
        else if (word == "once") {
            // The notice may hold spaces, so getline takes the rest of the line once std::ws has
            // skipped the space before it.
            std::getline(lines >> std::ws, report.once);
        } else if (word == "output") {
            std::pair<uint64_t, std::string> output;
            lines >> output.first >> output.second;
            report.outputs.push_back(output);
        } else if (word == "end")
            report.complete = !lines.fail();
    }
    return report;
}
