/*
 * Backs the host's three song calls with one descriptor and one byte buffer, both in file-local
 * state. Opening drops what was open and collected before, reads append to the buffer while
 * keeping is on, and closing leaves the buffer alone, so the bytes can be taken after the loader
 * is done.
 */
#include "frontends/posix/song_file.h"

#include <cerrno>
#include <cstdint>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/host.h"
#include "machine/pc/file.h"

namespace {

struct SongFileState {
    int fd = -1;
    bool is_stdin = false;
};
SongFileState song_file;

// Outlives the close: the song's loader closes the file before the host
// hears that it has loaded.
struct SongBytesState {
    bool keep = false;
    std::vector<uint8_t> bytes;
};
SongBytesState song_bytes;

int result_of_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return io_file_not_found;
    case EISDIR:
        return io_is_directory;
    case EACCES:
    case EPERM:
        return io_access_denied;
    case ELOOP:
        return io_symlink_loop;
    case ENAMETOOLONG:
        return io_name_too_long;
    case EINTR:
        return io_interrupted;
    default:
        return io_open_failed;
    }
}

} // namespace

int song_file_open(const std::string &name, int &error_number) {
    // Closing first keeps the rule of one descriptor at a time, and the clear makes the kept bytes
    // belong to this open alone, even when it fails below.
    song_file_close();
    song_bytes.bytes.clear();
    if (name.empty()) {
        song_file.fd = STDIN_FILENO;
        song_file.is_stdin = true;
        return io_ok;
    }
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return result_of_errno(errno);
    }
    // A directory opens read-only without an error and only the read would fail, so it is caught
    // here; error_number stays untouched on this path.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        return io_is_directory;
    }
    song_file.fd = fd;
    return io_ok;
}

std::size_t song_file_read(void *buffer, std::size_t count, int &io_code, int &error_number) {
    ssize_t got = read(song_file.fd, buffer, count);
    // Zero is the end of the input; a pipe may give less than asked, so got bytes are kept, not
    // count.
    if (got >= 0) {
        if (song_bytes.keep) {
            const auto *bytes = static_cast<const uint8_t *>(buffer);
            song_bytes.bytes.insert(song_bytes.bytes.end(), bytes, bytes + got);
        }
        return static_cast<std::size_t>(got);
    }
    error_number = errno;
    io_code = errno == EINTR ? io_interrupted : io_device_error;
    return 0;
}

void song_file_close() {
    if (song_file.fd >= 0 && !song_file.is_stdin)
        close(song_file.fd);
    song_file = {};
}

void song_file_serve(Host &host) {
    host.song_open = song_file_open;
    host.song_read = song_file_read;
    host.song_close = song_file_close;
}

void song_file_keep_bytes(bool keep) {
    song_bytes.keep = keep;
    song_bytes.bytes.clear();
}

std::vector<uint8_t> song_file_take_bytes() {
    std::vector<uint8_t> bytes;
    // The swap hands the storage over without a copy and leaves the buffer empty, so a second call
    // returns nothing.
    bytes.swap(song_bytes.bytes);
    return bytes;
}
