// Block-reading a file, DOS style: failures show only in io_result.
#pragma once

#include <cstddef>
#include <string>

// io_result codes.
constexpr int io_ok = 0;
constexpr int io_file_not_found = 2;
constexpr int io_access_denied = 5;
constexpr int io_is_directory = 21;
constexpr int io_read_error = 100; // short read

struct FileHandle {
    int fd = -1;
    bool is_stdin = false;
};

struct FileState {
    int last_result = io_ok;
};
extern FileState file_io;

// An empty name gives the standard input. The full path is used.
void file_open_read(FileHandle& file, const std::string& name);
// Reads up to count bytes (looping over short pipe reads, never more than
// count); a short read sets io_result. Returns the bytes read.
std::size_t file_read_block(FileHandle& file, void* buffer, std::size_t count);
void file_close(FileHandle& file);
int io_result(); // last error, 0 for none; reading clears it
