/*
 * Keeps the list of files being written and the way each one ends. Opening either takes a stream
 * as it is or makes a temporary file beside the target; writes go through one loop that records
 * the first failure in the file's entry. Closing works in two passes, first ending every
 * descriptor and then renaming or removing the temporary files, so a failure found in the first
 * pass keeps all targets untouched. Handles are indexes into the shared list and hold until that
 * close empties it.
 */
#include "frontends/posix/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

OutputFileState output_file;

namespace {

// Null for a handle out of range or a file already closed. The pointer goes into the vector, so it
// must not be kept across an add, which may move the entries.
OutputFile* file_at(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= output_file.files.size())
        return nullptr;
    OutputFile& file = output_file.files[static_cast<std::size_t>(handle)];
    return file.open ? &file : nullptr;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// A symbolic link is followed, so the file it names is replaced and the link stays.
std::string resolved(const std::string& target) {
    // realpath fails for a target that does not exist yet; the name is then used as given.
    char real[PATH_MAX];
    return realpath(target.c_str(), real) != nullptr ? std::string(real) : target;
}

// "out/a.wav" gives "out/.a.wav.velkaro-XXXXXX". Staying in the target's folder keeps both names
// on one file system, which rename needs.
std::string temp_pattern(const std::string& target) {
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".velkaro-XXXXXX"; // the batch knows its own by the mark
}

// The mode a file made by open(0666) would have, or the old file's.
mode_t file_mode(const struct stat* old) {
    if (old != nullptr)
        return old->st_mode & 07777;
    // umask can only be read by setting it, so the old mask is put back at once. A mask of 022
    // gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A slot is free when its first byte is zero. With no free slot, or a path too long for one, the
// file is still written and -1 marks it as unlisted.
int remember_temp_name(const std::string& path) {
    for (int slot = 0; slot < output_file_temp_slots; ++slot) {
        char* name = output_file.temp_names[slot];
        if (name[0] == '\0' && path.size() < PATH_MAX) {
            std::memcpy(name, path.c_str(), path.size() + 1);
            return slot;
        }
    }
    return -1;
}

// Called after the rename or unlink, so the name stays listed for as long as the temporary file
// may exist.
void forget_temp_name(OutputFile& file) {
    if (file.temp_slot >= 0)
        output_file.temp_names[file.temp_slot][0] = '\0';
    file.temp_slot = -1;
}

int add(const OutputFile& file) {
    output_file.files.push_back(file);
    return static_cast<int>(output_file.files.size() - 1);
}

// A write may take only part of the data, so the loop goes on from where it stopped. The offset
// counts only for pwrite, which leaves the descriptor's own position alone.
bool write_all(OutputFile& file, const char* data, std::size_t size, bool at, uint64_t offset) {
    while (size > 0) {
        ssize_t done = at ? pwrite(file.fd, data, size, static_cast<off_t>(offset))
                          : write(file.fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as a failure too, or the loop could spin for ever.
        if (done <= 0) {
            // The handle is worked out from the entry's place in the vector, so file must be an
            // element of that list and not a copy.
            output_file_fail(static_cast<int>(&file - output_file.files.data()),
                             done < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool write_checked(int handle, const void* data, std::size_t size, bool at, uint64_t offset) {
    OutputFile* file = file_at(handle);
    if (file == nullptr || !file->failure.empty())
        return false;
    return write_all(*file, static_cast<const char*>(data), size, at, offset);
}

// Closes the descriptor; kept files are synced first so a rename never
// puts an incomplete file in place.
void finish(OutputFile& file, bool keep) {
    // A stream has nothing to rename, so it is over here. A temporary file stays open in the list,
    // with its descriptor gone, until its caller has renamed or removed it.
    if (file.temp_path.empty()) {
        if (file.owns_fd && close(file.fd) != 0 && keep && file.failure.empty())
            file.failure = std::strerror(errno);
        file.fd = -1;
        file.open = false;
        return;
    }
    if (keep && fsync(file.fd) != 0)
        file.failure = std::strerror(errno);
    if (close(file.fd) != 0 && keep && file.failure.empty())
        file.failure = std::strerror(errno);
    file.fd = -1;
}

// A missing folder is named: the system's "No such file or directory"
// does not say which part is missing.
std::string open_failure(const std::string& target, int error_number) {
    std::string line = "cannot write " + quoted(target) + ": " + std::strerror(error_number);
    std::size_t slash = target.rfind('/');
    struct stat folder {};
    // The folder is looked up only when the target names one; a slash at position 0 is the root
    // and needs no check.
    if (error_number == ENOENT && slash != std::string::npos && slash > 0 &&
        stat(target.substr(0, slash).c_str(), &folder) != 0)
        line += " (the folder " + quoted(target.substr(0, slash)) + " does not exist)";
    return line;
}

// A FIFO or a character device takes the data as it comes, as other tools
// write to them; a terminal would show the bytes and a block device would
// be overwritten, so those stay refused.
int open_stream(const std::string& target, std::string& error) {
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC); // a signal ends the wait for a reader
    if (fd < 0) {
        error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
        return output_file_none;
    }
    if (isatty(fd)) {
        close(fd);
        error = target + ": a terminal; it is not written (a render to standard output is --render -)";
        return output_file_none;
    }
    // temp_path stays empty, and that is what marks the entry as a stream everywhere else.
    OutputFile file;
    file.target = target;
    file.fd = fd;
    file.owns_fd = true;
    file.open = true;
    return add(file);
}

} // namespace

int output_file_open(const std::string& target, std::string& error) {
    struct stat old {};
    // stat follows links, so a link to a directory or a device is judged by what it points to.
    bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        error = target + ": is a directory";
        return output_file_none;
    }
    if (exists && (S_ISFIFO(old.st_mode) || S_ISCHR(old.st_mode)))
        return open_stream(target, error);
    if (exists && !S_ISREG(old.st_mode)) {
        error = target + ": not a regular file, a FIFO or a character device (a block device or a "
                         "socket); it is not written";
        return output_file_none;
    }
    OutputFile file;
    file.target = resolved(target);
    std::string pattern = temp_pattern(file.target);
    // mkostemp replaces the X's inside pattern itself, so from here on pattern holds the real
    // temporary name.
    file.fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (file.fd < 0) {
        error = open_failure(target, errno);
        return output_file_none;
    }
    // mkostemp makes the file with mode 0600, which the rename would otherwise carry over to the
    // target.
    fchmod(file.fd, file_mode(exists ? &old : nullptr));
    file.temp_path = pattern;
    file.temp_slot = remember_temp_name(pattern);
    file.open = true;
    return add(file);
}

// owns_fd stays false, so closing the list leaves the descriptor open for the rest of the program.
int output_file_open_stdout() {
    OutputFile file;
    file.target = "-";
    file.fd = STDOUT_FILENO;
    file.open = true;
    return add(file);
}

bool output_file_is_stream(int handle) {
    OutputFile* file = file_at(handle);
    return file != nullptr && file->temp_path.empty();
}

int output_file_fd(int handle) {
    OutputFile* file = file_at(handle);
    return file != nullptr ? file->fd : -1;
}

bool output_file_write(int handle, const void* data, std::size_t size) {
    return write_checked(handle, data, size, false, 0);
}

bool output_file_write_at(int handle, uint64_t offset, const void* data, std::size_t size) {
    return write_checked(handle, data, size, true, offset);
}

void output_file_fail(int handle, const std::string& why) {
    OutputFile* file = file_at(handle);
    // An empty failure means none, so an empty reason is replaced by a text.
    if (file != nullptr && file->failure.empty())
        file->failure = why.empty() ? "write failed" : why;
}

bool output_file_failed(int handle) {
    OutputFile* file = file_at(handle);
    // A handle that names no open file counts as failed.
    return file == nullptr || !file->failure.empty();
}

// The entry stays in the list, closed, so the other handles keep their numbers and the final close
// passes over it.
void output_file_discard(int handle) {
    OutputFile* file = file_at(handle);
    if (file == nullptr)
        return;
    finish(*file, false);
    if (!file->temp_path.empty())
        unlink(file->temp_path.c_str());
    forget_temp_name(*file);
    file->open = false;
}

// Works from the fixed name slots alone and leaves the file list as it is. Emptying each slot
// makes a second call do nothing.
void output_file_remove_temporaries_now() {
    for (char* name : output_file.temp_names)
        if (name[0] != '\0') {
            unlink(name);
            name[0] = '\0';
        }
}

std::string output_file_close_all(bool keep) {
    std::string error;
    for (OutputFile& file : output_file.files)
        if (file.open) {
            // Once one file has failed the rest are closed without a sync, as none of them will be
            // kept.
            finish(file, keep && error.empty());
            if (!file.failure.empty() && error.empty())
                error = "writing " + quoted(file.target) + " failed: " + file.failure;
        }
    for (OutputFile& file : output_file.files) {
        if (!file.open || file.temp_path.empty()) {
            file.open = false;
            continue;
        }
        // A rename that fails stops the later ones: if the second of three fails, the first is
        // already in place and the other two temporary files are removed.
        bool renamed = keep && error.empty() && rename(file.temp_path.c_str(), file.target.c_str()) == 0;
        if (keep && error.empty() && !renamed)
            error = "cannot put " + quoted(file.target) + " in place: " + std::strerror(errno);
        if (!renamed)
            unlink(file.temp_path.c_str());
        forget_temp_name(file);
        file.open = false;
    }
    // All handles end here; the next file opened gets 0 again.
    output_file.files.clear();
    return error;
}
