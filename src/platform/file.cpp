/*
 * Reads a named file, standard input or a block of memory through one FileHandle. Opening and
 * reading report errors only by leaving a code in file_io, which io_result hands over and clears.
 * Ask io_result after opening and before reading, because a read on a handle that failed to open
 * puts io_read_error in place of the cause.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"

FileState file_io;

namespace {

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
    default:
        return io_open_failed;
    }
}

} // namespace

void file_open_read(FileHandle& file, const std::string& name) {
    file = {};
    if (name.empty()) {
        file.fd = STDIN_FILENO;
        file.is_stdin = true;
        return;
    }
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // a FIFO blocks the open until a writer comes: Ctrl-C and SIGTERM end it
    while (fd < 0 && errno == EINTR) {
        signals_poll();
        fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        file_io.last_errno = errno;
        file_io.last_result = result_of_errno(errno);
        return;
    }
    // Opening a directory for reading succeeds on Linux, so it is caught here instead of at the
    // first read.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        file_io.last_result = io_is_directory;
        return;
    }
    file.fd = fd;
}

void file_open_memory(FileHandle& file, const void* data, std::size_t size) {
    file = {};
    file.memory = static_cast<const unsigned char*>(data);
    // The block is not copied, so it must stay valid while the handle is in use. Null data gives
    // an empty source, whatever the size.
    file.memory_size = data != nullptr ? size : 0;
}

namespace {

std::size_t read_memory(FileHandle& file, unsigned char* bytes, std::size_t count) {
    // The position advances by at most what is left, so the subtraction can't wrap: with 7 of 10
    // bytes read, asking for 5 gives 3.
    std::size_t done = std::min(count, file.memory_size - file.memory_position);
    if (done > 0)
        std::memcpy(bytes, file.memory + file.memory_position, done);
    file.memory_position += done;
    return done;
}

} // namespace

std::size_t file_read_block(FileHandle& file, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = file.memory != nullptr ? read_memory(file, bytes, count) : 0;
    while (done < count && file.fd >= 0) {
        ssize_t got = read(file.fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            signals_poll(); // a pipe that sends nothing still ends on Ctrl-C and SIGTERM
            continue;
        }
        if (got < 0) {
            file_io.last_errno = errno;
            file_io.last_result = io_device_error;
            // Returning here keeps io_device_error from being replaced by the short-read code
            // below.
            return done;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done < count)
        file_io.last_result = io_read_error;
    return done;
}

void file_close(FileHandle& file) {
    if (file.fd >= 0 && !file.is_stdin)
        close(file.fd);
    // With fd back at -1 a second close does nothing; standard input itself stays open.
    file = {};
}

int io_result() {
    int result = file_io.last_result;
    file_io.last_result = io_ok;
    return result;
}
