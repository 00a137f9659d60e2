/*
 * Settles which songs of a batch still need rendering. batch_plan_songs picks the songs and hashes
 * their inputs; batch_resume compares those hashes, so it comes second and marks songs in the same
 * vector. The manifest passes through memory: read whole, parsed line by line, filtered, and
 * written back only if its text changed. batch_remove_temporaries stands apart and goes by file
 * names alone, looking for the same mark that replace_file puts in its own temporary names.
 */
#include "app/batch_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "app/batch.h"
#include "app/manifest.h"

namespace {

constexpr const char temp_mark[] = ".velkaro-"; // output_file's temporary names
// Nine characters of mark without the terminating zero, plus the six that mkostemp puts in place
// of XXXXXX: 15 in all.
constexpr std::size_t temp_suffix = sizeof temp_mark - 1 + 6;

std::string folder_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False with error_number set when the file cannot be opened or read; batch_resume tells a missing
// file from other failures by it. An empty file is a success with no text.
bool read_whole(const std::string &path, std::string &text, int &error_number) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error_number = got < 0 ? errno : 0;
            close(fd);
            return got == 0;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Written whole under a temporary name, then put in place: a kill leaves
// the old manifest or the new one, never half of either.
bool replace_file(const std::string &path, const std::string &text, std::string &error) {
    // The temporary file lies in the manifest's own folder because rename cannot move a file
    // across file systems.
    std::string temp = folder_of(path) + "/." + name_of(path) + temp_mark + "XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    bool done = fd >= 0;
    for (std::size_t at = 0; done && at < text.size();) {
        ssize_t wrote = write(fd, text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        done = wrote > 0;
        at += done ? static_cast<std::size_t>(wrote) : 0;
    }
    // The bytes go to the disk before the rename, or a power loss could leave the manifest's name
    // on a partial file.
    done = done && fsync(fd) == 0;
    int saved = errno;
    if (fd >= 0)
        close(fd);
    done = done && rename(temp.c_str(), path.c_str()) == 0;
    if (!done) {
        error = "cannot rewrite the manifest \"" + path + "\": " + std::strerror(done ? saved : errno);
        if (fd >= 0)
            unlink(temp.c_str());
    }
    return done;
}

// Compares place by place, so the entry must list its files in the order batch_song_outputs gives.
// Path, file type and size decide; the recorded hash is not read here.
bool outputs_in_place(const ManifestEntry &entry, const std::vector<std::string> &targets) {
    if (entry.outputs.size() != targets.size())
        return false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        struct stat status {};
        if (entry.outputs[i].path != targets[i] || stat(targets[i].c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != entry.outputs[i].size)
            return false;
    }
    return true;
}

struct ReadLine {
    ManifestEntry entry;
    std::string text;
};

// The manifest's whole lines, each input's last; the rest said in notices.
std::vector<ReadLine> manifest_lines(const std::string &text, const std::string &path,
                                     std::vector<std::string> &notices) {
    std::vector<ReadLine> lines;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        ReadLine line;
        bool whole = end != std::string::npos;
        line.text = text.substr(at, whole ? end - at : std::string::npos);
        at = whole ? end + 1 : text.size();
        // A last line without its newline is dropped even if it parses, since its writing may have
        // been cut short.
        if (!whole || !manifest_parse_line(line.text, line.entry)) {
            notices.push_back(path + " line " + std::to_string(number) +
                              ": not a whole manifest line; dropped (its song renders again)");
            continue;
        }
        line.text += '\n';
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::vector<BatchSong> batch_plan_songs(const Options &options) {
    std::vector<BatchSong> songs;
    const BatchOptions &batch = options.batch;
    for (std::size_t i = 0; i < options.songs.size(); ++i) {
        // With 3 shards, shard 2 keeps i = 1, 4, 7 and so on: those whose remainder is 1.
        if (batch.shards > 0 && i % static_cast<std::size_t>(batch.shards) != static_cast<std::size_t>(batch.shard - 1))
            continue;
        BatchSong song;
        song.index = i;
        const std::string &file = options.songs[i].file;
        if (!file.empty())
            song.input_sha256 = batch_file_sha256(file);
        songs.push_back(song);
    }
    return songs;
}

bool batch_resume(const Options &options, std::vector<BatchSong> &songs, std::vector<std::string> &notices,
                  std::string &error) {
    const std::string &path = options.batch.manifest_path;
    std::string text;
    int error_number = 0;
    if (!read_whole(path, text, error_number)) {
        if (error_number == ENOENT)
            return true; // nothing done yet: the whole batch renders
        error = "cannot read the manifest \"" + path + "\": " + std::strerror(error_number);
        return false;
    }
    std::map<std::string, const ReadLine *> last_of;
    std::vector<ReadLine> lines = manifest_lines(text, path, notices);
    // Later lines overwrite earlier ones, so the last line of an input counts. The pointers reach
    // into lines, which must not grow or shrink from here on.
    for (const ReadLine &line : lines)
        last_of[line.entry.input] = &line;
    std::set<std::string> inputs;
    for (const BatchSong &song : songs)
        inputs.insert(options.songs[song.index].file);
    std::string kept;
    for (const ReadLine &line : lines)
        if (inputs.count(line.entry.input) == 0 && last_of[line.entry.input] == &line)
            kept += line.text; // another run's song: not this batch's to judge
    for (BatchSong &song : songs) {
        const SongJob &job = options.songs[song.index];
        auto found = last_of.find(job.file);
        if (job.file.empty() || found == last_of.end())
            continue;
        const ManifestEntry &entry = found->second->entry;
        // An input that could not be hashed is not passed over, even if its manifest line has an
        // empty hash too.
        song.passed_over = entry.outcome == "written" && !song.input_sha256.empty() &&
                           entry.input_sha256 == song.input_sha256 &&
                           outputs_in_place(entry, batch_song_outputs(options, job));
        if (song.passed_over) {
            song.kept_line = found->second->text;
            kept += song.kept_line;
        }
    }
    // The kept text has other inputs' lines first and then this run's in song order, so a mere
    // change of order also rewrites the file.
    return kept == text || replace_file(path, kept, error);
}

void batch_remove_temporaries(const std::vector<std::string> &targets) {
    std::map<std::string, std::set<std::string>> names_in; // folder: the targets' names there
    for (const std::string &target : targets) {
        names_in[folder_of(target)].insert(name_of(target));
        char real[PATH_MAX];
        if (realpath(target.c_str(), real) != nullptr) // a link's file is written beside its target
            names_in[folder_of(real)].insert(name_of(real));
    }
    for (const auto &[folder, names] : names_in) {
        DIR *listing = opendir(folder.c_str());
        if (listing == nullptr)
            continue;
        while (const dirent *entry = readdir(listing)) {
            std::string name = entry->d_name;
            // The shortest match has 17 characters: the dot, a name of one character and the 15 of
            // the suffix.
            if (name.size() < temp_suffix + 2 || name[0] != '.' ||
                name.compare(name.size() - temp_suffix, sizeof temp_mark - 1, temp_mark) != 0)
                continue;
            // From ".a.wav.velkaro-Ab12Cd", 21 characters long, this takes 21 - 1 - 15 = 5 from
            // the second on: "a.wav". The file goes only if that is one of the targets' names in
            // this folder.
            if (names.count(name.substr(1, name.size() - 1 - temp_suffix)) > 0)
                unlink((folder + "/" + name).c_str());
        }
        closedir(listing);
    }
}
