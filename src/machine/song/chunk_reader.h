// The loader's reading of the song file: chunk headers and bodies, and
// under General MIDI the song's size limit, chunks of other types and the
// RIFF wrapper. The track records and the song are song.cpp's; this module
// only reads, and never sets the song's load error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/pc/file.h"
#include "machine/song/song.h"

namespace song_chunks {

constexpr std::size_t chunk_header_bytes = 8;
constexpr std::size_t chunk_tag_bytes = 4;
constexpr uint64_t no_data_end = UINT64_MAX;

// The loader's working state; it lives only while a load runs.
struct ChunkReader {
    LoaderRule rule = LoaderRule::as_written;
    FileHandle song_file;
    uint8_t chunk_header[chunk_header_bytes] = {};
    std::size_t header_bytes_read = 0;
    uint32_t chunk_length = 0;
    uint8_t* chunk_body = nullptr;
    std::size_t chunk_capacity = 0; // bytes of the chunk_body block
    std::size_t body_filled = 0;    // bytes of the body the file held (short when it ended inside)
    uint32_t chunk_position = 0;
    bool read_failed = false; // a read failed as such: that is the reason, not the short file
    // General MIDI: the bytes read from the file, where a RIFF "data" chunk
    // ends (the song inside reads no further), whether the song went on
    // past max_song_bytes, and whether the file ended inside a chunk of
    // another type that was being passed over.
    uint64_t offset = 0;
    uint64_t data_end = no_data_end;
    bool in_riff = false;
    bool over_size_limit = false;
    bool ended_in_other_chunk = false;

    ChunkReader() = default;
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;
    ~ChunkReader(); // a block still held (a heap halt, a break while reading) goes back
};

bool general_midi(const ChunkReader& reader);
uint16_t big_endian_16(const uint8_t* bytes);
uint32_t big_endian_32(const uint8_t* bytes);
bool tag_matches(const ChunkReader& reader, const char* tag, std::size_t count);
// As written a chunk's length is read as 16 bits and a high half refuses
// it; General MIDI takes all 32.
bool length_fits(const ChunkReader& reader);

// The next chunk's header, any tag; false when the file (or the limit)
// ends inside it.
bool read_any_chunk_header(ChunkReader& reader);
// Why the song's first chunk header failed.
LoadError song_header_error(const ChunkReader& reader);
// The next track chunk's header, chunks of other types passed over first
// under General MIDI.
LoadError read_track_header(ChunkReader& reader);
// A RIFF MIDI file's song: leaves the reader at the "data" chunk's body.
LoadError find_riff_song(ChunkReader& reader);

// The body of the chunk just read into chunk_body; false when the file
// ends inside it, with the bytes it held kept there (body_filled of them).
bool read_chunk_body(ChunkReader& reader);
void release_chunk_body(ChunkReader& reader);
// The body's block cut to the bytes the file held, so that its size is
// body_filled (none when that is 0).
void fit_chunk_body(ChunkReader& reader);

} // namespace song_chunks
