// The loader under General MIDI's rule: tracks of any length in a song of
// at most 64 MiB, chunks of other types, RIFF MIDI, SMPTE divisions, and a
// file cut short played up to its cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "formats/screen_dump.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/heap.h"
#include "machine/program/playback.h"
#include "machine/song/song.h"
#include "support/inspect.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"
#include "support/song_fixture.h"

namespace {

Bytes little_endian_32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// A RIFF chunk: little-endian length, the body padded to an even size.
Bytes riff_chunk(const std::string& tag, const Bytes& body) {
    Bytes out = join({bytes_of(tag), little_endian_32(static_cast<uint32_t>(body.size())), body});
    if (body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

Bytes riff_file(const std::string& form, const Bytes& chunks) {
    Bytes inside = join({bytes_of(form), chunks});
    return join({bytes_of("RIFF"), little_endian_32(static_cast<uint32_t>(inside.size())), inside});
}

// What a load leaves of every track, to compare two loads.
struct LoadedTrack {
    Bytes body;
    int32_t delta;
    uint32_t position;
    bool operator==(const LoadedTrack&) const = default;
};

std::vector<LoadedTrack> loaded_tracks() {
    std::vector<LoadedTrack> tracks;
    for (uint16_t n = 0; n < song.track_count; ++n)
        tracks.push_back({track_bytes(song.tracks[n]), song.tracks[n].track_delta,
                          song.tracks[n].track_position});
    return tracks;
}

TEST_F(SongTest, LongTracksLoadUnderGeneralMidiOnly) {
    const Bytes long_body = notes_body(70000);
    const Bytes file = join({header_chunk(1, 2, 96), chunk("MTrk", long_body), track_chunk()});
    struct Case {
        LoaderRule rule;
        bool from_file;
        bool loads;
    };
    for (const Case& c : std::vector<Case>{{LoaderRule::as_written, false, false},
                                           {LoaderRule::as_written, true, false},
                                           {LoaderRule::general_midi, false, true},
                                           {LoaderRule::general_midi, true, true}}) {
        SCOPED_TRACE(std::string(c.rule == LoaderRule::general_midi ? "general MIDI" : "as written") +
                     (c.from_file ? ", from a file" : ", from memory"));
        song.loader_rule = c.rule;
        bool loaded = c.from_file ? load_bytes(file) : load_song_memory(file.data(), file.size());
        EXPECT_EQ(loaded, c.loads);
        if (c.loads) {
            ASSERT_EQ(song.track_count, 2u);
            EXPECT_EQ(track_bytes(song.tracks[0]), long_body);
            EXPECT_EQ(track_bytes(song.tracks[1]), small_body()) << "the next track read from its place";
            EXPECT_EQ(heap.in_use_bytes, 2 * sizeof(TrackState) + long_body.size() + small_body().size())
                << "a block other than the tracks' is held";
        } else {
            EXPECT_EQ(load_error_reason(), "too large (track 1 has 70,000 bytes; a track holds at most 65,535)");
        }
        free_song();
        song = {};
    }
}

// A length the file does not back is never allocated before its bytes
// arrive: under a 1 MiB heap a track declared longer than the file holds
// what the file has (and plays it), a header or a chunk of another type
// cut so fails as truncated, neither by a halt.
TEST_F(SongTest, GeneralMidiLengthsBeyondTheFileCostOnlyTheBytesThere) {
    struct Case {
        const char* name;
        Bytes file;
        uint32_t declared; // 0: nothing held, the load fails
    };
    auto declared = [](uint32_t length) { return join({header_chunk(1, 1, 96), declared_track(length, small_body())}); };
    const auto one_more = static_cast<uint32_t>(small_body().size() + 1);
    const std::vector<Case> cases = {
        {"track of 60 MiB", declared(60u << 20), 60u << 20},
        {"track of 4 GiB", declared(UINT32_MAX), UINT32_MAX},
        {"track one byte longer than the file", declared(one_more), one_more},
        {"header body of 60 MiB", join({bytes_of("MThd"), raw({0x03, 0xC0, 0, 0}), Bytes(6, 1)}), 0},
        {"unknown chunk of 4 GiB", join({header_chunk(1, 1, 96), bytes_of("XFIH"), raw({0xFF, 0xFF, 0xFF, 0xFF}),
                                         track_chunk()}), 0},
    };
    for (const Case& c : cases) {
        for (bool from_file : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (from_file ? ", from a file" : ", from memory"));
            heap.cap_bytes = 1 << 20;
            bool loaded = false;
            EXPECT_EQ(halt_code_of([&] { loaded = load_general_midi(c.file, from_file); }), -1) << "a halt";
            EXPECT_EQ(loaded, c.declared != 0) << load_error_reason();
            if (loaded) {
                ASSERT_EQ(song.track_count, 1u);
                EXPECT_EQ(track_bytes(song.tracks[0]), small_body());
                EXPECT_EQ(song.cut.chunk_length, c.declared);
                EXPECT_EQ(heap.in_use_bytes, sizeof(TrackState) + small_body().size()) << "more than the bytes there";
            } else {
                EXPECT_EQ(song.load_error, LoadError::truncated) << load_error_reason();
            }
            free_song();
            EXPECT_EQ(heap.in_use_bytes, 0u);
            heap = {};
            song = {};
        }
    }
}

// The limit written out, not taken from the code: a song of exactly
// 67,108,864 bytes of its file loads, one byte more is refused with its
// message, also when its track declares more than the file holds (the
// file then is too large, not cut).
TEST_F(SongTest, GeneralMidiSongsEndAt64MiB) {
    constexpr uint64_t limit_bytes = 67'108'864;
    const Bytes head = header_chunk(1, 1, 96);
    const std::size_t track_start = head.size() + 8;
    Bytes file(limit_bytes + 1, 0); // deltas of 0 and a note's data: the body's content is not looked at
    std::copy(head.begin(), head.end(), file.begin());
    struct Case {
        const char* name;
        uint64_t file_size;
        uint32_t track_length;
        bool loads;
    };
    const auto fills = [&](uint64_t size) { return static_cast<uint32_t>(size - track_start); };
    const std::vector<Case> cases = {
        {"exactly 64 MiB", limit_bytes, fills(limit_bytes), true},
        {"a byte over", limit_bytes + 1, fills(limit_bytes + 1), false},
        {"track longer than the file, the file a byte over", limit_bytes + 1, UINT32_MAX, false},
        {"track longer than the file, the file exactly 64 MiB: cut", limit_bytes, UINT32_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes track = declared_track(c.track_length, {});
        std::copy(track.begin(), track.end(), file.begin() + static_cast<std::ptrdiff_t>(head.size()));
        song.loader_rule = LoaderRule::general_midi;
        EXPECT_EQ(load_song_memory(file.data(), c.file_size), c.loads) << load_error_reason();
        if (c.loads) {
            ASSERT_EQ(song.track_count, 1u);
            EXPECT_EQ(song.tracks[0].track_length, fills(limit_bytes));
            EXPECT_EQ(song.cut.place, c.track_length == UINT32_MAX ? CutPlace::track_body : CutPlace::none);
        } else {
            EXPECT_EQ(song.load_error, LoadError::file_too_large);
            EXPECT_EQ(load_error_reason(), "larger than 64 MiB, the most a song may be");
            EXPECT_EQ(song.tracks[0].track_data, nullptr) << "the refused track kept its block";
        }
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
        heap = {};
        song = {};
    }
}

TEST_F(SongTest, GeneralMidiPassesOverChunksOfOtherTypes) {
    const Bytes second = join({delta(7), end_of_track()});
    struct Case {
        const char* name;
        Bytes file;
        bool loads; // whole; else cut after the first track
    };
    const std::vector<Case> cases = {
        {"before the first track",
         join({header_chunk(1, 2, 96), chunk("XFIH", {1, 2, 3}), track_chunk(), chunk("MTrk", second)}), true},
        {"between tracks",
         join({header_chunk(1, 2, 96), track_chunk(), chunk("XFKM", Bytes(300, 0x4D)), chunk("MTrk", second)}), true},
        {"several, one empty",
         join({header_chunk(1, 2, 96), chunk("XFIH", {}), track_chunk(), chunk("mtrk", small_body()),
               chunk("XFKM", {9}), chunk("MTrk", second)}),
         true},
        // cut: the first track plays, the song says where the file stopped
        {"an unknown chunk cut", join({header_chunk(1, 2, 96), track_chunk(), bytes_of("XFKM"), raw({0, 0, 1, 0}), Bytes(10, 0)}),
         false},
        {"only unknown chunks behind the first track",
         join({header_chunk(1, 2, 96), track_chunk(), chunk("XFKM", {1})}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load_general_midi(c.file)) << load_error_reason();
        EXPECT_EQ(song.cut.place == CutPlace::none, c.loads);
        if (c.loads) {
            ASSERT_EQ(song.track_count, 2u);
            EXPECT_EQ(track_bytes(song.tracks[0]), small_body());
            EXPECT_EQ(track_bytes(song.tracks[1]), second);
            EXPECT_EQ(song.tracks[1].track_delta, 7);
        } else {
            ASSERT_EQ(song.track_count, 1u);
            EXPECT_EQ(track_bytes(song.tracks[0]), small_body());
            EXPECT_EQ(song.cut.track, 2u);
        }
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
        song = {};
    }
}

TEST_F(SongTest, RiffMidiLoadsTheSongOfItsDataChunk) {
    Smf smf(120);
    smf.track_body(small_body()).track_body(join({delta(30), note_on(9, 36, 90), delta(0), end_of_track()}));
    const Bytes bare = smf.bytes();
    ASSERT_TRUE(load_general_midi(bare));
    const std::vector<LoadedTrack> expected = loaded_tracks();
    free_song();
    struct Case {
        const char* name;
        Bytes file;
    };
    const Bytes info = riff_chunk("LIST", join({bytes_of("INFOINAM"), little_endian_32(4), bytes_of("Song")}));
    const std::vector<Case> cases = {
        {"data alone", riff_file("RMID", riff_chunk("data", bare))},
        {"odd chunk before, padded", riff_file("RMID", join({riff_chunk("DISP", {1, 2, 3}), riff_chunk("data", bare)}))},
        {"chunks after", riff_file("RMID", join({riff_chunk("data", bare), info, riff_chunk("junk", {0xFF})}))},
        {"a list before", riff_file("RMID", join({info, riff_chunk("data", bare)}))},
        {"a chunk of more than 64 KiB before, odd", riff_file("RMID", join({riff_chunk("junk", Bytes(70001, 7)), riff_chunk("data", bare)}))},
        {"junk after the song inside data", riff_file("RMID", riff_chunk("data", join({bare, bytes_of("pad")})))},
        {"RIFF size of 0, as some writers leave it",
         join({bytes_of("RIFF"), little_endian_32(0), bytes_of("RMID"), riff_chunk("data", bare)})},
    };
    for (const Case& c : cases) {
        for (bool from_file : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (from_file ? ", from a file" : ", from memory"));
            ASSERT_TRUE(load_general_midi(c.file, from_file)) << load_error_reason();
            EXPECT_EQ(song.division, 120);
            EXPECT_EQ(loaded_tracks(), expected);
            free_song();
            EXPECT_EQ(heap.in_use_bytes, 0u);
        }
    }
    song.loader_rule = LoaderRule::as_written; // as written a RIFF file is no MIDI file
    EXPECT_FALSE(load_song_memory(cases[0].file.data(), cases[0].file.size()));
    EXPECT_EQ(song.load_error, LoadError::not_midi);
}

TEST_F(SongTest, RiffFilesWithoutASongFailWithTheirReason) {
    Smf smf(96);
    smf.track_body(small_body()).track_body(small_body());
    const Bytes bare = smf.bytes();
    struct Case {
        const char* name;
        Bytes file;
        LoadError error;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a wave file", riff_file("WAVE", riff_chunk("fmt ", Bytes(16, 0))), LoadError::riff_not_rmid,
         "a RIFF file, but not RIFF MIDI (RMID)"},
        {"no data chunk", riff_file("RMID", riff_chunk("LIST", bytes_of("INFO"))), LoadError::riff_no_data,
         "a RIFF MIDI file without MIDI data (no data chunk)"},
        {"no chunk at all", riff_file("RMID", {}), LoadError::riff_no_data,
         "a RIFF MIDI file without MIDI data (no data chunk)"},
        {"an empty data chunk", riff_file("RMID", riff_chunk("data", {})), LoadError::riff_no_data,
         "a RIFF MIDI file without MIDI data (no data chunk)"},
        {"data that is not a song", riff_file("RMID", riff_chunk("data", bytes_of("RIFFWAVE"))), LoadError::not_midi,
         "not a MIDI file"},
        {"a chunk before data cut", join({bytes_of("RIFF"), little_endian_32(100), bytes_of("RMIDLIST"), little_endian_32(50), Bytes(10, 0)}),
         LoadError::truncated, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(load_general_midi(c.file));
        EXPECT_EQ(song.load_error, c.error);
        EXPECT_EQ(load_error_reason(), c.reason);
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
    }
}

// Every cut of a small RIFF MIDI file: up to the first byte of its first
// track's body it fails and says why; from there on it loads what it holds
// and says where it was cut. It holds no block either way once freed.
TEST_F(SongTest, RiffMidiCutAtEveryByteLoadsWhatItHoldsOrSaysWhy) {
    Smf smf(96);
    smf.track_body(small_body()).track_body(join({delta(5), end_of_track()}));
    const Bytes bare = smf.bytes();
    const Bytes list = riff_chunk("LIST", bytes_of("INFOIcmt"));
    const Bytes file = riff_file("RMID", join({list, riff_chunk("DISP", {1}), riff_chunk("data", bare)}));
    // where the file may end between chunks, before the data chunk
    const std::set<std::size_t> chunk_ends = {12, 12 + list.size(), 12 + list.size() + 10};
    const std::size_t first_body = file.size() - bare.size() + 14 + 8; // MThd, then the first MTrk header
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        song.loader_rule = LoaderRule::general_midi;
        Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)); // its own block: ASan sees a read past it
        bool loaded = load_song_memory(part.data(), part.size());
        EXPECT_EQ(loaded, cut > first_body) << load_error_reason();
        if (loaded) {
            EXPECT_EQ(song.cut.at_byte, cut);
            EXPECT_NE(song.cut.place, CutPlace::none);
            EXPECT_EQ(song.cut.tracks_declared, 2u);
            EXPECT_EQ(track_bytes(song.tracks[0]), Bytes(part.begin() + first_body, part.begin() + std::min(cut, first_body + small_body().size())));
        } else {
            LoadError expected = cut == 0 ? LoadError::empty_file
                                 : chunk_ends.count(cut) ? LoadError::riff_no_data
                                                         : LoadError::truncated;
            EXPECT_EQ(song.load_error, expected) << load_error_reason();
        }
        for (uint16_t n = 0; n < song.track_count; ++n)
            EXPECT_LE(song.tracks[n].track_position, song.tracks[n].track_length);
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
    }
    ASSERT_TRUE(load_general_midi(file));
    EXPECT_EQ(song.track_count, 2u);
    EXPECT_EQ(song.cut.place, CutPlace::none);
}

TEST_F(SongTest, GeneralMidiReadsSmpteDivisions) {
    struct Case {
        uint16_t division;
        bool loads;
        uint16_t frames; // 0: ticks a quarter note
        uint8_t ticks_per_frame;
    };
    // one song after another without a reset: each load sets both fields
    const std::vector<Case> cases = {
        {0xE828, true, 24, 40},  // -24, 40 ticks a frame
        {0xE750, true, 25, 80},
        {0xE301, true, 29, 1},   // 29.97 drop-frame
        {0xE2FF, true, 30, 255},
        {0x0060, true, 0, 0},    // ticks a quarter note after an SMPTE song
        {0xE250, true, 30, 80},
        {0x7FFF, true, 0, 0},
        {0xE100, false, 0, 0},   // -31
        {0xE600, false, 0, 0},   // -26
        {0xE800, false, 0, 0},   // no ticks a frame
        {0x8060, false, 0, 0},   // -128
        {0xFF01, false, 0, 0},   // -1
        {0xE000, false, 0, 0},   // -32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        EXPECT_EQ(load_general_midi(join({header_chunk(1, 1, c.division), track_chunk()})), c.loads);
        if (c.loads) {
            EXPECT_EQ(song.division, c.division) << "the division is kept as the file has it";
            EXPECT_EQ(song.smpte_frames, c.frames);
            EXPECT_EQ(song.smpte_ticks_per_frame, c.ticks_per_frame);
            EXPECT_EQ(song.track_count, 1u);
        } else {
            EXPECT_EQ(song.load_error, LoadError::damaged_header);
            EXPECT_EQ(song.track_count, 0u);
        }
        free_song();
    }
    // as written every division but 0 counts ticks a quarter note
    song.loader_rule = LoaderRule::as_written;
    ASSERT_TRUE(load_bytes(join({header_chunk(1, 1, 0xE100), track_chunk()})));
    EXPECT_EQ(song.division, 0xE100);
    EXPECT_EQ(song.smpte_frames, 0u);
}

// The whole program on a song whose end lies past a 16-bit track length:
// General MIDI plays it to its last wait and its end.
TEST_F(SongTest, GeneralMidiPlaysALongTrackToItsEnd) {
    Bytes notes = notes_body(70000);
    notes.resize(notes.size() - 4); // End of Track, to come after the last wait
    Smf smf(96);
    smf.track_body(join({notes, delta(960), note_on(0, 72, 100), delta(0), end_of_track()}));
    const Bytes file = smf.bytes();
    harness.settings.general_midi = true;
    EXPECT_EQ(run_song_bytes(file.data(), file.size()), 0) << testing::PrintToString(diagnostics_lines());
    EXPECT_TRUE(harness.waited_for_key) << "the song did not end by itself";
    EXPECT_NE(screen_dump(ScreenDumpMode::text).find("META-End of Track"), std::string::npos);
    EXPECT_EQ(playback.elapsed_ms, 5000) << "ten quarters at 120 beats a minute";
}

} // namespace
