#include "machine/song/chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "machine/pc/heap.h"

namespace song_chunks {
namespace {

constexpr std::size_t first_body_block = 64 * 1024; // a longer body grows from here as it arrives
constexpr std::size_t skip_block = 16 * 1024;

uint32_t little_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
}

// The count tells a short read; the io_result it leaves is cleared so it
// cannot show up later as an error of another read.
std::size_t read_file_block(ChunkReader& reader, void* buffer, std::size_t count) {
    std::size_t got = file_read_block(reader.song_file, buffer, count);
    if (io_result() == io_device_error)
        reader.read_failed = true;
    reader.offset += got;
    return got;
}

// Where General MIDI's reads stop: the song's size limit, or before it the
// end of the RIFF chunk that holds the song.
uint64_t read_end(const ChunkReader& reader) {
    return general_midi(reader) ? std::min(max_song_bytes, reader.data_end) : UINT64_MAX;
}

uint64_t bytes_allowed(const ChunkReader& reader) {
    uint64_t end = read_end(reader);
    return end > reader.offset ? end - reader.offset : 0;
}

// A read stopped by the size limit is short, and so fails as truncated;
// one byte more in the file tells that the file is too large instead.
void check_past_size_limit(ChunkReader& reader) {
    uint8_t byte = 0;
    if (reader.offset == max_song_bytes && reader.data_end > max_song_bytes &&
        read_file_block(reader, &byte, 1) == 1)
        reader.over_size_limit = true;
}

std::size_t read_block(ChunkReader& reader, void* buffer, std::size_t count) {
    std::size_t allowed = static_cast<std::size_t>(std::min<uint64_t>(count, bytes_allowed(reader)));
    std::size_t got = read_file_block(reader, buffer, allowed);
    if (allowed < count && got == allowed)
        check_past_size_limit(reader);
    return got;
}

// Reads and drops count bytes, a block at a time; false when the file (or
// the limit) ends first.
bool skip_bytes(ChunkReader& reader, uint64_t count) {
    uint8_t scratch[skip_block];
    while (count > 0) {
        std::size_t part = static_cast<std::size_t>(std::min<uint64_t>(count, skip_block));
        if (read_block(reader, scratch, part) < part)
            return false;
        count -= part;
    }
    return true;
}

bool high_half_is_zero(const ChunkReader& reader) {
    return reader.chunk_header[4] == 0 && reader.chunk_header[5] == 0;
}

// The block grows to capacity; the bytes read so far move with it. The
// old block stays the reader's until the new one is there, so a heap halt
// in between leaks nothing.
void grow_chunk_body(ChunkReader& reader, std::size_t capacity) {
    auto* grown = static_cast<uint8_t*>(heap_alloc(capacity));
    if (reader.body_filled > 0)
        std::memcpy(grown, reader.chunk_body, reader.body_filled);
    release_chunk_body(reader);
    reader.chunk_body = grown;
    reader.chunk_capacity = capacity;
}

// General MIDI's body of any length, taken as it arrives in a block that
// at most doubles, so a length the file does not have costs no more than
// the bytes it does. The limit (or the RIFF chunk's end) caps the block:
// the bytes up to it are held, as the file may end there.
bool read_long_body(ChunkReader& reader) {
    const auto most = static_cast<std::size_t>(std::min<uint64_t>(reader.chunk_length, bytes_allowed(reader)));
    while (reader.body_filled < most) {
        grow_chunk_body(reader, std::min(std::max(first_body_block, 2 * reader.chunk_capacity), most));
        std::size_t wanted = reader.chunk_capacity - reader.body_filled;
        std::size_t got = read_block(reader, reader.chunk_body + reader.body_filled, wanted);
        reader.body_filled += got;
        if (got < wanted)
            return false;
    }
    if (most == reader.chunk_length)
        return true;
    check_past_size_limit(reader); // the body goes on past the limit: is the file there?
    return false;
}

} // namespace

ChunkReader::~ChunkReader() {
    release_chunk_body(*this);
}

bool general_midi(const ChunkReader& reader) {
    return reader.rule == LoaderRule::general_midi;
}

uint16_t big_endian_16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t big_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool tag_matches(const ChunkReader& reader, const char* tag, std::size_t count) {
    return std::memcmp(reader.chunk_header, tag, count) == 0;
}

bool length_fits(const ChunkReader& reader) {
    return general_midi(reader) || high_half_is_zero(reader);
}

bool read_any_chunk_header(ChunkReader& reader) {
    reader.header_bytes_read = read_block(reader, reader.chunk_header, chunk_header_bytes);
    if (reader.header_bytes_read < chunk_header_bytes) {
        reader.chunk_length = 0;
        return false;
    }
    reader.chunk_length = general_midi(reader) ? big_endian_32(reader.chunk_header + 4)
                                               : big_endian_16(reader.chunk_header + 6);
    return true;
}

LoadError song_header_error(const ChunkReader& reader) {
    std::size_t got = reader.header_bytes_read;
    if (got == 0) // inside a RIFF "data" chunk that is not empty, the file ended
        return reader.in_riff ? LoadError::truncated : LoadError::empty_file;
    bool riff_start = general_midi(reader) && !reader.in_riff && got < chunk_header_bytes &&
                      tag_matches(reader, "RIFF", std::min(got, chunk_tag_bytes));
    if (riff_start) // a RIFF file cut inside its first header
        return LoadError::truncated;
    if (!tag_matches(reader, "MThd", std::min(got, chunk_tag_bytes)))
        return LoadError::not_midi;
    if (got < chunk_header_bytes)
        return LoadError::truncated;
    return LoadError::damaged_header;
}

// General MIDI passes over chunks of other types before a track, as
// players do (XF's "XFIH", "XFKM").
LoadError read_track_header(ChunkReader& reader) {
    while (read_any_chunk_header(reader)) {
        if (tag_matches(reader, "MTrk", chunk_tag_bytes))
            return length_fits(reader) ? LoadError::none : LoadError::too_large;
        if (!general_midi(reader))
            return LoadError::bad_track_chunk;
        if (!skip_bytes(reader, reader.chunk_length)) {
            reader.ended_in_other_chunk = true;
            return LoadError::truncated;
        }
    }
    return LoadError::truncated;
}

// A RIFF MIDI file ("RIFF", size, "RMID") holds the song in its "data"
// chunk; the chunks before it are passed over (each padded to an even
// size), those behind it never read.
LoadError find_riff_song(ChunkReader& reader) {
    uint8_t form[chunk_tag_bytes] = {};
    if (read_block(reader, form, chunk_tag_bytes) < chunk_tag_bytes)
        return LoadError::truncated;
    if (std::memcmp(form, "RMID", chunk_tag_bytes) != 0)
        return LoadError::riff_not_rmid;
    for (;;) {
        std::size_t got = read_block(reader, reader.chunk_header, chunk_header_bytes);
        if (got == 0)
            return LoadError::riff_no_data;
        if (got < chunk_header_bytes)
            return LoadError::truncated;
        uint32_t size = little_endian_32(reader.chunk_header + chunk_tag_bytes);
        if (tag_matches(reader, "data", chunk_tag_bytes)) {
            if (size == 0)
                return LoadError::riff_no_data;
            reader.data_end = reader.offset + size;
            reader.in_riff = true;
            return LoadError::none;
        }
        if (!skip_bytes(reader, uint64_t{size} + (size & 1)))
            return LoadError::truncated;
    }
}

bool read_chunk_body(ChunkReader& reader) {
    reader.chunk_position = 0;
    reader.body_filled = 0;
    if (general_midi(reader))
        return read_long_body(reader);
    reader.chunk_body = static_cast<uint8_t*>(heap_alloc(reader.chunk_length));
    reader.chunk_capacity = reader.chunk_length;
    reader.body_filled = read_block(reader, reader.chunk_body, reader.chunk_length);
    return reader.body_filled == reader.chunk_length;
}

void release_chunk_body(ChunkReader& reader) {
    heap_free(reader.chunk_body, reader.chunk_capacity);
    reader.chunk_body = nullptr;
    reader.chunk_capacity = 0;
}

void fit_chunk_body(ChunkReader& reader) {
    if (reader.body_filled == reader.chunk_capacity)
        return;
    if (reader.body_filled == 0) {
        release_chunk_body(reader);
        return;
    }
    auto* fitted = static_cast<uint8_t*>(heap_alloc(reader.body_filled));
    std::memcpy(fitted, reader.chunk_body, reader.body_filled);
    release_chunk_body(reader);
    reader.chunk_body = fitted;
    reader.chunk_capacity = reader.body_filled;
}

} // namespace song_chunks
