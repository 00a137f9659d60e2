/*
 * Reads a song's bytes into chunks and events, changes that form, and writes it back. Both
 * mutate_song overloads and cross_songs follow one path: parse_song builds a Song, one change is
 * made to it, and write_within turns it into bytes and replaces the caller's only when the result
 * fits. Length fields and variable-length quantities are kept as they were read, so an unchanged
 * Song gives back its input exactly, false lengths included. Random choices all draw from the
 * caller's Rng, so the same input and seed give the same result.
 */
#include "smf_mutator.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "smf_mutator_detail.h"

namespace smf_mutator {
namespace {

// Longer runs of continuation bytes are left in the tail unread: the
// player reads any number, but no song has them.
constexpr std::size_t longest_quantity = 10;

void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Each of the upper bytes is widened before its shift: as a promoted int, a byte of 80h or more
// shifted by 24 would reach the sign bit.
uint32_t big_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

} // namespace

namespace detail {

// A value from 0 to count - 1. A count of 0 gives 0 without a draw, which also keeps the modulo
// from dividing by zero.
uint32_t below(Rng& rng, uint32_t count) {
    return count == 0 ? 0 : static_cast<uint32_t>(rng() % count);
}

bool one_in(Rng& rng, uint32_t count) {
    return below(rng, count) == 0;
}

uint8_t random_byte(Rng& rng) {
    return static_cast<uint8_t>(below(rng, 256));
}

// Mostly a legal data byte, 0 to 127. One time in 16 it is any byte, so a value with the top bit
// set turns up about once in 32.
uint8_t data_byte(Rng& rng) {
    return one_in(rng, 16) ? random_byte(rng) : static_cast<uint8_t>(below(rng, 128));
}

void put_big_endian_16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

// Seven bits a byte, high group first, with the top bit set on all but the last. 200 splits into
// 48h and 01h, low group first, and comes out as 81 48; with min_bytes 3 it is 80 81 48.
Bytes quantity(uint64_t value, std::size_t min_bytes) {
    Bytes groups;
    do {
        groups.push_back(static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    // Zero groups added at the high end become leading 80h bytes after the reversal: a longer
    // spelling of the same value.
    while (groups.size() < min_bytes)
        groups.push_back(0);
    Bytes out(groups.rbegin(), groups.rend());
    for (std::size_t n = 0; n + 1 < out.size(); ++n)
        out[n] |= 0x80;
    return out;
}

std::size_t data_bytes(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Stops at UINT64_MAX instead of wrapping: the ten bytes read_quantity accepts carry 70 bits. A
// wrapped value could look small enough to pass read_event's length check.
uint64_t value_of(const Bytes& quantity_bytes) {
    uint64_t value = 0;
    for (uint8_t byte : quantity_bytes)
        value = value > (UINT64_MAX >> 7) ? UINT64_MAX : (value << 7) | (byte & 0x7F);
    return value;
}

} // namespace detail

using namespace detail;

namespace {

// False when the data ends, or ten bytes pass, before a byte below 80h. The position has moved by
// then, so the caller has to put it back.
bool read_quantity(const uint8_t* data, std::size_t size, std::size_t& position, Bytes& bytes) {
    bytes.clear();
    while (position < size && bytes.size() < longest_quantity) {
        uint8_t byte = data[position++];
        bytes.push_back(byte);
        if (byte < 0x80)
            return true;
    }
    return false;
}

// One event at position; false (position anywhere) when the bytes there do
// not make a whole one. Running status as files have it: channel messages
// set it, meta and sysex events cancel it.
bool read_event(const uint8_t* data, std::size_t size, std::size_t& position, uint8_t& running,
                Event& event) {
    if (!read_quantity(data, size, position, event.delta) || position >= size)
        return false;
    if (data[position] >= 0x80) {
        event.status = data[position++];
        event.has_status = true;
    } else if (running != 0) {
        event.status = running;
        event.has_status = false;
    } else {
        return false;
    }
    Layout layout = layout_of(event.status);
    if (layout == Layout::channel) {
        std::size_t count = data_bytes(event.status);
        // The position never passes size, so this subtraction cannot wrap. The data bytes are then
        // taken whatever their value, even 80h and up.
        if (size - position < count)
            return false;
        event.data.assign(data + position, data + position + count);
        position += count;
        running = event.status;
        return true;
    }
    if (layout == Layout::meta) {
        if (position >= size)
            return false;
        event.meta_type = data[position++];
    }
    // The length is compared with what is left, not added to the position, so a huge value cannot
    // overflow; it also makes the narrowing to size_t below lossless.
    if (!read_quantity(data, size, position, event.length) || value_of(event.length) > size - position)
        return false;
    auto count = static_cast<std::size_t>(value_of(event.length));
    event.data.assign(data + position, data + position + count);
    position += count;
    // With no status in force, a following event that starts with a data byte fails to read, and
    // read_track puts it in the tail.
    running = 0;
    return true;
}

void read_track(const uint8_t* data, std::size_t size, Chunk& chunk) {
    std::size_t position = 0;
    uint8_t running = 0;
    while (position < size) {
        std::size_t start = position;
        Event event;
        if (!read_event(data, size, position, running, event)) {
            // Back to the start of the failed event, so that its delta and any status already read
            // go to the tail too and no byte is lost on writing.
            position = start;
            break;
        }
        chunk.events.push_back(std::move(event));
    }
    chunk.tail.assign(data + position, data + size);
}

// Writes the quantities as stored, not encoded afresh, so padded ones survive and a length may
// disagree with its data.
void write_event(Bytes& out, const Event& event) {
    append(out, event.delta);
    if (event.has_status)
        out.push_back(event.status);
    Layout layout = layout_of(event.status);
    if (layout == Layout::meta)
        out.push_back(event.meta_type);
    if (layout != Layout::channel)
        append(out, event.length);
    append(out, event.data);
}

Bytes track_body(const Chunk& chunk) {
    Bytes body;
    for (const Event& event : chunk.events)
        write_event(body, event);
    append(body, chunk.tail);
    return body;
}

} // namespace

namespace detail {

std::size_t event_size(const Event& event) {
    Bytes bytes;
    write_event(bytes, event);
    return bytes.size();
}

// The size the body would have if written now, whatever the length field says. A track is
// serialised for each call, since its events may have changed.
std::size_t body_size(const Chunk& chunk) {
    return chunk.is_track ? track_body(chunk).size() : chunk.body.size();
}

void settle_length(Chunk& chunk, Lengths lengths, Rng& rng) {
    bool keep = lengths == Lengths::kept || (lengths == Lengths::mostly_fixed && one_in(rng, 8));
    if (!keep)
        chunk.length = static_cast<uint32_t>(body_size(chunk));
}

} // namespace detail

namespace {

// room: how many bytes the song may grow by.
bool apply(Song& song, Mutation mutation, Lengths lengths, std::size_t room, Rng& rng) {
    // Picks only among tracks the change can work on: an insertion can go into an empty track,
    // while the other event changes need at least one event there.
    if (is_event_level(mutation)) {
        std::vector<std::size_t> tracks;
        for (std::size_t n = 0; n < song.chunks.size(); ++n)
            if (song.chunks[n].is_track && (mutation == Mutation::insert_event || !song.chunks[n].events.empty()))
                tracks.push_back(n);
        if (tracks.empty())
            return false;
        Chunk& chunk = song.chunks[pick_one(tracks, rng)];
        bool changed = false;
        switch (mutation) {
        case Mutation::event_kind:
            changed = change_event_kind(chunk, rng);
            break;
        case Mutation::delta:
            changed = change_delta(chunk, rng);
            break;
        case Mutation::running_status:
            changed = change_running_status(chunk, rng);
            break;
        case Mutation::meta_length:
            changed = change_meta_length(chunk, rng);
            break;
        case Mutation::insert_event:
            changed = insert_event(chunk, rng);
            break;
        default:
            changed = delete_event(chunk, rng);
            break;
        }
        if (changed)
            settle_length(chunk, lengths, rng);
        return changed;
    }
    // Of these, only long_track takes the Lengths choice and the room. The others deal with length
    // fields or the header's track count themselves, where they touch them.
    switch (mutation) {
    case Mutation::track_order:
        return swap_tracks(song, rng);
    case Mutation::track_copy:
        return copy_track(song, rng);
    case Mutation::track_drop:
        return drop_track(song, rng);
    case Mutation::header:
        return change_header(song, rng);
    case Mutation::long_track:
        return lengthen_track(song, lengths, room, rng);
    default:
        return change_chunk_length(song, rng);
    }
}

std::size_t room_of(const Bytes& song, std::size_t max_size) {
    return max_size > song.size() ? max_size - song.size() : 0;
}

// Serialises into a separate buffer first, so the caller's bytes stay as they were when the result
// is too long.
bool write_within(const Song& song, std::size_t max_size, Bytes& bytes) {
    Bytes out = write_song(song);
    if (out.size() > max_size)
        return false;
    bytes = std::move(out);
    return true;
}

} // namespace

Layout layout_of(uint8_t status) {
    if (status < 0xF0)
        return Layout::channel;
    return status == 0xF0 || status == 0xF7 ? Layout::sysex : Layout::meta;
}

bool parse_song(const uint8_t* data, std::size_t size, Song& song) {
    song = {};
    if (size < chunk_header_bytes)
        return false;
    std::size_t position = 0;
    while (size - position >= chunk_header_bytes) {
        Chunk chunk;
        std::memcpy(chunk.id, data + position, sizeof chunk.id);
        chunk.length = big_endian_32(data + position + 4);
        position += chunk_header_bytes;
        // A length that runs past the end is cut to the bytes there, while chunk.length keeps the
        // written value. A length of 100 with 40 bytes left gives a body of 40, and that chunk is
        // the last.
        std::size_t body = std::min<std::size_t>(chunk.length, size - position);
        chunk.is_track = std::memcmp(chunk.id, "MTrk", 4) == 0;
        if (chunk.is_track)
            read_track(data + position, body, chunk);
        else
            chunk.body.assign(data + position, data + position + body);
        position += body;
        song.chunks.push_back(std::move(chunk));
    }
    song.trailer.assign(data + position, data + size);
    return true;
}

Bytes write_song(const Song& song) {
    Bytes out;
    for (const Chunk& chunk : song.chunks) {
        out.insert(out.end(), chunk.id, chunk.id + sizeof chunk.id);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(chunk.length >> shift));
        append(out, chunk.is_track ? track_body(chunk) : chunk.body);
    }
    append(out, song.trailer);
    return out;
}

// Depends on the order of the enumerators: a new event-level kind has to stand before
// delete_event, and a whole-chunk kind after it.
bool is_event_level(Mutation mutation) {
    return mutation <= Mutation::delete_event;
}

bool mutate_song(Bytes& song, Mutation mutation, Lengths lengths, std::size_t max_size, Rng& rng) {
    Song parsed;
    if (!parse_song(song.data(), song.size(), parsed) || !apply(parsed, mutation, lengths, room_of(song, max_size), rng))
        return false;
    return write_within(parsed, max_size, song);
}

bool mutate_song(Bytes& song, std::size_t max_size, Rng& rng) {
    Song parsed;
    if (!parse_song(song.data(), song.size(), parsed))
        return false;
    // Up to four draws, which may repeat a kind. Each starts from a fresh copy of the parsed song,
    // because a change that turned out too long has already altered its own copy.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Song changed = parsed;
        auto mutation = static_cast<Mutation>(below(rng, mutation_count));
        if (apply(changed, mutation, Lengths::mostly_fixed, room_of(song, max_size), rng) &&
            write_within(changed, max_size, song))
            return true;
    }
    return false;
}

bool cross_songs(Bytes& song, const Bytes& other, std::size_t max_size, Rng& rng) {
    Song ours, theirs;
    if (!parse_song(song.data(), song.size(), ours) || !parse_song(other.data(), other.size(), theirs))
        return false;
    std::vector<std::size_t> our_tracks = tracks_of(ours), their_tracks = tracks_of(theirs);
    if (their_tracks.empty())
        return false;
    const Chunk& given = theirs.chunks[pick_one(their_tracks, rng)];
    // Without a track of ours only the second way is possible, as the other two pick one from
    // our_tracks.
    switch (our_tracks.empty() ? 1 : below(rng, 3)) {
    case 0: // one of our tracks replaced by theirs
        // The track brings its own length field along, and the number of tracks stays the same, so
        // the header needs no change.
        ours.chunks[pick_one(our_tracks, rng)] = given;
        break;
    case 1: // theirs added
        ours.chunks.insert(ours.chunks.begin() + static_cast<std::ptrdiff_t>(some_place(ours, rng)), given);
        settle_track_count(ours, rng);
        break;
    default: { // the first events of one of ours, then the last of theirs
        Chunk& chunk = ours.chunks[pick_one(our_tracks, rng)];
        // Keeps the first 0 to all of our events. With 5 of ours cut to 2, and theirs taken from
        // index 3 of 4, the track ends up with 3 events. Either side may give none.
        chunk.events.resize(below(rng, static_cast<uint32_t>(chunk.events.size() + 1)));
        std::size_t from = below(rng, static_cast<uint32_t>(given.events.size() + 1));
        chunk.events.insert(chunk.events.end(), given.events.begin() + static_cast<std::ptrdiff_t>(from),
                            given.events.end());
        // Our own tail followed the events just cut off, so the tail that follows their last
        // events takes its place.
        chunk.tail = given.tail;
        settle_length(chunk, Lengths::mostly_fixed, rng);
        break;
    }
    }
    return write_within(ours, max_size, song);
}

} // namespace smf_mutator
