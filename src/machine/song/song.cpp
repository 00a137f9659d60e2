#include "machine/song/song.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "machine/pc/console.h"
#include "machine/pc/file.h"
#include "machine/pc/heap.h"


namespace {

constexpr std::size_t chunk_header_bytes = 8;
constexpr std::size_t chunk_tag_bytes = 4;
constexpr uint16_t header_body_min_bytes = 6; // format, track count, division
constexpr uint8_t no_running_status = 0xFF;

// The loader's working state; it lives only while load_song runs.
struct ChunkReader {
    FileHandle song_file;
    uint8_t chunk_header[chunk_header_bytes] = {};
    std::size_t header_bytes_read = 0;
    uint16_t chunk_length = 0;
    uint8_t* chunk_body = nullptr;
    uint32_t chunk_position = 0;
    bool read_failed = false; // a read failed as such: that is the reason, not the short file
};

// Closes the file on every way out of load_song, also when a heap halt unwinds.
struct SongFileCloser {
    FileHandle& file;
    ~SongFileCloser() { file_close(file); }
};

bool fail(LoadError error) {
    song.load_error = error;
    return false;
}

uint16_t big_endian_16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The count tells a short read; the io_result it leaves is cleared so it
// cannot show up later as an error of another read.
std::size_t read_block(ChunkReader& reader, void* buffer, std::size_t count) {
    std::size_t got = file_read_block(reader.song_file, buffer, count);
    if (io_result() == io_device_error)
        reader.read_failed = true;
    return got;
}

bool tag_matches(const ChunkReader& reader, const char* tag, std::size_t count) {
    return std::memcmp(reader.chunk_header, tag, count) == 0;
}

bool high_half_is_zero(const ChunkReader& reader) {
    return reader.chunk_header[4] == 0 && reader.chunk_header[5] == 0;
}

bool read_chunk_header(ChunkReader& reader, const char* tag) {
    reader.header_bytes_read = read_block(reader, reader.chunk_header, chunk_header_bytes);
    if (reader.header_bytes_read < chunk_header_bytes) {
        reader.chunk_length = 0;
        return false;
    }
    reader.chunk_length = big_endian_16(reader.chunk_header + 6);
    return tag_matches(reader, tag, chunk_tag_bytes) && high_half_is_zero(reader);
}

LoadError song_header_error(const ChunkReader& reader) {
    std::size_t got = reader.header_bytes_read;
    if (got == 0)
        return LoadError::empty_file;
    if (!tag_matches(reader, "MThd", std::min(got, chunk_tag_bytes)))
        return LoadError::not_midi;
    if (got < chunk_header_bytes)
        return LoadError::truncated;
    return LoadError::damaged_header;
}

LoadError track_header_error(const ChunkReader& reader) {
    if (reader.header_bytes_read < chunk_header_bytes)
        return LoadError::truncated;
    if (!tag_matches(reader, "MTrk", chunk_tag_bytes))
        return LoadError::bad_track_chunk;
    return LoadError::too_large;
}

void release_chunk_body(ChunkReader& reader) {
    heap_free(reader.chunk_body, reader.chunk_length);
    reader.chunk_body = nullptr;
}

// False when the file ends inside the body; the short block is released then.
bool read_chunk_body(ChunkReader& reader) {
    reader.chunk_body = static_cast<uint8_t*>(heap_alloc(reader.chunk_length));
    reader.chunk_position = 0;
    if (read_block(reader, reader.chunk_body, reader.chunk_length) == reader.chunk_length)
        return true;
    release_chunk_body(reader);
    return false;
}

TrackState* allocate_tracks(uint16_t count) {
    auto* tracks = static_cast<TrackState*>(heap_alloc(count * sizeof(TrackState)));
    for (uint16_t n = 0; n < count; ++n)
        new (tracks + n) TrackState{};
    return tracks;
}

// A body that ends before its first delta is complete has no event: it
// starts finished, with its position at the end. A delta that wrapped
// negative finishes the track, as it does later in the song.
void prime_track(ChunkReader& reader, TrackState& track) {
    bool complete = false;
    int32_t first_delta =
        read_vlq(track.track_data, track.track_length, reader.chunk_position, complete);
    track.track_delta = complete && first_delta >= 0 ? first_delta : track_finished;
    track.track_position = complete ? reader.chunk_position : track.track_length;
    track.running_status = no_running_status;
}

// The user learns which track and by how much, not only that it failed.
void note_too_large(const ChunkReader& reader, int track_number) {
    if (song.load_error != LoadError::too_large)
        return;
    const uint8_t* length = reader.chunk_header + 4;
    song.too_large_track = static_cast<uint16_t>(track_number);
    song.too_large_length =
        uint32_t{length[0]} << 24 | uint32_t{length[1]} << 16 | uint32_t{length[2]} << 8 | length[3];
}

bool read_track_chunk(ChunkReader& reader, TrackState& track) {
    if (!read_chunk_header(reader, "MTrk"))
        return fail(track_header_error(reader));
    if (!read_chunk_body(reader))
        return fail(LoadError::truncated);
    track.track_length = reader.chunk_length;
    track.track_data = reader.chunk_body;
    reader.chunk_body = nullptr; // the record owns the block now
    prime_track(reader, track);
    return true;
}

bool read_song_chunks(ChunkReader& reader) {
    free_song(); // a song loaded before is released, not leaked
    if (!read_chunk_header(reader, "MThd"))
        return fail(song_header_error(reader));
    if (reader.chunk_length < header_body_min_bytes)
        return fail(LoadError::damaged_header);
    if (!read_chunk_body(reader))
        return fail(LoadError::truncated);
    uint16_t count = big_endian_16(reader.chunk_body + 2);
    uint16_t division = big_endian_16(reader.chunk_body + 4);
    release_chunk_body(reader);
    if (division == 0) // every wait divides by it
        return fail(LoadError::damaged_header);
    song.division = division;
    song.tempo_ms = initial_tempo_ms;
    song.tempo_us = initial_tempo_us;
    // The array first, then the count: a heap halt in between leaves an
    // empty song that free_song skips.
    song.tracks = allocate_tracks(count);
    song.track_count = count;
    for (uint16_t n = 0; n < count; ++n)
        if (!read_track_chunk(reader, song.tracks[n])) {
            note_too_large(reader, n + 1);
            return false;
        }
    return true;
}

LoadError open_error(int result) {
    switch (result) {
    case io_ok:
        return LoadError::none;
    case io_file_not_found:
        return LoadError::not_found;
    case io_is_directory:
        return LoadError::is_directory;
    case io_access_denied:
        return LoadError::permission_denied;
    case io_symlink_loop:
        return LoadError::symlink_loop;
    case io_name_too_long:
        return LoadError::name_too_long;
    default:
        return LoadError::open_failed;
    }
}

void print_track_line(int number, const TrackState& track) {
    console_write_text("Track #");
    console_write_number(number, 3);
    console_write_text(", ");
    console_write_number(track.track_length, 5);
    console_write_text(" bytes ");
    console_write_number(track.track_delta);
    console_write_char('s');
    console_newline();
}

} // namespace

bool load_song(const std::string& file_name) {
    ChunkReader reader;
    song.load_error = LoadError::none;
    io_result(); // a stale result must not fail this open
    file_open_read(reader.song_file, file_name);
    if (LoadError error = open_error(io_result()); error != LoadError::none)
        return fail(error);
    SongFileCloser closer{reader.song_file};
    if (read_song_chunks(reader))
        return true;
    if (reader.read_failed)
        song.load_error = LoadError::read_failed;
    return false;
}

bool load_song_memory(const uint8_t* data, std::size_t size) {
    ChunkReader reader;
    song.load_error = LoadError::none;
    io_result();
    file_open_memory(reader.song_file, data, size);
    SongFileCloser closer{reader.song_file};
    return read_song_chunks(reader);
}

void print_track_list() {
    int shown = std::min<int>(song.track_count, max_shown_tracks);
    for (int n = 1; n <= shown; ++n)
        print_track_line(n, song.tracks[n - 1]);
}

void free_song() {
    if (song.track_count == 0)
        return;
    for (uint16_t n = 0; n < song.track_count; ++n) {
        TrackState& track = song.tracks[n];
        if (track.track_length > 0)
            heap_free(track.track_data, track.track_length);
        track = {};
    }
    heap_free(song.tracks, song.track_count * sizeof(TrackState));
    song.tracks = nullptr;
    song.track_count = 0;
}

const char* load_error_text(LoadError error) {
    switch (error) {
    case LoadError::none:
        return "no error";
    case LoadError::not_found:
        return "not found";
    case LoadError::permission_denied:
        return "permission denied";
    case LoadError::is_directory:
        return "is a directory";
    case LoadError::empty_file:
        return "empty file";
    case LoadError::not_midi:
        return "not a MIDI file";
    case LoadError::damaged_header:
        return "damaged header";
    case LoadError::bad_track_chunk:
        return "bad track chunk";
    case LoadError::truncated:
        return "truncated";
    case LoadError::too_large:
        return "too large";
    case LoadError::symlink_loop:
        return "too many levels of symbolic links";
    case LoadError::name_too_long:
        return "file name too long";
    case LoadError::open_failed:
        return "cannot be opened";
    case LoadError::read_failed:
        return "read error";
    }
    return "unknown error";
}

namespace {

std::string with_thousands(uint64_t value) {
    std::string digits = std::to_string(value), grouped;
    for (std::size_t n = 0; n < digits.size(); ++n) {
        if (n > 0 && (digits.size() - n) % 3 == 0)
            grouped += ',';
        grouped += digits[n];
    }
    return grouped;
}

} // namespace

std::string load_error_reason() {
    std::string text = load_error_text(song.load_error);
    bool has_cause = song.load_error == LoadError::open_failed || song.load_error == LoadError::read_failed;
    if (has_cause && file_io.last_errno != 0)
        text += std::string(" (") + std::strerror(file_io.last_errno) + ")";
    if (song.load_error == LoadError::too_large && song.too_large_track != 0)
        text += " (track " + std::to_string(song.too_large_track) + " has " + with_thousands(song.too_large_length) +
                " bytes; a track holds at most " + with_thousands(max_track_bytes) + ")";
    return text;
}

uint32_t read_vlq_bits(const uint8_t* block, uint32_t length, uint32_t& position, bool& complete,
                       VlqOverflow overflow) {
    uint32_t value = 0; // unsigned: bits shifted out of the 32 are simply lost
    complete = false;
    while (position < length) {
        uint8_t byte = block[position++];
        bool full = overflow == VlqOverflow::saturate && value > (UINT32_MAX >> 7);
        value = full ? UINT32_MAX : (value << 7) | (byte & 0x7F);
        if (byte < 0x80) {
            complete = true;
            break;
        }
    }
    return value;
}

int32_t read_vlq(const uint8_t* block, uint32_t length, uint32_t& position, bool& complete) {
    return static_cast<int32_t>(read_vlq_bits(block, length, position, complete, VlqOverflow::wrap));
}
