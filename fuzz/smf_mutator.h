// Structural changes to a Standard MIDI File for the player's fuzzer: its
// chunks, and the events inside its MTrk chunks, read into a form that
// writes back byte for byte, changed there, and written again. A byte
// mutator seldom keeps a track's length field true to its body or an
// event's length true to its data, so most of its changes stop in the
// loader or cut a track short; these reach the decoder. Nothing here
// depends on libFuzzer (its hooks are in player_mutator.cpp), so the tests
// can run it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace smf_mutator {

using Bytes = std::vector<uint8_t>;
using Rng = std::minstd_rand;

enum class Layout : uint8_t {
    channel, // status 80-EF: one or two data bytes
    meta,    // FF (and F1-FE, which the player reads as FF): type, length, data
    sysex,   // F0, F7: length, data
};
Layout layout_of(uint8_t status);

struct Event {
    Bytes delta;            // the variable-length quantity as written
    bool has_status = true; // false: running status, nothing written
    uint8_t status = 0;     // the status in force, written or running
    uint8_t meta_type = 0;  // meta layout only
    Bytes length;           // meta and sysex: the quantity as written
    Bytes data;             // channel data bytes, or the meta or sysex data
};

struct Chunk {
    uint8_t id[4] = {};
    uint32_t length = 0; // the length field as written, true to the body or not
    bool is_track = false;
    Bytes body;                // not a track: the body as read (short when the file ends first)
    std::vector<Event> events; // a track: its whole events,
    Bytes tail;                // then the bytes that do not read as one
};

struct Song {
    std::vector<Chunk> chunks;
    Bytes trailer; // fewer bytes than a chunk header at the end
};

// False when not even one chunk header is there.
bool parse_song(const uint8_t* data, std::size_t size, Song& song);
Bytes write_song(const Song& song);

enum class Mutation : uint8_t {
    // inside one track
    event_kind,     // status nibble, channel, meta type
    delta,          // zero, small, large, the longest four-byte quantity, past 31 bits
    running_status, // drop a status byte or write one out
    meta_length,    // to agree with its data or not, or the data resized
    insert_event,
    delete_event,
    // whole chunks
    track_order,  // two tracks swapped
    track_copy,   // a track duplicated
    track_drop,   // a track removed
    header,       // the header's track count, format or division
    chunk_length, // a little off, or huge
    long_track,   // a track past 64 KiB (General MIDI's loader only): one long event in it
};
constexpr int mutation_count = 12;
bool is_event_level(Mutation mutation);

// What an event-level change does to its chunk's length field: made true
// to the new body most of the time, so the song still loads and the
// change reaches the decoder, and left as it was now and then.
enum class Lengths : uint8_t { mostly_fixed, fixed, kept };

// One change of the given kind to the song (a whole file, no mode byte).
// False, with the song untouched, when it does not read as chunks, has
// nothing the change applies to, or would outgrow max_size.
bool mutate_song(Bytes& song, Mutation mutation, Lengths lengths, std::size_t max_size, Rng& rng);
// One change of a kind chosen at random, retried over the kinds that apply.
bool mutate_song(Bytes& song, std::size_t max_size, Rng& rng);
// Tracks or a track's events of `other` spliced into `song`; the same
// false as above.
bool cross_songs(Bytes& song, const Bytes& other, std::size_t max_size, Rng& rng);

} // namespace smf_mutator
