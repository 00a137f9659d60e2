/*
 * Reads a song through one handle, from either the host or a caller's memory block. Opening
 * empties the handle and fills in one source, and file_read_block follows whichever is set.
 * Failures stay in the shared file_io until io_result collects them. A later success does not
 * erase an earlier failure.
 */
#include "machine/pc/file.h"

#include <algorithm>
#include <cstring>

#include "machine/host.h"
#include "machine/pc/breaks.h"

void file_open_read(FileHandle &file, const std::string &name) {
    file = {};
    if (host->song_open == nullptr) {
        file_io.last_result = io_file_not_found;
        return;
    }
    int error_number = 0;
    int result;
    // a FIFO blocks the open until a writer comes: Ctrl-C and SIGTERM end it
    while ((result = host->song_open(name, error_number)) == io_interrupted)
        breaks_poll();
    if (result != io_ok) {
        file_io.last_errno = error_number;
        file_io.last_result = result;
        return;
    }
    file.from_host = true;
}

void file_open_memory(FileHandle &file, const void *data, std::size_t size) {
    file = {};
    file.memory = static_cast<const unsigned char *>(data);
    // A null block counts as empty, so reading it is a short read.
    file.memory_size = data != nullptr ? size : 0;
}

namespace {

std::size_t read_memory(FileHandle &file, unsigned char *bytes, std::size_t count) {
    // The position never passes the size, so the subtraction cannot wrap: with 10 bytes left, a
    // request for 16 gives 10.
    std::size_t done = std::min(count, file.memory_size - file.memory_position);
    if (done > 0)
        std::memcpy(bytes, file.memory + file.memory_position, done);
    file.memory_position += done;
    return done;
}

} // namespace

std::size_t file_read_block(FileHandle &file, void *buffer, std::size_t count) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t done = file.memory != nullptr ? read_memory(file, bytes, count) : 0;
    while (done < count && file.from_host) {
        int code = io_ok, error_number = 0;
        std::size_t got = host->song_read(bytes + done, count - done, code, error_number);
        done += std::min(got, count - done);
        if (code == io_interrupted) {
            breaks_poll(); // a pipe that sends nothing still ends on Ctrl-C and SIGTERM
            continue;
        }
        if (code != io_ok) {
            file_io.last_errno = error_number;
            file_io.last_result = io_device_error;
            // Returns before the short-read line below, which would replace io_device_error with
            // io_read_error.
            return done;
        }
        // No bytes and no error means the input has ended.
        if (got == 0)
            break;
    }
    if (done < count)
        file_io.last_result = io_read_error;
    return done;
}

void file_close(FileHandle &file) {
    // Only a successful host open sets from_host, so a failed one closes nothing.
    if (file.from_host && host->song_close != nullptr)
        host->song_close();
    file = {};
}

int io_result() {
    int result = file_io.last_result;
    file_io.last_result = io_ok;
    return result;
}
