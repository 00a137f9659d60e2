// The song file for the machine's host: one file open at a time, read with
// read(2), so a pipe or a FIFO works as well as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Host;

// The host's song_open, song_read and song_close (machine/host.h).
int song_file_open(const std::string& name, int& error_number);
std::size_t song_file_read(void* buffer, std::size_t count, int& io_code, int& error_number);
void song_file_close();
// Sets those three entries of a host table.
void song_file_serve(Host& host);
// keep: every open from now on keeps the bytes it reads, so that a song
// loaded once can be played again from memory (standard input too).
void song_file_keep_bytes(bool keep);
// The bytes the last open has read so far; they are the caller's then.
std::vector<uint8_t> song_file_take_bytes();
