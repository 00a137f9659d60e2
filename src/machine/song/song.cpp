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

constexpr std::size_t first_body_block = 64 * 1024; // a longer body grows from here as it arrives
constexpr std::size_t skip_block = 16 * 1024;
constexpr uint64_t no_data_end = UINT64_MAX;

// The loader's working state; it lives only while load_song runs.
struct ChunkReader {
    FileHandle song_file;
    uint8_t chunk_header[chunk_header_bytes] = {};
    std::size_t header_bytes_read = 0;
    uint32_t chunk_length = 0;
    uint8_t* chunk_body = nullptr;
    std::size_t chunk_capacity = 0; // bytes of the chunk_body block
    uint32_t chunk_position = 0;
    bool read_failed = false; // a read failed as such: that is the reason, not the short file
    // General MIDI: the bytes read from the file, where a RIFF "data" chunk
    // ends (the song inside reads no further), and whether the song went
    // on past max_song_bytes.
    uint64_t offset = 0;
    uint64_t data_end = no_data_end;
    bool in_riff = false;
    bool over_size_limit = false;

    ChunkReader() = default;
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;
    ~ChunkReader(); // a block still held (a heap halt, a break while reading) goes back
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

bool general_midi() {
    return song.loader_rule == LoaderRule::general_midi;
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
    return general_midi() ? std::min(max_song_bytes, reader.data_end) : UINT64_MAX;
}

uint64_t bytes_allowed(const ChunkReader& reader) {
    uint64_t end = read_end(reader);
    return end > reader.offset ? end - reader.offset : 0;
}

// A read stopped by the size limit is short, and so fails as truncated;
// one byte more in the file tells that the file is too large instead.
void check_past_size_limit(ChunkReader& reader) {
    uint8_t byte = 0;
    if (reader.data_end > max_song_bytes && read_file_block(reader, &byte, 1) == 1)
        reader.over_size_limit = true;
}

std::size_t read_block(ChunkReader& reader, void* buffer, std::size_t count) {
    std::size_t allowed = static_cast<std::size_t>(std::min<uint64_t>(count, bytes_allowed(reader)));
    std::size_t got = read_file_block(reader, buffer, allowed);
    if (allowed < count && got == allowed && reader.offset == max_song_bytes)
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

bool tag_matches(const ChunkReader& reader, const char* tag, std::size_t count) {
    return std::memcmp(reader.chunk_header, tag, count) == 0;
}

uint32_t big_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t little_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
}

bool high_half_is_zero(const ChunkReader& reader) {
    return reader.chunk_header[4] == 0 && reader.chunk_header[5] == 0;
}

// As written a chunk's length is read as 16 bits and a high half refuses
// it; General MIDI takes all 32.
bool length_fits(const ChunkReader& reader) {
    return general_midi() || high_half_is_zero(reader);
}

bool read_any_chunk_header(ChunkReader& reader) {
    reader.header_bytes_read = read_block(reader, reader.chunk_header, chunk_header_bytes);
    if (reader.header_bytes_read < chunk_header_bytes) {
        reader.chunk_length = 0;
        return false;
    }
    reader.chunk_length = general_midi() ? big_endian_32(reader.chunk_header + 4)
                                         : big_endian_16(reader.chunk_header + 6);
    return true;
}

LoadError song_header_error(const ChunkReader& reader) {
    std::size_t got = reader.header_bytes_read;
    if (got == 0) // inside a RIFF "data" chunk that is not empty, the file ended
        return reader.in_riff ? LoadError::truncated : LoadError::empty_file;
    bool riff_start = general_midi() && !reader.in_riff && got < chunk_header_bytes &&
                      tag_matches(reader, "RIFF", std::min(got, chunk_tag_bytes));
    if (riff_start) // a RIFF file cut inside its first header
        return LoadError::truncated;
    if (!tag_matches(reader, "MThd", std::min(got, chunk_tag_bytes)))
        return LoadError::not_midi;
    if (got < chunk_header_bytes)
        return LoadError::truncated;
    return LoadError::damaged_header;
}

// The next track chunk's header. General MIDI passes over chunks of
// other types before it, as players do (XF's "XFIH", "XFKM").
LoadError read_track_header(ChunkReader& reader) {
    while (read_any_chunk_header(reader)) {
        if (tag_matches(reader, "MTrk", chunk_tag_bytes))
            return length_fits(reader) ? LoadError::none : LoadError::too_large;
        if (!general_midi())
            return LoadError::bad_track_chunk;
        if (!skip_bytes(reader, reader.chunk_length))
            return LoadError::truncated;
    }
    return LoadError::truncated;
}

void release_chunk_body(ChunkReader& reader) {
    heap_free(reader.chunk_body, reader.chunk_capacity);
    reader.chunk_body = nullptr;
    reader.chunk_capacity = 0;
}

ChunkReader::~ChunkReader() {
    release_chunk_body(*this);
}

// The block grows to capacity; the bytes read so far move with it. The
// old block stays the reader's until the new one is there, so a heap halt
// in between leaks nothing.
void grow_chunk_body(ChunkReader& reader, std::size_t capacity, std::size_t filled) {
    auto* grown = static_cast<uint8_t*>(heap_alloc(capacity));
    if (filled > 0)
        std::memcpy(grown, reader.chunk_body, filled);
    release_chunk_body(reader);
    reader.chunk_body = grown;
    reader.chunk_capacity = capacity;
}

// General MIDI's body of any length. A length past the file's limit fails
// whatever the file holds, so its bytes are only read past, never held;
// any other is taken as it arrives, in a block that at most doubles, so a
// length the file does not have costs no more than the bytes it does.
bool read_long_body(ChunkReader& reader) {
    if (reader.chunk_length > bytes_allowed(reader)) {
        skip_bytes(reader, reader.chunk_length);
        return false;
    }
    std::size_t filled = 0;
    while (filled < reader.chunk_length) {
        std::size_t capacity = std::max(first_body_block, 2 * reader.chunk_capacity);
        grow_chunk_body(reader, std::min<std::size_t>(capacity, reader.chunk_length), filled);
        std::size_t wanted = reader.chunk_capacity - filled;
        std::size_t got = read_block(reader, reader.chunk_body + filled, wanted);
        filled += got;
        if (got < wanted) {
            release_chunk_body(reader);
            return false;
        }
    }
    return true;
}

// False when the file ends inside the body; the short block is released then.
bool read_chunk_body(ChunkReader& reader) {
    reader.chunk_position = 0;
    if (general_midi())
        return read_long_body(reader);
    reader.chunk_body = static_cast<uint8_t*>(heap_alloc(reader.chunk_length));
    reader.chunk_capacity = reader.chunk_length;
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
    if (LoadError error = read_track_header(reader); error != LoadError::none)
        return fail(error);
    if (!read_chunk_body(reader))
        return fail(LoadError::truncated);
    track.track_length = reader.chunk_length;
    track.track_data = reader.chunk_body;
    reader.chunk_body = nullptr; // the record owns the block now
    reader.chunk_capacity = 0;
    prime_track(reader, track);
    return true;
}

// A RIFF MIDI file ("RIFF", size, "RMID") holds the song in its "data"
// chunk; the chunks before it are passed over (each padded to an even
// size), those behind it never read. Leaves the reader at the song.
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

// The song's first chunk header, under General MIDI also inside a RIFF file.
bool read_song_header(ChunkReader& reader) {
    if (!read_any_chunk_header(reader))
        return fail(song_header_error(reader));
    if (general_midi() && tag_matches(reader, "RIFF", chunk_tag_bytes)) {
        if (LoadError error = find_riff_song(reader); error != LoadError::none)
            return fail(error);
        if (!read_any_chunk_header(reader))
            return fail(song_header_error(reader));
    }
    if (tag_matches(reader, "MThd", chunk_tag_bytes) && length_fits(reader))
        return true;
    return fail(song_header_error(reader));
}

// SMPTE time: the high byte is minus the frames a second, the low byte
// the ticks a frame. Other rates than the four, or no ticks, are a
// damaged header: no clock can run on them.
bool read_smpte_division(uint16_t division) {
    int frames = 256 - (division >> 8);
    int ticks = division & 0xFF;
    if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || ticks == 0)
        return false;
    song.smpte_frames = static_cast<uint16_t>(frames);
    song.smpte_ticks_per_frame = static_cast<uint8_t>(ticks);
    return true;
}

bool read_song_chunks(ChunkReader& reader) {
    free_song(); // a song loaded before is released, not leaked
    song.smpte_frames = 0;
    song.smpte_ticks_per_frame = 0;
    if (!read_song_header(reader))
        return false;
    if (reader.chunk_length < header_body_min_bytes)
        return fail(LoadError::damaged_header);
    if (!read_chunk_body(reader))
        return fail(LoadError::truncated);
    uint16_t count = big_endian_16(reader.chunk_body + 2);
    uint16_t division = big_endian_16(reader.chunk_body + 4);
    release_chunk_body(reader);
    if (division == 0) // every wait divides by it
        return fail(LoadError::damaged_header);
    if (general_midi() && (division & 0x8000) != 0 && !read_smpte_division(division))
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
    if (reader.over_size_limit)
        song.load_error = LoadError::file_too_large;
    else if (reader.read_failed)
        song.load_error = LoadError::read_failed;
    return false;
}

bool load_song_memory(const uint8_t* data, std::size_t size) {
    ChunkReader reader;
    song.load_error = LoadError::none;
    io_result();
    file_open_memory(reader.song_file, data, size);
    SongFileCloser closer{reader.song_file};
    if (read_song_chunks(reader))
        return true;
    if (reader.over_size_limit)
        song.load_error = LoadError::file_too_large;
    return false;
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
    case LoadError::file_too_large:
        return "larger than 64 MiB, the most a song may be";
    case LoadError::riff_not_rmid:
        return "a RIFF file, but not RIFF MIDI (RMID)";
    case LoadError::riff_no_data:
        return "a RIFF MIDI file without MIDI data (no data chunk)";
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
