#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileState file_io;

namespace {

int result_of_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return io_file_not_found;
    case EISDIR:
        return io_is_directory;
    default:
        return io_access_denied;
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
    if (fd < 0) {
        file_io.last_result = result_of_errno(errno);
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        file_io.last_result = io_is_directory;
        return;
    }
    file.fd = fd;
}

std::size_t file_read_block(FileHandle& file, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count && file.fd >= 0) {
        ssize_t got = read(file.fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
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
    file = {};
}

int io_result() {
    int result = file_io.last_result;
    file_io.last_result = io_ok;
    return result;
}
