// The player fuzzer's structural mutator (fuzz/smf_mutator.h): it reads a
// song into a form that writes back byte for byte, its changes fit in the
// room libFuzzer gives, and a change inside a track keeps the song loadable
// unless told to leave the length field stale.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/smf_mutator.h"
#include "machine/machine.h"
#include "machine/song/song.h"

namespace {

using smf_mutator::Bytes;
using smf_mutator::Lengths;
using smf_mutator::Mutation;
using smf_mutator::Rng;

constexpr int seeds = 200;

// The player fuzzer's starting songs, without their mode byte, each once.
// (A set of strings, not of byte vectors: GCC 12 warns falsely on the
// vectors' comparison.)
std::vector<Bytes> corpus_songs() {
    std::set<std::string> songs;
    for (const auto& entry : std::filesystem::directory_iterator(VELKARO_SOURCE_DIR "/fuzz/corpus/player")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() > 1)
            songs.insert(bytes.substr(1));
    }
    std::vector<Bytes> out;
    for (const std::string& song : songs)
        out.emplace_back(song.begin(), song.end());
    return out;
}

bool loads(const Bytes& bytes) {
    machine = {};
    bool loaded = load_song_memory(bytes.data(), bytes.size());
    free_song();
    return loaded;
}

// Read straight from the bytes, not through the mutator: every chunk's
// length field reaches exactly to the next chunk, the last to the end.
bool lengths_agree(const Bytes& bytes) {
    std::size_t position = 0;
    while (bytes.size() - position >= 8) {
        const uint8_t* length = bytes.data() + position + 4;
        uint64_t body = uint64_t{length[0]} << 24 | uint64_t{length[1]} << 16 | uint64_t{length[2]} << 8 | length[3];
        if (body > bytes.size() - position - 8)
            return false;
        position += 8 + body;
    }
    return position == bytes.size();
}

// A long track needs 64 KiB more; every other change fits in a little.
// Its own test below tries it on more seeds.
std::size_t room_for(Mutation mutation) {
    return mutation == Mutation::long_track ? 70000 : 64;
}

int seeds_for(Mutation mutation) {
    return mutation == Mutation::long_track ? 10 : seeds;
}

std::vector<Mutation> all_mutations() {
    std::vector<Mutation> mutations;
    for (int n = 0; n < smf_mutator::mutation_count; ++n)
        mutations.push_back(static_cast<Mutation>(n));
    return mutations;
}

TEST(SmfMutator, WritesBackWhatItRead) {
    std::vector<Bytes> songs = corpus_songs();
    ASSERT_GE(songs.size(), 10u);
    // and the odd shapes a fuzzer's inputs take
    const Bytes odd[] = {
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 40, 0, 0x90, 60}, // cut short
        {'M', 'T', 'r', 'k', 0, 0, 0, 2, 0, 0x90, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x10, 60, 0, 0},    // length short
        {'M', 'T', 'r', 'k', 0, 0, 0, 8, 0, 0xFF, 0x01, 0x05, 'a', 0x00, 0x40, 0x7F, 1, 2, 3},        // data after meta
        {'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},       // endless delta
        {'X', 'Y', 'Z', 'W', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},                                         // huge length
        {'M', 'T', 'r', 'k', 0, 0, 0, 7, 0, 0xF0, 0x83, 0x80, 0x00, 0xF7, 0x00},                       // sysex too long
    };
    songs.insert(songs.end(), std::begin(odd), std::end(odd));
    for (const Bytes& song : songs) {
        smf_mutator::Song parsed;
        ASSERT_TRUE(smf_mutator::parse_song(song.data(), song.size(), parsed));
        EXPECT_EQ(smf_mutator::write_song(parsed), song);
    }
    smf_mutator::Song parsed;
    EXPECT_FALSE(smf_mutator::parse_song(nullptr, 0, parsed));
    const uint8_t short_input[] = {'M', 'T', 'h', 'd', 0, 0, 0};
    EXPECT_FALSE(smf_mutator::parse_song(short_input, sizeof short_input, parsed));
}

TEST(SmfMutator, ReadsTheEventsOfATrack) {
    // note on, running status note, program change, text, sysex, end of track
    const Bytes song = {'M', 'T', 'r', 'k', 0, 0, 0, 26, 0x00, 0x90, 60, 100, 0x81, 0x00, 62, 90, 0x00, 0xC1, 5,
                        0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    smf_mutator::Song parsed;
    ASSERT_TRUE(smf_mutator::parse_song(song.data(), song.size(), parsed));
    ASSERT_EQ(parsed.chunks.size(), 1u);
    const smf_mutator::Chunk& track = parsed.chunks[0];
    ASSERT_EQ(track.events.size(), 6u);
    EXPECT_TRUE(track.tail.empty());
    EXPECT_EQ(track.events[1].delta, (Bytes{0x81, 0x00}));
    EXPECT_FALSE(track.events[1].has_status);
    EXPECT_EQ(track.events[1].status, 0x90);
    EXPECT_EQ(track.events[2].data, (Bytes{5}));
    EXPECT_EQ(track.events[3].meta_type, 0x01);
    EXPECT_EQ(track.events[3].data, (Bytes{'h', 'i'}));
    EXPECT_EQ(track.events[4].data, (Bytes{0x7E, 0xF7}));
    EXPECT_EQ(track.events[5].meta_type, 0x2F);
}

// Fitting in max_size, or refusing with the song untouched; the same seed
// making the same bytes.
TEST(SmfMutator, StaysWithinMaxSizeAndRepeatsItself) {
    std::vector<Bytes> songs = corpus_songs();
    for (const Bytes& song : songs) {
        for (std::size_t room : {std::size_t{0}, std::size_t{3}, std::size_t{64}}) {
            std::size_t max_size = song.size() + room;
            for (Mutation mutation : all_mutations()) {
                for (int seed = 0; seed < seeds; ++seed) {
                    Bytes first = song, second = song;
                    Rng rng_first(seed), rng_second(seed);
                    bool changed = smf_mutator::mutate_song(first, mutation, Lengths::mostly_fixed, max_size, rng_first);
                    EXPECT_EQ(smf_mutator::mutate_song(second, mutation, Lengths::mostly_fixed, max_size, rng_second),
                              changed);
                    EXPECT_EQ(first, second);
                    if (changed) {
                        EXPECT_LE(first.size(), max_size);
                    } else {
                        EXPECT_EQ(first, song);
                    }
                }
            }
            for (int seed = 0; seed < seeds; ++seed) {
                Bytes any = song, crossed = song;
                Rng rng_any(seed), rng_crossed(seed);
                if (smf_mutator::mutate_song(any, max_size, rng_any)) {
                    EXPECT_LE(any.size(), max_size);
                }
                if (smf_mutator::cross_songs(crossed, songs[seed % songs.size()], max_size, rng_crossed)) {
                    EXPECT_LE(crossed.size(), max_size);
                } else {
                    EXPECT_EQ(crossed, song);
                }
            }
        }
    }
}

// Each kind of change does something to some song, and the event-level
// ones leave a loadable song with true lengths when told to fix them;
// left to themselves they still do so most of the time, not always.
TEST(SmfMutator, EventChangesKeepTheSongLoadable) {
    std::vector<Bytes> songs;
    for (const Bytes& song : corpus_songs())
        if (loads(song) && lengths_agree(song))
            songs.push_back(song);
    ASSERT_GE(songs.size(), 5u);
    for (Mutation mutation : all_mutations()) {
        SCOPED_TRACE(static_cast<int>(mutation));
        int different = 0, fixed = 0, stale = 0;
        for (const Bytes& song : songs) {
            for (int seed = 0; seed < seeds_for(mutation); ++seed) {
                Bytes changed = song;
                Rng rng(seed);
                if (!smf_mutator::mutate_song(changed, mutation, Lengths::fixed, song.size() + room_for(mutation), rng))
                    continue;
                different += changed != song;
                if (!smf_mutator::is_event_level(mutation))
                    continue;
                EXPECT_TRUE(lengths_agree(changed));
                EXPECT_TRUE(loads(changed));
                Bytes left_alone = song;
                Rng same_rng(seed);
                if (smf_mutator::mutate_song(left_alone, mutation, Lengths::mostly_fixed, song.size() + 64, same_rng))
                    (lengths_agree(left_alone) ? fixed : stale) += 1;
            }
        }
        EXPECT_GT(different, 0);
        if (smf_mutator::is_event_level(mutation)) {
            EXPECT_GT(fixed, 4 * stale);
            EXPECT_GT(stale, 0);
        }
    }
}

// The long track passes 64 KiB within the room given (none when there is
// too little): General MIDI's loader takes it, as written it is too large.
TEST(SmfMutator, ALongTrackPassesSixtyFourKiBWithinItsRoom) {
    int made = 0;
    for (const Bytes& song : corpus_songs()) {
        if (!loads(song) || !lengths_agree(song))
            continue;
        for (int seed = 0; seed < 20; ++seed) {
            Bytes tight = song;
            Rng tight_rng(seed);
            EXPECT_FALSE(smf_mutator::mutate_song(tight, Mutation::long_track, Lengths::fixed, song.size() + 60000,
                                                  tight_rng));
            Bytes changed = song;
            Rng rng(seed);
            std::size_t max_size = song.size() + 70000;
            if (!smf_mutator::mutate_song(changed, Mutation::long_track, Lengths::fixed, max_size, rng))
                continue;
            ++made;
            EXPECT_LE(changed.size(), max_size);
            EXPECT_TRUE(lengths_agree(changed));
            smf_mutator::Song parsed;
            ASSERT_TRUE(smf_mutator::parse_song(changed.data(), changed.size(), parsed));
            bool long_track = false;
            for (const smf_mutator::Chunk& chunk : parsed.chunks)
                long_track |= chunk.is_track && chunk.length > 65535;
            EXPECT_TRUE(long_track);
            EXPECT_FALSE(loads(changed)) << "as written a track holds at most 65,535 bytes";
            machine = {};
            machine.song.loader_rule = LoaderRule::general_midi;
            EXPECT_TRUE(load_song_memory(changed.data(), changed.size())) << load_error_reason();
            free_song();
        }
    }
    EXPECT_GT(made, 20);
}

} // namespace
