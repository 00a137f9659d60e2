// A file cut short: refused as written; under General MIDI's rule the
// tracks before the cut and what the cut track holds are kept, and the
// song says where the file stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/pc/exit_chain.h"
#include "machine/pc/heap.h"
#include "machine/song/song.h"
#include "support/inspect.h"
#include "support/smf_builder.h"
#include "support/song_fixture.h"

namespace {

// Three tracks; each case cuts the file somewhere. General MIDI keeps the
// tracks before the cut and what the cut track holds, and says where it
// stopped; as written each is refused as truncated.
TEST_F(SongTest, GeneralMidiLoadsACutFileUpToItsCut) {
    const Bytes body = small_body();
    const Bytes third = join({delta(3), note_on(1, 64, 90), delta(0), end_of_track()});
    const Bytes whole = join({header_chunk(1, 3, 96), track_chunk(), chunk("MTrk", small_body()), chunk("MTrk", third)});
    // The file header takes 14 bytes and the first chunk 20, so the second body begins at 14 + 20
    // + 8 = 42. It is 12 bytes long, which puts the third chunk at 54.
    const std::size_t second_body = 14 + track_chunk().size() + 8;
    const std::size_t third_start = second_body + small_body().size();
    const auto cut_at = [&](std::size_t size) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)); };
    // The foreign chunk declares 40 bytes and its case drops the last 10, so the file ends while
    // the loader is passing over it.
    const Bytes other_cut = join({header_chunk(1, 3, 96), track_chunk(), chunk("XFKM", Bytes(40, 1))});
    struct Case {
        const char* name;
        Bytes file;
        Bytes second; // what track 2 holds; none: one track held
        CutPlace place;
        uint16_t track;
        uint32_t bytes_held;
    };
    const auto part = [&](std::size_t count) { return Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(count)); };
    // A track with its header but no byte of its body is not kept, yet the cut is still placed in
    // that body, with 0 bytes held. For the foreign chunk, the track named is the one the loader
    // was still looking for.
    const std::vector<Case> cases = {
        {"inside track 2's body", cut_at(second_body + 5), part(5), CutPlace::track_body, 2, 5},
        {"inside track 2's first delta", cut_at(second_body + 1), part(1), CutPlace::track_body, 2, 1},
        {"track 2's header whole, no byte of its body", cut_at(second_body), {}, CutPlace::track_body, 2, 0},
        {"inside track 3's chunk header", cut_at(third_start + 5), body, CutPlace::track_header, 3, 0},
        {"where track 3 should begin", cut_at(third_start), body, CutPlace::before_track, 3, 0},
        {"inside a chunk of another type", Bytes(other_cut.begin(), other_cut.end() - 10), {}, CutPlace::other_chunk, 2, 0},
    };
    for (const Case& c : cases) {
        for (bool from_file : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (from_file ? ", from a file" : ", from memory"));
            song.loader_rule = LoaderRule::as_written;
            EXPECT_FALSE(from_file ? load_bytes(c.file) : load_song_memory(c.file.data(), c.file.size()));
            // The strict rule judges the chunk's tag before its length, so a foreign chunk fails
            // as a bad track chunk and its missing bytes do not matter.
            EXPECT_EQ(song.load_error, c.place == CutPlace::other_chunk ? LoadError::bad_track_chunk : LoadError::truncated);
            EXPECT_EQ(song.cut.place, CutPlace::none);
            free_song();
            ASSERT_TRUE(load_general_midi(c.file, from_file)) << load_error_reason();
            EXPECT_EQ(song.load_error, LoadError::none);
            ASSERT_EQ(song.track_count, c.second.empty() ? 1u : 2u);
            EXPECT_EQ(track_bytes(song.tracks[0]), body);
            if (!c.second.empty()) {
                EXPECT_EQ(track_bytes(song.tracks[1]), c.second);
                // Even with a body cut down to one byte, the position may reach the end of the
                // bytes held but not pass it.
                EXPECT_LE(song.tracks[1].track_position, song.tracks[1].track_length);
            }
            EXPECT_EQ(song.cut.place, c.place);
            EXPECT_EQ(song.cut.at_byte, c.file.size());
            EXPECT_EQ(song.cut.track, c.track);
            EXPECT_EQ(song.cut.tracks_declared, 3u);
            EXPECT_EQ(song.cut.bytes_held, c.bytes_held);
            // The array and the cut body must shrink to what was kept, whatever the file declared.
            // In the first case that is 2 records instead of 3, with 12 and 5 bytes.
            EXPECT_EQ(heap.in_use_bytes, song.track_count * sizeof(TrackState) + body.size() + c.second.size())
                << "a block beyond the bytes held";
            free_song();
            EXPECT_EQ(heap.in_use_bytes, 0u);
            song = {};
        }
    }
}

TEST_F(SongTest, TheCutIsToldWithItsOffsetAndTrack) {
    // The offset told is the size of the file: 14 + 8 + 1500 = 1,522 here, 14 + 20 + 3 = 37 for
    // the cut header and 14 + 20 + 8 + 2 = 44 for the foreign chunk. A whole file gives an empty
    // text.
    const Bytes file = join({header_chunk(1, 2, 96), declared_track(2000, notes_body(1500))});
    struct Case {
        const char* name;
        Bytes file;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a track", file, "truncated at byte 1,522, in track 1 of 2 (1,500 of its 2,000 bytes); played what the file holds"},
        {"a header", join({header_chunk(1, 2, 96), track_chunk(), bytes_of("MTr")}),
         "truncated at byte 37, in the chunk header of track 2 of 2; played what the file holds"},
        {"before a track", join({header_chunk(1, 2, 96), track_chunk()}),
         "truncated at byte 34, before track 2 of 2; played what the file holds"},
        {"another chunk", join({header_chunk(1, 2, 96), track_chunk(), bytes_of("XFKM"), raw({0, 0, 0, 9}), Bytes(2, 0)}),
         "truncated at byte 44, in a chunk of another type before track 2 of 2; played what the file holds"},
        {"a whole file", join({header_chunk(1, 1, 96), track_chunk()}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load_general_midi(c.file)) << load_error_reason();
        EXPECT_EQ(song_cut_text(), c.text);
        free_song();
    }
}

// A halt at any allocation of a cut song's load (the track array, the
// body's growth, the body fitted to its bytes, the array shrunk to the
// tracks held) gives back every block.
TEST_F(SongTest, AHeapHaltWhileACutSongLoadsLeaksNothing) {
    const Bytes file = join({header_chunk(1, 3, 96), track_chunk(), declared_track(3000, notes_body(2000))});
    // Loads once without a cap, so that a failure in the loop cannot come from the file itself.
    ASSERT_TRUE(load_general_midi(file));
    free_song();
    int halts = 0;
    // The cap rises in steps of 8 bytes, which moves the halt from the first allocation on through
    // the later ones. The upper end leaves room for all three records, the first body and twice
    // the 3000 bytes declared.
    for (std::size_t cap = 1; cap < 3 * sizeof(TrackState) + small_body().size() + 2 * 3000; cap += 8) {
        SCOPED_TRACE("heap of " + std::to_string(cap));
        // This clears the count of bytes in use as well, so it relies on the round before having
        // freed all its blocks.
        heap = {};
        heap.cap_bytes = cap;
        int code = halt_code_of([&] { load_general_midi(file); });
        halts += code == exit_heap_exhausted;
        // -1 means that the load returned without a halt, and then the cut song must be there with
        // its two tracks. Any code besides these two is a halt for another reason.
        EXPECT_TRUE(code == -1 || code == exit_heap_exhausted) << code;
        if (code == -1) {
            EXPECT_EQ(song.track_count, 2u);
        }
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
        song = {};
    }
    // Without a halt in some round the loop would have shown nothing about cleaning up after one.
    EXPECT_GT(halts, 0);
    // The heap is shared state, so the last cap is taken off again.
    heap = {};
}

} // namespace
