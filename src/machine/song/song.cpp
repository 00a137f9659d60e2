#include "machine/song/song.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "machine/pc/console.h"
#include "machine/pc/file.h"
#include "machine/pc/heap.h"
#include "machine/song/chunk_reader.h"

using namespace song_chunks;

namespace {

constexpr uint16_t header_body_min_bytes = 6; // format, track count, division
constexpr uint8_t no_running_status = 0xFF;

// Closes the file on every way out of a load, also when a heap halt unwinds.
struct SongFileCloser {
    FileHandle& file;
    ~SongFileCloser() { file_close(file); }
};

bool fail(LoadError error) {
    song.load_error = error;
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
    song.too_large_track = static_cast<uint16_t>(track_number);
    song.too_large_length = big_endian_32(reader.chunk_header + 4);
}

// General MIDI plays a file cut short up to the cut, as players do; a
// file that stopped for another reason (a failed read, the size limit)
// is still refused.
bool keeps_cut_songs(const ChunkReader& reader) {
    return general_midi(reader) && song.load_error == LoadError::truncated && !reader.read_failed &&
           !reader.over_size_limit;
}

// The body the file held becomes the record's, however short.
void take_body(ChunkReader& reader, TrackState& track) {
    fit_chunk_body(reader);
    track.track_length = static_cast<uint32_t>(reader.body_filled);
    track.track_data = reader.chunk_body;
    reader.chunk_body = nullptr; // the record owns the block now
    reader.chunk_capacity = 0;
    prime_track(reader, track);
}

bool read_track_chunk(ChunkReader& reader, TrackState& track) {
    if (LoadError error = read_track_header(reader); error != LoadError::none)
        return fail(error);
    bool whole = read_chunk_body(reader);
    if (!whole)
        fail(LoadError::truncated);
    if (whole || keeps_cut_songs(reader))
        take_body(reader, track);
    else
        release_chunk_body(reader);
    return whole;
}

CutPlace cut_place(const ChunkReader& reader, const TrackState& failed) {
    if (reader.ended_in_other_chunk)
        return CutPlace::other_chunk;
    if (failed.track_data != nullptr || reader.header_bytes_read == chunk_header_bytes)
        return CutPlace::track_body;
    return reader.header_bytes_read == 0 ? CutPlace::before_track : CutPlace::track_header;
}

// The array shrinks to the tracks held, so that free_song gives back the
// size it took. The records behind them hold no block.
void keep_tracks(uint16_t held) {
    if (held == song.track_count)
        return;
    TrackState* kept = allocate_tracks(held); // a halt here leaves the whole array the song's
    std::copy_n(song.tracks, held, kept);
    heap_free(song.tracks, song.track_count * sizeof(TrackState));
    song.tracks = kept;
    song.track_count = held;
}

// Track `failed` (from 0) was cut: the tracks before it and what it holds
// stay, and the song says where the file stopped. Nothing held, nothing plays.
bool keep_cut_song(const ChunkReader& reader, uint16_t failed) {
    if (!keeps_cut_songs(reader))
        return false;
    const TrackState& cut_track = song.tracks[failed];
    auto held = static_cast<uint16_t>(failed + (cut_track.track_length > 0 ? 1 : 0));
    if (held == 0)
        return false;
    song.cut = {cut_place(reader, cut_track), reader.offset, static_cast<uint16_t>(failed + 1),
                song.track_count, cut_track.track_length, reader.chunk_length};
    keep_tracks(held);
    song.load_error = LoadError::none;
    return true;
}

// The song's first chunk header, under General MIDI also inside a RIFF file.
bool read_song_header(ChunkReader& reader) {
    if (!read_any_chunk_header(reader))
        return fail(song_header_error(reader));
    if (general_midi(reader) && tag_matches(reader, "RIFF", chunk_tag_bytes)) {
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

// The header chunk's body: the track count, and the division checked.
bool read_header_body(ChunkReader& reader, uint16_t& count) {
    if (reader.chunk_length < header_body_min_bytes)
        return fail(LoadError::damaged_header);
    if (!read_chunk_body(reader)) {
        release_chunk_body(reader);
        return fail(LoadError::truncated);
    }
    count = big_endian_16(reader.chunk_body + 2);
    uint16_t division = big_endian_16(reader.chunk_body + 4);
    release_chunk_body(reader);
    if (division == 0) // every wait divides by it
        return fail(LoadError::damaged_header);
    if (general_midi(reader) && (division & 0x8000) != 0 && !read_smpte_division(division))
        return fail(LoadError::damaged_header);
    song.division = division;
    return true;
}

bool read_song_chunks(ChunkReader& reader) {
    free_song(); // a song loaded before is released, not leaked
    reader.rule = song.loader_rule;
    song.smpte_frames = 0;
    song.smpte_ticks_per_frame = 0;
    song.cut = {};
    uint16_t count = 0;
    if (!read_song_header(reader) || !read_header_body(reader, count))
        return false;
    song.tempo_ms = initial_tempo_ms;
    song.tempo_us = initial_tempo_us;
    // The array first, then the count: a heap halt in between leaves an
    // empty song that free_song skips.
    song.tracks = allocate_tracks(count);
    song.track_count = count;
    for (uint16_t n = 0; n < count; ++n)
        if (!read_track_chunk(reader, song.tracks[n])) {
            note_too_large(reader, n + 1);
            return keep_cut_song(reader, n);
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

// The reader's song from its open file; the file is closed on every way out.
bool load_from(ChunkReader& reader) {
    SongFileCloser closer{reader.song_file};
    if (read_song_chunks(reader))
        return true;
    if (reader.over_size_limit)
        song.load_error = LoadError::file_too_large;
    else if (reader.read_failed)
        song.load_error = LoadError::read_failed;
    return false;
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
    return load_from(reader);
}

bool load_song_memory(const uint8_t* data, std::size_t size) {
    ChunkReader reader;
    song.load_error = LoadError::none;
    io_result();
    file_open_memory(reader.song_file, data, size);
    return load_from(reader);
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
