// Block-reading the song file, DOS style: failures show only in io_result.
// The bytes come from the host, or from a block in memory.
#pragma once

#include <cstddef>
#include <string>

// io_result codes.
constexpr int io_ok = 0;
constexpr int io_file_not_found = 2;
constexpr int io_access_denied = 5;
constexpr int io_is_directory = 21;
constexpr int io_read_error = 100; // short read
// Beyond the DOS codes: causes a Linux open has that DOS had not.
constexpr int io_symlink_loop = 101;
constexpr int io_name_too_long = 102;
constexpr int io_open_failed = 103;  // any other cause: the errno is kept
constexpr int io_device_error = 104; // the read itself failed (not an early end): the errno is kept
// Between host and machine only: a signal came; the machine acts on it, then asks again.
constexpr int io_interrupted = 105;

struct FileHandle {
    bool from_host = false;
    // A block in memory read as a file (the fuzzers load songs this way).
    const unsigned char* memory = nullptr;
    std::size_t memory_size = 0;
    std::size_t memory_position = 0;
};

struct FileState {
    int last_result = io_ok;
    int last_errno = 0; // of the last failed open or read, for io_open_failed and io_device_error
};
extern FileState& file_io; // a member of the machine

// An empty name gives the standard input.
void file_open_read(FileHandle& file, const std::string& name);
// The bytes stay the caller's and must outlive the handle.
void file_open_memory(FileHandle& file, const void* data, std::size_t size);
// Reads up to count bytes (looping over short pipe reads, never more than
// count); a short read sets io_result. Returns the bytes read.
std::size_t file_read_block(FileHandle& file, void* buffer, std::size_t count);
void file_close(FileHandle& file);
int io_result(); // last error, 0 for none; reading clears it
