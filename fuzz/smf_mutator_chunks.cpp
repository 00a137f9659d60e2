#include <algorithm>
#include <cstring>
#include <vector>

#include "smf_mutator_detail.h"

namespace smf_mutator::detail {
namespace {

Chunk* header_of(Song& song) {
    for (Chunk& chunk : song.chunks)
        if (std::memcmp(chunk.id, "MThd", 4) == 0 && chunk.body.size() >= header_body_bytes)
            return &chunk;
    return nullptr;
}

} // namespace

std::vector<std::size_t> tracks_of(const Song& song) {
    std::vector<std::size_t> tracks;
    for (std::size_t n = 0; n < song.chunks.size(); ++n)
        if (song.chunks[n].is_track)
            tracks.push_back(n);
    return tracks;
}

// After tracks came or went the header's count follows, mostly.
void settle_track_count(Song& song, Rng& rng) {
    Chunk* header = header_of(song);
    if (header != nullptr && !one_in(rng, 4))
        put_big_endian_16(header->body.data() + 2, static_cast<uint32_t>(tracks_of(song).size()));
}

std::size_t pick_one(const std::vector<std::size_t>& indices, Rng& rng) {
    return indices[below(rng, static_cast<uint32_t>(indices.size()))];
}

// Where a chunk may go: anywhere after the first (the header's place).
std::size_t some_place(const Song& song, Rng& rng) {
    std::size_t first = std::min<std::size_t>(1, song.chunks.size());
    return first + below(rng, static_cast<uint32_t>(song.chunks.size() - first + 1));
}

bool swap_tracks(Song& song, Rng& rng) {
    // now and then any two chunks, the header among them
    std::vector<std::size_t> indices = tracks_of(song);
    if (indices.size() < 2 || one_in(rng, 8)) {
        indices.clear();
        for (std::size_t n = 0; n < song.chunks.size(); ++n)
            indices.push_back(n);
    }
    if (indices.size() < 2)
        return false;
    std::size_t a = below(rng, static_cast<uint32_t>(indices.size()));
    std::size_t b = (a + 1 + below(rng, static_cast<uint32_t>(indices.size() - 1))) % indices.size();
    std::swap(song.chunks[indices[a]], song.chunks[indices[b]]);
    return true;
}

bool copy_track(Song& song, Rng& rng) {
    std::vector<std::size_t> tracks = tracks_of(song);
    if (tracks.empty())
        return false;
    Chunk copy = song.chunks[pick_one(tracks, rng)];
    song.chunks.insert(song.chunks.begin() + static_cast<std::ptrdiff_t>(some_place(song, rng)), std::move(copy));
    settle_track_count(song, rng);
    return true;
}

bool drop_track(Song& song, Rng& rng) {
    std::vector<std::size_t> tracks = tracks_of(song);
    if (tracks.empty())
        return false;
    song.chunks.erase(song.chunks.begin() + static_cast<std::ptrdiff_t>(pick_one(tracks, rng)));
    settle_track_count(song, rng);
    return true;
}

bool change_header(Song& song, Rng& rng) {
    Chunk* header = header_of(song);
    if (header == nullptr)
        return false;
    uint8_t* body = header->body.data();
    auto tracks = static_cast<uint32_t>(tracks_of(song).size());
    switch (below(rng, 4)) {
    case 0: {
        uint32_t counts[] = {tracks, tracks + 1 + below(rng, 3), tracks - std::min(tracks, 1u), 0, 0xFFFF,
                             below(rng, 0x10000)};
        put_big_endian_16(body + 2, pick(rng, counts));
        break;
    }
    case 1: {
        uint32_t formats[] = {0, 1, 2, below(rng, 0x10000)};
        put_big_endian_16(body, pick(rng, formats));
        break;
    }
    case 2: { // ticks per quarter, or SMPTE frames and ticks per frame
        uint32_t divisions[] = {1, 24, 96, 480, 0x7FFF, 0, 0xE728, 0xE250, 0x8000 | below(rng, 0x8000), 0xFFFF};
        put_big_endian_16(body + 4, pick(rng, divisions));
        break;
    }
    default: // a longer header body, or back to six bytes
        if (header->body.size() > header_body_bytes && one_in(rng, 2))
            header->body.resize(header_body_bytes);
        else
            for (uint32_t n = 1 + below(rng, 4); n > 0; --n)
                header->body.push_back(random_byte(rng));
        if (!one_in(rng, 4))
            header->length = static_cast<uint32_t>(header->body.size());
        break;
    }
    return true;
}

bool change_chunk_length(Song& song, Rng& rng) {
    if (song.chunks.empty())
        return false;
    Chunk& chunk = song.chunks[below(rng, static_cast<uint32_t>(song.chunks.size()))];
    auto size = static_cast<uint32_t>(body_size(chunk));
    uint32_t lengths[] = {size + 1 + below(rng, 4), size - std::min(size, 1 + below(rng, 4)), size, 0, 0xFFFF,
                          0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, static_cast<uint32_t>(rng())};
    chunk.length = pick(rng, lengths);
    return true;
}

// A body of 64 KiB and a little: the most a track has as written is 65,535
// bytes, so only General MIDI's loader takes it, and its reader then works
// past every 16-bit position.
constexpr std::size_t long_body_bytes = 65536;
constexpr uint32_t long_body_spread = 256;

// One text or system-exclusive event as long as the body needs, at a place
// in the track, so the events behind it lie past the 16-bit mark. Its data
// is passed over in one step, so the input costs the player no more than a
// short one. F8h, should a later change lay the data bare: each byte is a
// status the player reads as a meta event whose length never ends, so the
// track ends there instead of playing 32,000 notes of data bytes.
constexpr uint8_t long_event_filler = 0xF8;
void insert_long_event(Chunk& chunk, std::size_t target, Rng& rng) {
    Event event;
    event.delta = {0};
    event.status = one_in(rng, 2) ? 0xF0 : 0xFF;
    event.meta_type = one_in(rng, 2) ? 0x01 : 0x7F;
    event.data.assign(target - std::min(target, body_size(chunk)) + 1, long_event_filler);
    if (event.status == 0xF0)
        event.data.back() = 0xF7;
    event.length = quantity(event.data.size());
    std::size_t index = below(rng, static_cast<uint32_t>(chunk.events.size() + 1));
    if (index < chunk.events.size())
        chunk.events[index].has_status = true; // the event cancels the running status the next one read with
    chunk.events.insert(chunk.events.begin() + static_cast<std::ptrdiff_t>(index), std::move(event));
}

bool lengthen_track(Song& song, Lengths lengths, std::size_t room, Rng& rng) {
    std::vector<std::size_t> tracks = tracks_of(song);
    if (tracks.empty())
        return false;
    Chunk& chunk = song.chunks[pick_one(tracks, rng)];
    std::size_t target = long_body_bytes + below(rng, long_body_spread), size = body_size(chunk);
    if (size >= target || target - size + 8 > room) // 8: the event's delta, status, type and length
        return false;
    insert_long_event(chunk, target, rng);
    settle_length(chunk, lengths, rng);
    return true;
}

} // namespace smf_mutator::detail
