/*
 * Splits a list into paths block by block and appends them to the caller's vector. The vector is
 * not cleared first, and when a read fails midway the paths found so far stay in it, so the result
 * must be checked before the paths are used.
 */
#include "app/file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads fd to its end; the last line needs no newline.
bool read_lines(int fd, std::vector<std::string> &files, int &error_number) {
    char block[65536];
    std::string line;
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_number = errno;
            return false;
        }
        if (got == 0)
            break;
        const char *at = block, *end = block + got;
        while (at < end) {
            const char *newline = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char *stop = newline != nullptr ? newline : end;
            // line outlives the block, so a path cut by a block's end is completed from the next
            // one.
            line.append(at, stop);
            if (newline == nullptr)
                break;
            if (!line.empty())
                files.push_back(std::move(line));
            // A moved-from string has no certain content, so it is emptied before the next path.
            line.clear();
            at = newline + 1;
        }
    }
    if (!line.empty())
        files.push_back(std::move(line));
    return true;
}

} // namespace

bool file_list_read(const std::string &list, std::vector<std::string> &files, std::string &error) {
    bool from_stdin = list == "-";
    int fd = from_stdin ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
    int error_number = 0;
    bool read_whole = fd >= 0 && read_lines(fd, files, error_number);
    // read_lines did not run in this case, so errno is still what open set.
    if (fd < 0)
        error_number = errno;
    if (fd >= 0 && !from_stdin)
        close(fd);
    if (!read_whole)
        error = (from_stdin ? std::string("--files-from -") : list) + ": the list cannot be read (" +
                std::strerror(error_number) + ")";
    return read_whole;
}
