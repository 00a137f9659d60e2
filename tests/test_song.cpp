/*
 * Checks the song loader from single variable-length numbers up to whole files, then the track
 * list printed from a loaded song, and last the bundled demo song. The usual path is to build the
 * bytes of a MIDI file, load them, and compare the shared song, heap and console state with what
 * those bytes must give. That state outlives a load, so a song has to be freed before it is reset,
 * or its blocks stay in the heap's count. Loads that need lesser rights or a pipe as standard
 * input run in a forked child, which answers through its exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/heap.h"
#include "machine/song/song.h"
#include "support/program_harness.h"
#include "support/inspect.h"
#include "support/smf_builder.h"
#include "support/song_fixture.h"

namespace {

// Counts the entries of /proc/self/fd, one for each open descriptor. The iterator holds the
// directory itself open while it counts, so the result includes that descriptor too; comparing two
// counts cancels it out.
int open_descriptor_count() {
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(begin(entries), end(entries)));
}

// ---- read_vlq ----------------------------------------------------------

TEST(ReadVlq, DecodesQuantitiesAndStopsAtTheBodyEnd) {
    struct Case {
        Bytes block;
        uint32_t length; // bytes of block that belong to the body
        int32_t value;
        uint32_t position;
        bool complete;
    };
    // Each byte gives its low seven bits, and a set top bit says that another follows: 0xFF 0x7F
    // is 127 * 128 + 127 = 16383. In the overflow case 0x88 puts an 8 at bit 28, which is 2^31 and
    // so INT32_MIN when signed. If the body ends first, the bits read so far come back with
    // complete false: 0x81 alone gives 1.
    const std::vector<Case> cases = {
        {{0x00}, 1, 0, 1, true},
        {{0x81, 0x00}, 2, 128, 2, true},
        {{0xFF, 0x7F}, 2, 16383, 2, true},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 4, 268435455, 4, true},
        {{0x81, 0x80, 0x80, 0x80, 0x00}, 5, 1 << 28, 5, true},
        // five bytes overflow 32 bits: the high bits are lost, the sign shows
        {{0x88, 0x80, 0x80, 0x80, 0x00}, 5, INT32_MIN, 5, true},
        {{0x83, 0x60, 0x40}, 3, 480, 2, true}, // stops after its last byte
        {{0x81}, 1, 1, 1, false},              // cut by the end of the body
        {{0x81, 0x00}, 1, 1, 1, false},        // the byte behind the end is not read
        {{}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        uint32_t position = 0;
        // Starts as the opposite of the expected answer, so a read_vlq that left the flag alone
        // would fail the case.
        bool complete = !c.complete;
        int32_t value = read_vlq(c.block.data(), c.length, position, complete);
        EXPECT_EQ(value, c.value) << "case with " << c.length << " bytes";
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(ReadVlq, ReadsFromTheGivenPosition) {
    // Position 1 skips 0x7F, then 0x82 0x01 gives 2 * 128 + 1 = 257. The new position 3 counts
    // from the start of the block, not from where the read began.
    const Bytes block{0x7F, 0x82, 0x01, 0x05};
    uint32_t position = 1;
    bool complete = false;
    EXPECT_EQ(read_vlq(block.data(), 4, position, complete), 257);
    EXPECT_EQ(position, 3u);
    EXPECT_TRUE(complete);
}

// ---- loader: failures ---------------------------------------------------

struct FailCase {
    const char* name;
    Bytes file;
    LoadError error;
    int complete_tracks; // records expected to hold their block afterwards
};

TEST_F(SongTest, DamagedFilesFailWithTheirReason) {
    // Eleven bytes are the 8-byte chunk header and 3 of the 6 body bytes: the length field is
    // whole and the loss lies in the body.
    Bytes header_cut = header_chunk(1, 1, 96);
    header_cut.resize(11);
    Bytes body_cut = join({header_chunk(1, 2, 96), track_chunk(), track_chunk()});
    body_cut.resize(body_cut.size() - 3);
    Bytes track_header_cut = join({header_chunk(1, 2, 96), track_chunk(), bytes_of("MTr")});

    // A short input counts as truncated only while its bytes match the start of MThd ("MTh");
    // otherwise it is not MIDI ("RI"). Lengths from 65,536 up are refused by the field alone: 00
    // 01 00 06 is 65,542 and makes a damaged header, while 00 01 00 00 is 65,536 and makes a track
    // too large although all its bytes are there.
    const std::vector<FailCase> cases = {
        {"empty", {}, LoadError::empty_file, 0},
        {"other format", raw({'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}),
         LoadError::not_midi, 0},
        {"short and not a tag", bytes_of("RI"), LoadError::not_midi, 0},
        {"lower-case tag", join({chunk("mthd", {0, 1, 0, 0, 0, 96})}), LoadError::not_midi, 0},
        {"track chunk first", join({track_chunk()}), LoadError::not_midi, 0},
        {"header tag cut", bytes_of("MTh"), LoadError::truncated, 0},
        {"header length cut", raw({'M', 'T', 'h', 'd', 0, 0}), LoadError::truncated, 0},
        {"header body cut", header_cut, LoadError::truncated, 0},
        {"header length of 65,536 or more",
         raw({'M', 'T', 'h', 'd', 0, 1, 0, 6, 0, 1, 0, 1, 0, 96}), LoadError::damaged_header, 0},
        {"header body of 4", chunk("MThd", {0, 1, 0, 1}), LoadError::damaged_header, 0},
        {"division 0", join({header_chunk(1, 1, 0), track_chunk()}), LoadError::damaged_header, 0},
        {"declared track missing", join({header_chunk(1, 2, 96), track_chunk()}),
         LoadError::truncated, 1},
        {"track header cut", track_header_cut, LoadError::truncated, 1},
        {"track body cut", body_cut, LoadError::truncated, 1},
        {"other chunk type not skipped",
         join({header_chunk(1, 2, 96), track_chunk(), chunk("XFIH", {1, 2}), track_chunk()}),
         LoadError::bad_track_chunk, 1},
        {"lower-case track tag", join({header_chunk(1, 1, 96), chunk("mtrk", small_body())}),
         LoadError::bad_track_chunk, 0},
        {"track length of 65,536 or more",
         join({header_chunk(1, 1, 96), raw({'M', 'T', 'r', 'k', 0, 1, 0, 0}), Bytes(65536, 0)}),
         LoadError::too_large, 0},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(load_bytes(c.file));
        EXPECT_EQ(song.load_error, c.error) << load_error_text(song.load_error);
        // A failed load leaves the tracks it completed in the song. With two declared and the
        // second missing, record 0 holds a block and record 1 has length 0.
        int held = 0;
        for (uint16_t n = 0; n < song.track_count; ++n) {
            const TrackState& track = song.tracks[n];
            if (track.track_data != nullptr)
                ++held;
            if (n >= c.complete_tracks) { // the failing record and all behind it stay empty
                EXPECT_EQ(track.track_length, 0u);
            }
        }
        EXPECT_EQ(held, c.complete_tracks);
        // The tracks kept after a failure are given back here, before song is reset: the reset
        // would drop the pointers while their blocks still count as in use.
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
        song = {};
    }
}

TEST_F(SongTest, FilesThatCannotBeOpenedLeaveTheSongUnchanged) {
    ASSERT_TRUE(load_bytes(join({header_chunk(1, 1, 96), track_chunk()})));
    // The temporary file serves twice: its directory is the path that is no file, and a name below
    // the file itself cannot be resolved, which must count as not found too.
    std::string directory = std::filesystem::path(write_temp_file("probe", {})).parent_path();
    const std::vector<std::pair<std::string, LoadError>> cases = {
        {directory + "/no-such-song.mid", LoadError::not_found},
        {directory + "/probe/below-a-file.mid", LoadError::not_found},
        {directory, LoadError::is_directory},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(load_song(path));
        EXPECT_EQ(song.load_error, error);
        // The old song may be released only once the new file is open, so the track loaded at the
        // top must still be there after each failed attempt.
        EXPECT_EQ(song.track_count, 1u);
        EXPECT_NE(song.tracks[0].track_data, nullptr);
    }
}

TEST_F(SongTest, UnreadableFileIsPermissionDenied) {
    std::string path = write_temp_file("locked.mid", join({header_chunk(1, 1, 96), track_chunk()}));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // root reads any file: the check runs in a child that gives up root
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Exit code 100 marks a failed drop and 101 a load that went through; other codes are the
        // LoadError value itself, so the enum must stay clear of these two.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        bool loaded = load_song(path);
        // _exit skips the exit handlers and output buffers copied from the parent, which would
        // otherwise run and print a second time.
        _exit(loaded ? 101 : static_cast<int>(song.load_error));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot drop root here";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(LoadError::permission_denied));
}

TEST(LoadErrorText, NamesEveryReason) {
    const std::vector<std::pair<LoadError, std::string>> cases = {
        {LoadError::not_found, "not found"},
        {LoadError::permission_denied, "permission denied"},
        {LoadError::is_directory, "is a directory"},
        {LoadError::empty_file, "empty file"},
        {LoadError::not_midi, "not a MIDI file"},
        {LoadError::damaged_header, "damaged header"},
        {LoadError::bad_track_chunk, "bad track chunk"},
        {LoadError::truncated, "truncated"},
        {LoadError::too_large, "too large"},
        {LoadError::symlink_loop, "too many levels of symbolic links"},
        {LoadError::name_too_long, "file name too long"},
        {LoadError::open_failed, "cannot be opened"},
        {LoadError::read_failed, "read error"},
        {LoadError::file_too_large, "larger than 64 MiB, the most a song may be"},
        {LoadError::riff_not_rmid, "a RIFF file, but not RIFF MIDI (RMID)"},
        {LoadError::riff_no_data, "a RIFF MIDI file without MIDI data (no data chunk)"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(load_error_text(error), text);
}

// ---- loader: successful loads -------------------------------------------

TEST_F(SongTest, LoadsTracksAsStoredAndPrimesTheFirstDelta) {
    // 0x83 0x60 is 3 * 128 + 96 = 480. The loader reads this delta ahead and leaves the position
    // at 2, on the note's status byte, while the delta's bytes stay in the block.
    Bytes first = join({raw({0x83, 0x60}), note_on(1, 40, 90), delta(0), end_of_track()});
    Bytes second = small_body();
    Smf smf(0x8060); // top bit set: still plain ticks per quarter note
    // The last two bodies have no complete first delta: one is empty, the other has the
    // continuation bit set in both of its bytes and ends there.
    smf.track_body(first).track_body(second).track_body({}).track_body({0x81, 0x82});
    ASSERT_TRUE(load_bytes(smf.bytes()));
    EXPECT_EQ(song.load_error, LoadError::none);
    EXPECT_EQ(song.division, 0x8060);
    EXPECT_EQ(song.tempo_ms, 600);
    ASSERT_EQ(song.track_count, 4u);

    const TrackState& one = song.tracks[0];
    ASSERT_EQ(one.track_length, first.size());
    EXPECT_EQ(Bytes(one.track_data, one.track_data + one.track_length), first);
    EXPECT_EQ(one.track_delta, 480);
    EXPECT_EQ(one.track_position, 2u);
    EXPECT_EQ(one.running_status, 0xFF);
    EXPECT_EQ(song.tracks[1].track_delta, 0);
    EXPECT_EQ(song.tracks[1].track_position, 1u);
    // no complete first delta: the track starts finished, at its end
    for (int n : {2, 3}) {
        EXPECT_EQ(song.tracks[n].track_delta, track_finished);
        EXPECT_EQ(song.tracks[n].track_position, song.tracks[n].track_length);
    }
    // An empty body gets no block, so a null pointer with length 0 is a valid state of a loaded
    // track.
    EXPECT_EQ(song.tracks[2].track_data, nullptr);
}

TEST_F(SongTest, HeaderVariantsLoadTheDeclaredTracks) {
    struct Case {
        const char* name;
        Bytes file;
        uint16_t tracks;
    };
    // The declared count decides how far the loader reads, and whatever lies behind the last
    // declared track is ignored. A header body longer than 6 bytes is passed over by its own
    // length; otherwise the search for the first MTrk would begin at 0xAA.
    const std::vector<Case> cases = {
        {"no tracks", header_chunk(1, 0, 96), 0},
        {"no tracks, more chunks behind", join({header_chunk(1, 0, 96), track_chunk()}), 0},
        {"longer header body",
         join({chunk("MThd", {0, 1, 0, 1, 0, 96, 0xAA, 0xBB}), track_chunk()}), 1},
        {"more chunks than declared", join({header_chunk(1, 1, 96), track_chunk(), track_chunk()}),
         1},
        {"junk behind the last track",
         join({header_chunk(1, 1, 96), track_chunk(), bytes_of("junk")}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load_bytes(c.file)) << load_error_text(song.load_error);
        EXPECT_EQ(song.track_count, c.tracks);
        EXPECT_EQ(song.division, 96);
        EXPECT_EQ(song.tempo_ms, 600);
        for (uint16_t n = 0; n < song.track_count; ++n)
            EXPECT_EQ(song.tracks[n].track_length, small_body().size());
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
    }
}

TEST_F(SongTest, FormatWordHasNoEffect) {
    // Gathers what each load produced into one byte vector per format, so a difference anywhere
    // shows in a single comparison. The casts to one byte lose nothing here: the division is 120,
    // there are 2 tracks, and the deltas reach no higher than 7.
    std::vector<std::vector<uint8_t>> loaded;
    for (uint16_t format : {0, 1, 2}) {
        Smf smf(120);
        smf.format = format;
        smf.track_body(small_body()).track_body(join({delta(7), end_of_track()}));
        ASSERT_TRUE(load_bytes(smf.bytes()));
        std::vector<uint8_t> state{static_cast<uint8_t>(song.division),
                                   static_cast<uint8_t>(song.track_count)};
        for (uint16_t n = 0; n < song.track_count; ++n) {
            const TrackState& t = song.tracks[n];
            state.insert(state.end(), t.track_data, t.track_data + t.track_length);
            state.push_back(static_cast<uint8_t>(t.track_delta));
            state.push_back(static_cast<uint8_t>(t.track_position));
        }
        loaded.push_back(state);
        free_song();
    }
    EXPECT_EQ(loaded[0], loaded[1]);
    EXPECT_EQ(loaded[0], loaded[2]);
}

TEST_F(SongTest, TempoIsResetByEveryLoad) {
    ASSERT_TRUE(
        load_bytes(join({header_chunk(1, 1, 96), chunk("MTrk", join({delta(0), tempo(250000)}))})));
    // Sets by hand the tempo that the event's 250000 microseconds stand for, so the 600 expected
    // below can only come from the second load.
    song.tempo_ms = 250;
    ASSERT_TRUE(load_bytes(join({header_chunk(1, 1, 96), track_chunk()})));
    EXPECT_EQ(song.tempo_ms, 600);
}

TEST_F(SongTest, SecondLoadReleasesTheFirstSong) {
    ASSERT_TRUE(
        load_bytes(join({header_chunk(1, 3, 96), track_chunk(), track_chunk(), track_chunk()})));
    ASSERT_TRUE(load_bytes(join({header_chunk(1, 1, 96), track_chunk()})));
    // One record and one body remain: the first song's three of each are back, and so is anything
    // the loader took for the headers.
    EXPECT_EQ(heap.in_use_bytes, sizeof(TrackState) + small_body().size());
}

TEST_F(SongTest, FreeSongOnAnEmptySongDoesNothing) {
    free_song();
    free_song();
    EXPECT_EQ(song.track_count, 0u);
}

// ---- standard input ------------------------------------------------------

// A song piped from a program that keeps its end open: the loader must stop
// after the declared chunks instead of waiting for the end of the input.
TEST_F(SongTest, LoadsFromAPipeThatStaysOpen) {
    const Bytes trailing = bytes_of("more bytes behind the song");
    Bytes file = join({header_chunk(1, 2, 96), track_chunk(), track_chunk(), trailing});
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // The whole file goes in before the child starts. At 80 bytes it is far below a pipe's
    // capacity, so the write does not block although nobody reads yet.
    ASSERT_EQ(write(pipe_ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipe_ends[0], STDIN_FILENO);
        // The empty path selects standard input. Both processes still hold the write end, so the
        // pipe never reports an end, and a loader that read until one came would hang here.
        bool loaded = load_song("");
        _exit(loaded && song.track_count == 2 ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    // generous: a busy machine may keep the child from running for seconds
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls with WNOHANG, since a plain waitpid would hang together with a child that never stops
    // reading; done stays 0 while the child runs.
    while (done == 0 && std::chrono::steady_clock::now() < give_up) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "load_song kept waiting on the open pipe";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's read end is the same pipe as the child's standard input, so what is left in it
    // is what the loader did not take: the 26 trailing bytes. Buffered reading ahead would fail
    // here too.
    int unread = 0;
    ASSERT_EQ(ioctl(pipe_ends[0], FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(trailing.size())) << "bytes behind the last track were read";
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// ---- heap exhaustion -----------------------------------------------------

TEST_F(SongTest, HeapCapEndsTheProgramWithoutLeaks) {
    Bytes big_body(1000, 0);
    big_body[0] = 0x00; // delta 0
    struct Case {
        const char* name;
        std::size_t cap_bytes;
    };
    // Each cap lets the allocations before the named one through. 4 is less than the 6-byte header
    // body; 20 holds that but not two track records; the last has room for both records, the first
    // body and 10 bytes more, against the 1000 that the second body needs.
    const std::vector<Case> cases = {
        {"header body", 4},
        {"track array", 20},
        {"second track", 2 * sizeof(TrackState) + small_body().size() + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int descriptors = open_descriptor_count();
        std::string path = write_temp_file(
            "big.mid", join({header_chunk(1, 2, 96), track_chunk(), chunk("MTrk", big_body)}));
        heap.cap_bytes = c.cap_bytes;
        EXPECT_EQ(halt_code_of([&] { load_song(path); }), exit_heap_exhausted);
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the song file stayed open";
        // The halt can leave a half-built song, which free_song must be able to release. The count
        // has to reach zero before the heap is reset, because the reset would hide a leak.
        free_song();
        EXPECT_EQ(heap.in_use_bytes, 0u);
        heap = {};
        song = {};
    }
}

// ---- track list ----------------------------------------------------------

TEST_F(SongTest, TrackListLinesOnScreen) {
    Bytes long_body(1234, 0x00);
    long_body[0] = 0x83;
    long_body[1] = 0x60;
    Smf smf(96);
    smf.track_body(long_body).track_body({});
    for (int n = 3; n <= 12; ++n)
        smf.track_body(join({delta(static_cast<uint32_t>(n)), end_of_track()}));
    ASSERT_TRUE(load_bytes(smf.bytes()));
    // The last number on a line is the first delta in ticks, 480 for 0x83 0x60, and a track that
    // starts finished shows -1. Tracks 3 to 12 hold one delta byte and the three of End of Track,
    // hence 4 bytes.
    print_track_list();
    EXPECT_EQ(screen_row(1), "Track #  1,  1234 bytes 480s");
    EXPECT_EQ(screen_row(2), "Track #  2,     0 bytes -1s");
    EXPECT_EQ(screen_row(3), "Track #  3,     4 bytes 3s");
    EXPECT_EQ(screen_row(12), "Track # 12,     4 bytes 12s");
    EXPECT_EQ(screen_row(13), "");
    EXPECT_EQ(console.cursor_row, 13);
    EXPECT_EQ(console.cursor_column, 1);
}

TEST_F(SongTest, TrackListShowsAtMostTheRowsThatFit) {
    struct Case {
        uint16_t tracks;
        int rows;
    };
    // 26 rows is the limit: 26 tracks just fill it, while 27 and 40 load in full but list only 26.
    // The cursor then stands on row 27, which stays blank.
    for (const Case& c : std::vector<Case>{{0, 0}, {26, 26}, {27, 26}, {40, 26}}) {
        SCOPED_TRACE(c.tracks);
        console_reset();
        Smf smf(96);
        for (int n = 0; n < c.tracks; ++n)
            smf.track_body(join({delta(1), end_of_track()}));
        ASSERT_TRUE(load_bytes(smf.bytes()));
        EXPECT_EQ(song.track_count, c.tracks); // every track is loaded
        uint64_t changes = console.change_count;
        print_track_list();
        // With no tracks nothing may be written, not even blanks. The row texts could not show
        // that, so the change counter is compared.
        if (c.rows == 0) {
            EXPECT_EQ(console.change_count, changes) << "something was written";
        } else {
            EXPECT_EQ(screen_row(c.rows), "Track # 26,     4 bytes 1s");
        }
        EXPECT_EQ(console.cursor_row, 1 + c.rows);
        EXPECT_EQ(screen_row(c.rows + 1), "");
        free_song();
    }
}

// ---- the bundled demo song ----------------------------------------------

// Walks one track body as the player reads it; fails on anything the player
// would stop at. Returns the tick of End of Track, adding tempo events to
// tempo_changes.
uint32_t walk_demo_track(const TrackState& track,
                         std::vector<std::pair<uint32_t, int32_t>>& tempo_changes) {
    static const std::set<int> playable_meta = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x0A, 0x20,
                                                0x21, 0x2F, 0x51, 0x54, 0x58, 0x59, 0x7F};
    const uint8_t* data = track.track_data;
    uint32_t length = track.track_length;
    uint32_t position = 0, tick = 0;
    uint8_t running = 0;
    bool complete = false;
    while (position < length) {
        tick += static_cast<uint32_t>(read_vlq(data, length, position, complete));
        EXPECT_TRUE(complete && position < length) << "body ends inside an event";
        if (!complete || position >= length)
            return tick;
        // A byte from 0x80 up is a new status and is consumed; a lower one is already the event's
        // data and stays in place, so the last status applies again. running starts at 0, so a
        // track that opens with a data byte fails the next check.
        if (data[position] >= 0x80)
            running = data[position++];
        EXPECT_NE(running, 0) << "an event without status at byte " << position;
        if (running < 0xF0) {
            uint8_t kind = running >> 4;
            // Program change (0xC) and channel pressure (0xD) carry one data byte, other channel
            // messages two. If this step runs past the body, the loop ends and the missing End of
            // Track is reported.
            position += (kind == 0xC || kind == 0xD) ? 1 : 2;
            continue;
        }
        EXPECT_EQ(running, 0xFF) << "system exclusive ends the program";
        if (position >= length)
            break;
        uint8_t type = data[position++];
        EXPECT_TRUE(playable_meta.count(type)) << "meta type " << int(type) << " ends the program";
        uint32_t size = static_cast<uint32_t>(read_vlq(data, length, position, complete));
        // The three bytes are microseconds per quarter note, high byte first: 07 A1 20 is 500000
        // and is stored as 500 ms. position does not move here, because the step at the end of the
        // loop passes over the event's body.
        if (type == 0x51 && position + 3 <= length)
            tempo_changes.push_back(
                {tick,
                 (data[position] << 16 | data[position + 1] << 8 | data[position + 2]) / 1000});
        if (type == 0x2F) {
            EXPECT_EQ(position + size, length) << "bytes behind End of Track";
            return tick;
        }
        position += size;
    }
    ADD_FAILURE() << "track without End of Track";
    return tick;
}

TEST_F(SongTest, DemoSongLoadsAndPlaysWithinItsLimits) {
    ASSERT_TRUE(load_song(VELKARO_SOURCE_DIR "/examples/demo.mid"))
        << load_error_text(song.load_error);
    EXPECT_GE(song.track_count, 3);
    EXPECT_LE(song.track_count, max_shown_tracks);
    std::vector<std::pair<uint32_t, int32_t>> tempo_changes;
    uint32_t end_tick = 0;
    for (uint16_t n = 0; n < song.track_count; ++n) {
        SCOPED_TRACE(n + 1);
        const TrackState& track = song.tracks[n];
        // A track without a complete first delta starts at its end, so this makes sure there is a
        // byte to look at before the next check reads it.
        ASSERT_GT(track.track_length, track.track_position);
        EXPECT_GE(track.track_data[track.track_position], 0x80)
            << "first event without status byte";
        // The walk begins at byte 0, not at track_position, so the first delta is counted. The
        // track that ends last sets the song's end.
        end_tick = std::max(end_tick, walk_demo_track(track, tempo_changes));
    }
    // the player's clock: 600 ms per quarter until the first tempo event
    std::sort(tempo_changes.begin(), tempo_changes.end());
    int64_t song_ms = 0;
    uint32_t from_tick = 0;
    int32_t tempo_ms = song.tempo_ms;
    for (const auto& [tick, new_tempo_ms] : tempo_changes) {
        // Ticks times ms per quarter, divided by ticks per quarter: at division 96, 192 ticks at
        // 600 ms make 1200 ms. The product is 64-bit so that a long stretch cannot overflow it.
        song_ms += int64_t{tick - from_tick} * tempo_ms / song.division;
        from_tick = tick;
        tempo_ms = new_tempo_ms;
    }
    // The last tempo holds until the final End of Track. end_tick is not below from_tick, as a
    // tempo event lies no later than the end of its own track.
    song_ms += int64_t{end_tick - from_tick} * tempo_ms / song.division;
    EXPECT_FALSE(tempo_changes.empty());
    EXPECT_GE(song_ms, 30000);
    EXPECT_LE(song_ms, 90000);
}

} // namespace
