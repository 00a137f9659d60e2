// What the loader's suites share: a fixture that checks every block is
// given back, and the chunks their songs are made of.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/pc/console.h"
#include "machine/pc/heap.h"
#include "machine/song/song.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

class SongTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override {
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u) << "blocks left after free_song";
        song = {};
        heap = {};
        console_reset();
    }

    bool load_bytes(const Bytes& bytes) { return load_song(write_temp_file("song.mid", bytes)); }
};

inline Bytes header_chunk(uint16_t format, uint16_t tracks, uint16_t division) {
    return chunk("MThd", {static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
                          static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
                          static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
}

// One short playable track body: a note and its end.
inline Bytes small_body() {
    return join({delta(0), note_on(0, 60, 100), // note starts at once
                 delta(96), note_off(0, 60, 0), // a quarter later it stops
                 delta(0), end_of_track()});
}

inline Bytes track_chunk() {
    return chunk("MTrk", small_body());
}

inline Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Loads under the General MIDI rule, from memory or through the host's
// file reads (no size known, as from a pipe).
inline bool load_general_midi(const Bytes& bytes, bool from_file = false) {
    song.loader_rule = LoaderRule::general_midi;
    if (from_file)
        return load_song(write_temp_file("song.mid", bytes));
    return load_song_memory(bytes.data(), bytes.size());
}

// Exactly length bytes of notes (on and off in turn, no time between),
// ending with End of Track.
inline Bytes notes_body(std::size_t length) {
    Bytes body;
    for (int n = 0; body.size() + 4 < length; n ^= 1) {
        Bytes event = join({delta(0), n == 0 ? note_on(0, 60, 100) : note_off(0, 60, 0)});
        body.insert(body.end(), event.begin(), event.end());
    }
    Bytes end = join({delta(0), end_of_track()});
    body.insert(body.end(), end.begin(), end.end());
    EXPECT_EQ(body.size(), length) << "choose a length of 4n";
    return body;
}

inline Bytes track_bytes(const TrackState& track) {
    return Bytes(track.track_data, track.track_data + track.track_length);
}

// A track chunk whose length field says length, whatever the body is.
inline Bytes declared_track(uint32_t length, const Bytes& body) {
    return join({bytes_of("MTrk"), raw({static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                        static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)}),
                 body});
}

