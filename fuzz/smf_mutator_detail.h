// What the structural mutator's files share (smf_mutator.cpp reads and
// writes a song, smf_mutator_events.cpp changes events inside a track,
// smf_mutator_chunks.cpp whole chunks). Not for the mutator's users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smf_mutator.h"

namespace smf_mutator::detail {

constexpr std::size_t chunk_header_bytes = 8;
constexpr std::size_t header_body_bytes = 6; // format, track count, division

uint32_t below(Rng& rng, uint32_t count);
bool one_in(Rng& rng, uint32_t count);
template <class T, std::size_t N>
T pick(Rng& rng, const T (&choices)[N]) {
    return choices[below(rng, N)];
}
uint8_t random_byte(Rng& rng);
// Data bytes are 0-7F; now and then one that is not, which the player reads
// as data all the same.
uint8_t data_byte(Rng& rng);
void put_big_endian_16(uint8_t* bytes, uint32_t value);
// A variable-length quantity, padded with leading 80h bytes to min_bytes.
Bytes quantity(uint64_t value, std::size_t min_bytes = 1);
uint64_t value_of(const Bytes& quantity_bytes);
std::size_t data_bytes(uint8_t status);
std::size_t event_size(const Event& event);
std::size_t body_size(const Chunk& chunk);
void settle_length(Chunk& chunk, Lengths lengths, Rng& rng);

// inside one track, which has events (insert_event: any track)
bool change_event_kind(Chunk& chunk, Rng& rng);
bool change_delta(Chunk& chunk, Rng& rng);
bool change_running_status(Chunk& chunk, Rng& rng);
bool change_meta_length(Chunk& chunk, Rng& rng);
bool insert_event(Chunk& chunk, Rng& rng);
bool delete_event(Chunk& chunk, Rng& rng);
Event some_event(const Chunk& chunk, Rng& rng);

// whole chunks
std::vector<std::size_t> tracks_of(const Song& song);
std::size_t pick_one(const std::vector<std::size_t>& indices, Rng& rng);
std::size_t some_place(const Song& song, Rng& rng);
void settle_track_count(Song& song, Rng& rng);
bool swap_tracks(Song& song, Rng& rng);
bool copy_track(Song& song, Rng& rng);
bool drop_track(Song& song, Rng& rng);
bool change_header(Song& song, Rng& rng);
bool change_chunk_length(Song& song, Rng& rng);
// room: the bytes the song may grow by; a track too long for it is not made.
bool lengthen_track(Song& song, Lengths lengths, std::size_t room, Rng& rng);

} // namespace smf_mutator::detail
