// The song file for the machine's host: one file open at a time, read with
// read(2), so a pipe or a FIFO works as well as a file.
#pragma once

#include <cstddef>
#include <string>

struct Host;

// The host's song_open, song_read and song_close (machine/host.h).
int song_file_open(const std::string& name, int& error_number);
std::size_t song_file_read(void* buffer, std::size_t count, int& io_code, int& error_number);
void song_file_close();
// Sets those three entries of a host table.
void song_file_serve(Host& host);
