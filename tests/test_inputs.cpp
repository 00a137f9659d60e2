// Where a run's songs come from and where their renders go: a list of
// files, folders walked whole, names below the inputs' root, a collision
// refused for one song, and the render's limit of song time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/file_list.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace fs = std::filesystem;

namespace {

// The division tells the songs apart on their screens ("Ticks = ...").
Bytes short_song(uint16_t division) {
    Smf smf(division);
    smf.track({delta(0), note_on(0, 60, 100), delta(48), note_off(0, 60, 0), delta(0), end_of_track()});
    return smf.bytes();
}

// A folder of its own each call, though the name is the same.
std::string fresh_folder(const std::string &name) {
    static int made = 0;
    std::string folder = write_temp_file(name + "-" + std::to_string(++made), {});
    fs::remove(folder);
    fs::create_directory(folder);
    return folder;
}

void put(const std::string &path, const Bytes &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(write_temp_file("piece.mid", bytes), path);
}

// The divisions of the screens printed, in order.
std::vector<int> divisions_shown(const std::string &out) {
    std::vector<int> shown;
    for (size_t at = out.find("Ticks = "); at != std::string::npos; at = out.find("Ticks = ", at + 1))
        shown.push_back(std::stoi(out.substr(at + 8)));
    return shown;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(FileList, EachLineIsAPathAsGivenAndEmptyLinesAreNone) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"a.mid\nb.mid\n", {"a.mid", "b.mid"}},
        {"a.mid\n\n\nb.mid", {"a.mid", "b.mid"}}, // no newline after the last
        {"with space.mid\n\ttab.mid \n", {"with space.mid", "\ttab.mid "}},
        {"dos.mid\r\n", {"dos.mid\r"}}, // a carriage return is a byte of the name
        {std::string("\xff\xfe.mid\n-\n", 9), {"\xff\xfe.mid", "-"}},
        {std::string("nul\0in.mid\n", 11), {std::string("nul\0in.mid", 10)}},
        {"\n\n", {}},
    };
    for (const Case &c : cases) {
        std::string list = write_temp_file("list.txt", Bytes(c.text.begin(), c.text.end()));
        std::vector<std::string> files{"given.mid"};
        std::string error;
        ASSERT_TRUE(file_list_read(list, files, error)) << error;
        std::vector<std::string> expected{"given.mid"};
        expected.insert(expected.end(), c.paths.begin(), c.paths.end());
        EXPECT_EQ(files, expected) << c.text;
    }
    // a block boundary inside a line: the line is whole
    std::string long_name(70000, 'x');
    std::string text = "a\n" + long_name + "\nb\n";
    std::string list = write_temp_file("long-list.txt", Bytes(text.begin(), text.end()));
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(file_list_read(list, files, error));
    EXPECT_EQ(files, (std::vector<std::string>{"a", long_name, "b"}));
    EXPECT_FALSE(file_list_read("/nonexistent/list", files, error));
    EXPECT_EQ(error, "/nonexistent/list: the list cannot be read (No such file or directory)");
}

// The list's songs follow the command line's, read from a file or from
// standard input, whatever bytes their names hold.
TEST(FilesFrom, TheListsSongsPlayAfterTheCommandLinesWhateverTheirNames) {
    std::string folder = fresh_folder("listed");
    const std::vector<std::string> names = {"sp ace.mid", "\xff\xfe high.mid", "cr\r.mid", "-dash.mid"};
    std::string text = "\n";
    for (size_t i = 0; i < names.size(); ++i) {
        put(folder + "/" + names[i], short_song(static_cast<uint16_t>(100 + i)));
        text += folder + "/" + names[i] + "\n\n";
    }
    std::string first = write_temp_file("first.mid", short_song(99));
    std::string list = write_temp_file("songs.txt", Bytes(text.begin(), text.end()));
    const std::vector<int> order = {99, 100, 101, 102, 103};
    BinaryRun from_file = run_binary("--no-audio --screen text --files-from " + list + " " + first);
    EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
    EXPECT_EQ(divisions_shown(from_file.out), order);
    BinaryRun from_stdin = run_binary("--no-audio --screen text " + first + " --files-from -", "", list);
    EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
    EXPECT_EQ(divisions_shown(from_stdin.out), order);

    struct Refusal {
        std::string arguments, input, err;
        int exit_code;
    };
    std::string empty = write_temp_file("empty.txt", {});
    std::string with_nul_text = first + "\n" + std::string("x\0y.mid", 7) + "\n";
    std::string with_nul = write_temp_file("nul.txt", Bytes(with_nul_text.begin(), with_nul_text.end()));
    const Refusal refusals[] = {
        {"--files-from " + empty, "/dev/null", "velkaro: " + empty + ": the list names no song\n", 1},
        {"--files-from /nonexistent/list", "/dev/null",
         "velkaro: /nonexistent/list: the list cannot be read (No such file or directory)\n", 1},
        {"--files-from - -", list, "velkaro: standard input (-) can be read only once; try --help\n", 2},
        {"--files-from " + with_nul, "/dev/null",
         "velkaro: a listed name holds a NUL byte, which no file's name can: not played\n"
         "velkaro: 2 songs: 1 played, 1 failed, 0 stopped early\n",
         1},
    };
    for (const Refusal &r : refusals) {
        BinaryRun run = run_binary("--no-audio --screen none " + r.arguments, "", r.input);
        EXPECT_EQ(run.exit_code, r.exit_code) << r.arguments;
        EXPECT_EQ(run.err, r.err) << r.arguments;
    }
}

// A folder is walked at any depth, in the byte order of the whole path:
// "a-b" before "a.mid" before "a/" (0x2D, 0x2E, 0x2F), hidden files and
// folders left out, a link back up the tree not followed round again.
TEST(FolderWalk, ANestedFolderPlaysInTheByteOrderOfItsPaths) {
    std::string root = fresh_folder("walk");
    put(root + "/b.mid", short_song(104));
    put(root + "/a/z.mid", short_song(103));
    put(root + "/a.mid", short_song(102));
    put(root + "/a-b.mid", short_song(101));
    put(root + "/A/deep/er/one.KAR", short_song(100));
    put(root + "/.hidden/x.mid", short_song(90));
    put(root + "/a/.h.mid", short_song(91));
    fs::create_directory_symlink("..", root + "/a/up");
    BinaryRun run = run_binary("--gm --no-audio --screen text " + root);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(divisions_shown(run.out), (std::vector<int>{100, 101, 102, 103, 104}));

    // as written a folder is no song, unless it renders into a folder
    std::string out = fresh_folder("walk-out");
    BinaryRun rendered = run_binary("--screen none -o " + out + " " + root);
    EXPECT_EQ(rendered.exit_code, 0) << rendered.err;
    for (const char *name : {"A/deep/er/one.wav", "a-b.wav", "a.wav", "a/z.wav", "b.wav"})
        EXPECT_TRUE(fs::is_regular_file(out + "/" + name)) << name;
    EXPECT_EQ(count_of(rendered.err, "\n"), 1u) << rendered.err; // the run's count alone
    EXPECT_EQ(run_binary("--no-audio --screen none " + root).err, "velkaro: " + root + ": is a directory\n");
}

// Renders into a folder keep each song's path below the songs' common
// folder, or below --input-root; a song outside that root is refused alone.
TEST(RenderNames, EachSongKeepsItsPathBelowTheInputsRoot) {
    std::string root = fresh_folder("names");
    put(root + "/set/x/song.mid", short_song(96));
    put(root + "/set/y/song.mid", short_song(120));
    put(root + "/set/y/z/other.mid", short_song(96));
    put(root + "/elsewhere.mid", short_song(96));
    std::string x = root + "/set/x/song.mid", y = root + "/set/y/song.mid", z = root + "/set/y/z/other.mid";
    struct Case {
        std::string arguments;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {x + " " + y + " " + z, {"x/song.wav", "y/song.wav", "y/z/other.wav"}},
        {y + " " + z, {"song.wav", "z/other.wav"}},
        {"--input-root " + root + " " + x + " " + y, {"set/x/song.wav", "set/y/song.wav"}},
        {"--input-root " + root + "/set/ " + x, {"x/song.wav"}},
        {x, {"song.wav"}}, // one song: its name alone, as ever
        {root + "/set/x/../y/song.mid " + x, {"x/song.wav", "y/song.wav"}},
    };
    for (const Case &c : cases) {
        std::string out = fresh_folder("names-out");
        BinaryRun run = run_binary("--screen none -o " + out + " " + c.arguments);
        EXPECT_EQ(run.exit_code, 0) << c.arguments << ": " << run.err;
        std::vector<std::string> written;
        for (const auto &entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                written.push_back(fs::relative(entry.path(), out).string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written) << c.arguments;
    }
    std::string alone = write_temp_file("alone.wav", {});
    ASSERT_EQ(run_binary("--screen none -o " + alone + " " + y).exit_code, 0);
    std::string out = fresh_folder("names-root");
    BinaryRun outside = run_binary("--screen none -o " + out + " --input-root " + root + "/set " + x + " " +
                                   root + "/elsewhere.mid " + y);
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_EQ(outside.err, "velkaro: " + root + "/elsewhere.mid: not below the input root " + root +
                               "/set; not rendered\n"
                               "velkaro: 3 songs: 2 written, 1 failed, 0 stopped early\n");
    EXPECT_EQ(read_whole_file(out + "/y/song.wav"), read_whole_file(alone)) << "byte for byte as alone";
    BinaryRun no_folder = run_binary("--screen none -o " + alone + " --input-root " + root + " " + x);
    EXPECT_EQ(no_folder.exit_code, 2);
    EXPECT_NE(no_folder.err.find("--input-root"), std::string::npos) << no_folder.err;
}

// A name that two songs would still share is refused for the later one
// alone, with a line naming both; the others render and the exit code
// says a song failed.
TEST(RenderNames, ACollisionIsRefusedForThatSongAloneAndTheRunGoesOn) {
    std::string songs = fresh_folder("collide");
    put(songs + "/tune.mid", short_song(96));
    put(songs + "/tune.MIDI", short_song(120));
    put(songs + "/other.mid", short_song(96));
    std::string a = songs + "/tune.mid", b = songs + "/tune.MIDI", c = songs + "/other.mid";
    struct Case {
        std::string arguments, refused, taken_by;
        std::string report;
    };
    const Case cases[] = {
        {a + " " + b + " " + c, b, a, "3 songs: 2 written, 1 failed, 0 stopped early"},
        {a + " " + a, a, a, "2 songs: 1 written, 1 failed, 0 stopped early"},
    };
    for (const Case &k : cases) {
        std::string out = fresh_folder("collide-out");
        BinaryRun run = run_binary("--screen none -o " + out + " " + k.arguments);
        EXPECT_EQ(run.exit_code, 1) << k.arguments;
        EXPECT_EQ(run.err, "velkaro: " + k.refused + ": would render to " + out + "/tune.wav as " + k.taken_by +
                               " does; not rendered\nvelkaro: " + k.report + "\n")
            << k.arguments;
        std::string alone = write_temp_file("tune-alone.wav", {});
        ASSERT_EQ(run_binary("--screen none -o " + alone + " " + a).exit_code, 0);
        EXPECT_EQ(read_whole_file(out + "/tune.wav"), read_whole_file(alone)) << "the first song keeps the name";
    }
}

uint32_t little_endian_32(const std::string &bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Frames in a 16-bit PCM WAV: the data chunk's size over the frame's.
uint64_t wav_frames(const std::string &wav, int channels) {
    size_t data = wav.find("data");
    return data == std::string::npos ? 0 : little_endian_32(wav, data + 4) / (2u * channels);
}

// --max-seconds ends a render there: the files end at the limit, one notice
// says so, and the run's count says how many songs were cut.
TEST(RenderLimit, AnHourLongGapEndsAtTheLimitWithOneNotice) {
    Smf gap(96);
    gap.track({delta(0), note_on(0, 60, 100), delta(96 * 2 * 3600), note_off(0, 60, 0), delta(0), end_of_track()});
    std::string song = write_temp_file("gap.mid", gap.bytes());
    struct Case {
        std::string arguments;
        int channels;
    };
    const Case cases[] = {{"-d speaker", 1}, {"-d fm", 1}, {"--gm -d fm", 2}, {"--gm -d speaker --rate 8000", 1}};
    for (const Case &c : cases) {
        std::string wav = write_temp_file("limit.wav", {}), vgm = write_temp_file("limit.vgm", {});
        bool fm = c.arguments.find("fm") != std::string::npos;
        BinaryRun run = run_binary(c.arguments + " --screen none --max-seconds 2 -o " + wav +
                                   (fm ? " --capture " + vgm : "") + " " + song);
        EXPECT_EQ(run.exit_code, 0) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.err, "velkaro: " + song + ": the render stopped at the limit of 2 s of song time "
                                                "(--max-seconds); the file holds the song up to there\n")
            << c.arguments;
        uint32_t rate = c.arguments.find("8000") != std::string::npos ? 8000 : 44100;
        EXPECT_EQ(wav_frames(read_whole_file(wav), c.channels), 2u * rate) << c.arguments;
        if (fm) {
            EXPECT_EQ(little_endian_32(read_whole_file(vgm), 0x18), 2u * 44100) << c.arguments << ": the capture too";
        }
    }
    // a song that goes on past the limit ends at its next pass (600 ms on), not an hour on
    Smf dense(96);
    Bytes notes;
    for (int i = 0; i < 7200; ++i)
        notes = join({notes, delta(0), note_on(0, 60, 100), delta(96), note_off(0, 60, 0)});
    dense.track_body(join({notes, delta(0), end_of_track()}));
    std::string dense_song = write_temp_file("dense.mid", dense.bytes());
    std::string dense_wav = write_temp_file("dense.wav", {});
    BinaryRun stopped = run_binary("--screen text --max-seconds 2 -o " + dense_wav + " " + dense_song);
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("\n00:00:02.400\n"), std::string::npos) << stopped.out;
    EXPECT_EQ(wav_frames(read_whole_file(dense_wav), 1), 2u * 44100);

    // within the limit nothing changes
    std::string at_limit = write_temp_file("within.wav", {}), unlimited = write_temp_file("plain.wav", {});
    std::string two_notes = write_temp_file("two.mid", short_song(96));
    ASSERT_EQ(run_binary("--screen none --max-seconds 100 -o " + at_limit + " " + two_notes).err, "");
    ASSERT_EQ(run_binary("--screen none -o " + unlimited + " " + two_notes).exit_code, 0);
    EXPECT_EQ(read_whole_file(at_limit), read_whole_file(unlimited));

    // in a batch the outcome reaches the song's manifest line; the length stays the song's (72 minutes at
    // the 600 ms quarter the program as written starts with)
    std::string out = fresh_folder("limit-batch"), manifest = write_temp_file("limit.jsonl", {});
    BinaryRun batch = run_binary("--screen none --max-seconds 2 -o " + out + " --manifest " + manifest + " " +
                                 song + " " + two_notes);
    EXPECT_EQ(batch.exit_code, 0) << batch.err;
    EXPECT_NE(batch.err.find("velkaro: 2 songs: 2 written, 0 failed, 0 stopped early\n"
                             "velkaro: 1 of 2 songs cut at the render's limit of song time (--max-seconds)\n"),
              std::string::npos)
        << batch.err;
    std::string lines = read_whole_file(manifest);
    ASSERT_EQ(count_of(lines, "\n"), 2u) << lines;
    std::string cut = lines.substr(0, lines.find('\n')), whole = lines.substr(lines.find('\n') + 1);
    EXPECT_NE(cut.find("\"length_ms\":4320000,"), std::string::npos) << cut;
    EXPECT_NE(cut.find("\"outcome\":\"limit\""), std::string::npos) << cut;
    EXPECT_NE(whole.find("\"outcome\":\"written\""), std::string::npos) << whole;
    EXPECT_EQ(run_binary("--no-audio --max-seconds 2 " + song).exit_code, 2) << "a limit of renders only";
}

// No render goes past six hours of song time unless told to: a single
// delta of 0x0FFFFFFF ticks (16 days) ends there, with the notice. At 8 kHz
// to standard output, so that the test writes no file of gigabytes.
TEST(RenderLimit, TheDefaultLimitEndsASixteenDayDelta) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(0x0FFFFFFF), note_off(0, 60, 0), delta(0), end_of_track()});
    std::string song = write_temp_file("sixteen-days.mid", smf.bytes());
    std::string count = write_temp_file("bytes.txt", {}), err = write_temp_file("limit-err.txt", {}),
                code = write_temp_file("code.txt", {});
    // timeout: without the limit the render would go on for hours
    std::system(("{ SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=" + isolated_config_home +
                 " timeout 600 " VELKARO_BINARY " --screen none --rate 8000 -o - " + song + " </dev/null 2>" + err +
                 "; echo $? >" + code + "; } | wc -c >" + count)
                    .c_str());
    EXPECT_EQ(read_whole_file(code), "0\n");
    EXPECT_EQ(read_whole_file(err), "velkaro: " + song + ": the render stopped at the limit of 21600 s of song "
                                                         "time (--max-seconds); the file holds the song up to there\n");
    EXPECT_EQ(std::stoull(read_whole_file(count)), 44u + 2u * 6 * 3600 * 8000) << "six hours at 8 kHz, mono";
}

} // namespace
