// Files the program writes (render, capture, port log). A regular file is
// written under a temporary name beside its target and renamed into place
// only when the program ends well, so an old file of that name survives
// every failure and signal. Standard output, a FIFO and a character device
// (/dev/null) are written straight through as the data comes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OutputFile {
    std::string target;    // the name it gets once complete
    std::string temp_path; // where it is written until then; empty: written straight through
    int fd = -1;
    bool owns_fd = false;  // a FIFO or a device opened here (standard output is not closed)
    bool open = false;     // not yet kept or removed
    std::string failure;   // the first write failure; empty: none
    int temp_slot = -1;    // its name's place in OutputFileState::temp_names; -1: none
};

constexpr int output_file_temp_slots = 16;

// Files are named by their index, so a module may reset its own state freely.
struct OutputFileState {
    std::vector<OutputFile> files;
    // Each temporary file's name again, in fixed storage, so that it can be
    // removed with nothing allocated where memory has run out.
    char temp_names[output_file_temp_slots][PATH_MAX] = {};
};
extern OutputFileState output_file;

constexpr int output_file_none = -1;

// A handle, or output_file_none with a one-line error. Refuses a target that
// is a directory, a terminal, a block device or a socket. A FIFO's open
// waits for its reader.
int output_file_open(const std::string& target, std::string& error);
int output_file_open_stdout();
int output_file_fd(int handle);
// True for standard output, a FIFO or a device: written in order, no seeking back.
bool output_file_is_stream(int handle);
// False once the file has failed; the first failure is kept.
bool output_file_write(int handle, const void* data, std::size_t size);
bool output_file_write_at(int handle, uint64_t offset, const void* data, std::size_t size);
void output_file_fail(int handle, const std::string& why);
bool output_file_failed(int handle);
// Removes its temporary file now (the file could not be started).
void output_file_discard(int handle);
// Where memory has run out: every temporary file removed, nothing allocated
// (unlink only, as in a signal handler); the old targets stay as they were.
void output_file_remove_temporaries_now();
// keep and no file failed: every file is renamed into place; otherwise every
// temporary file is removed. Returns a one-line error, empty when none.
std::string output_file_close_all(bool keep);
