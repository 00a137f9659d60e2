// Several songs in one call, through the built binary: each plays as a
// program of its own, renders go into a folder, and the run's exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

// The division tells the songs apart on their screens ("Ticks = ...").
std::string song_file(const std::string &name, uint8_t note, const std::string &track_name,
                      uint16_t division = 96) {
    Smf smf(division);
    // The one note lasts 48 ticks, half a quarter at division 96 and two fifths of one at 120,
    // which keeps each song short. The track name is a meta event that the program passes without
    // stopping, so these songs play to their end even without --gm.
    smf.track({delta(0), meta_text(0x03, track_name), delta(0), note_on(0, note, 100), delta(48),
               note_off(0, note, 0), delta(0), end_of_track()});
    return write_temp_file(name, smf.bytes());
}

// Gives the path of a new empty folder. write_temp_file supplies the path but leaves a file there,
// which has to go before a directory can take its name.
std::string fresh_folder(const std::string &name) {
    std::string folder = write_temp_file(name, {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    return folder;
}

// Counts the places where `what` starts in `text`. The search resumes one character after each
// hit, so overlapping matches count too: "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(SeveralFiles, EachSongPlaysAsItsOwnProgramAndAFailedOneDoesNotStopTheRun) {
    std::string a = song_file("first.mid", 60, "First", 96),
                b = song_file("second.mid", 67, "Second", 120);
    BinaryRun both = run_binary("--no-audio " + a + " " + b);
    EXPECT_EQ(both.exit_code, 0) << both.err;
    EXPECT_EQ(count_of(both.out, "Velkaro\n"), 2u) << "a screen per song";
    EXPECT_LT(both.out.find("Ticks = 96\n"), both.out.find("Ticks = 120\n"));
    BinaryRun second_alone = run_binary("--no-audio " + b);
    // The last heading marks where the second song's screen begins. From there to the end, the
    // output must equal the whole output of a run with that song only, so nothing of the first
    // song may carry over.
    EXPECT_EQ(both.out.substr(both.out.rfind("Velkaro\n")), second_alone.out)
        << "the second as if alone";

    // The missing file stands between the two good ones, so the song after it shows that the run
    // went on. One failure is enough for exit code 1, even though two songs played.
    BinaryRun with_missing = run_binary("--no-audio " + a + " /nonexistent.mid " + b);
    EXPECT_EQ(with_missing.exit_code, 1);
    EXPECT_EQ(with_missing.err, "velkaro: /nonexistent.mid: not found\n"
                                "velkaro: 3 songs: 2 played, 1 failed, 0 stopped early\n");
    EXPECT_EQ(count_of(with_missing.out, "Done."), 2u) << "the others still play";

    // Here "-" takes the second song's place and b is fed in as the input. Its division of 120 on
    // the screen tells it from the first song, which has 96.
    BinaryRun from_stdin = run_binary("--no-audio " + a + " -", "", b);
    EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
    EXPECT_NE(from_stdin.out.find("Ticks = 120\n"), std::string::npos)
        << "the second from standard input";
}

TEST(SeveralFiles, RendersGoIntoAFolderByteForByteAsAlone) {
    std::string a = song_file("one.mid", 60, "One"), b = song_file("two.mid", 72, "Two");
    std::string folder = fresh_folder("renders");
    // Each render is named after its song with the extension changed, so two.mid becomes two.wav
    // in the folder.
    BinaryRun both = run_binary("--device fm --render " + folder + " " + a + " " + b);
    ASSERT_EQ(both.exit_code, 0) << both.err;
    std::string alone = write_temp_file("two-alone.wav", {});
    ASSERT_EQ(run_binary("--device fm --render " + alone + " " + b).exit_code, 0);
    EXPECT_EQ(read_whole_file(folder + "/two.wav"), read_whole_file(alone));
    EXPECT_TRUE(std::filesystem::exists(folder + "/one.wav"));
    // The same song and folder with another format: one.flac lands beside one.wav. Only the first
    // four bytes are compared, the marker that opens a FLAC stream.
    BinaryRun flac = run_binary("--render " + folder + " --format flac " + a);
    EXPECT_EQ(flac.exit_code, 0) << flac.err;
    EXPECT_EQ(read_whole_file(folder + "/one.flac").substr(0, 4), "fLaC");
}

// Each stop says why as it happens; in a long run those lines scroll by, so
// the run ends with a count of what became of its songs, and its last line
// counts the early stops once more.
TEST(SeveralFiles, TheLastLinesCountTheSongsAndThoseThatStoppedAtAnUnknownEvent) {
    Smf sysex(96), lyric(96);
    // In the system-exclusive event, the 0x05 is the length of what follows it, the closing 0xF7
    // included. The event comes after a note has started, so this song stops midway, while the
    // lyric song meets its unknown event at the very start.
    sysex.track({delta(0), note_on(0, 60, 100), delta(24), raw({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) /* GM reset */, delta(24),
                 note_off(0, 60, 0), delta(0), end_of_track()});
    lyric.track({delta(0), meta_text(0x05, "la"), delta(0), end_of_track()});
    std::string a = write_temp_file("stops-sysex.mid", sysex.bytes()), b = song_file("stops-plays.mid", 60, "P"),
                c = write_temp_file("stops-lyric.mid", lyric.bytes());
    const std::string summary =
        "velkaro: 3 songs: 1 played, 0 failed, 2 stopped early\n"
        "velkaro: 2 of 3 songs stopped early at a system-exclusive or unknown meta event; "
        "add --gm to play them as General MIDI, or --skip-unknown to pass such events\n";
    BinaryRun run = run_binary("--no-audio --screen none " + a + " " + b + " " + c);
    // An early stop is not a failure, so the exit code stays 0.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Four lines: one from each of the two songs that stopped, then the two of the summary.
    EXPECT_EQ(count_of(run.err, "\n"), 4u) << run.err;
    EXPECT_EQ(count_of(run.err, "stopped at a"), 2u) << "each said why: " << run.err;
    // Without this check, a shorter text would make the unsigned subtraction below wrap round and
    // substr throw.
    ASSERT_GE(run.err.size(), summary.size());
    EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary) << run.err;
    BinaryRun skipped = run_binary("--no-audio --screen none --skip-unknown " + a + " " + b + " " + c);
    EXPECT_EQ(skipped.err, "velkaro: 3 songs: 3 played, 0 failed, 0 stopped early\n") << "nothing stopped";
    std::string folder = fresh_folder("counted");
    // One song for each outcome: a stops early, the missing file fails and b is written. When
    // rendering, the count says "written" where it otherwise says "played".
    BinaryRun rendered = run_binary("--screen none -o " + folder + " " + a + " /nonexistent.mid " + b);
    EXPECT_EQ(rendered.exit_code, 1);
    EXPECT_NE(rendered.err.find("velkaro: 3 songs: 1 written, 1 failed, 1 stopped early\n"), std::string::npos)
        << rendered.err;
    BinaryRun alone = run_binary("--no-audio --screen none " + a);
    EXPECT_EQ(count_of(alone.err, "\n"), 1u) << "one song: its own line says it all: " << alone.err;
}

TEST(SeveralFiles, CombinationsThatCannotWorkAreUsageErrors) {
    std::string a = song_file("u1.mid", 60, "A");
    std::string folder = fresh_folder("usage");
    // The song itself is valid, so only the combination of arguments can be refused. All output
    // paths lie in the one folder, which lets a single check at the end show that nothing was
    // created.
    const std::string cases[] = {
        a + " " + a + " --render " + folder + "/x.wav",        // a file for several songs
        a + " " + a + " --port-log " + folder + "/p.log",      // one log per song only
        a + " " + a + " -d fm --capture " + folder + "/c.vgm", // one capture per song only
        "- - ",                                                // standard input twice
        a + " --format flac --render " + folder + "/x.wav",    // --format is for folders
    };
    for (const std::string &arguments : cases) {
        BinaryRun bad = run_binary(arguments);
        // Usage errors have their own exit code, 2, apart from the 1 of a song that failed.
        EXPECT_EQ(bad.exit_code, 2) << arguments;
        EXPECT_EQ(count_of(bad.err, "\n"), 1u) << arguments << ": " << bad.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing played, nothing written";
}

// With --gm a folder given as a FILE plays its MIDI files in name order, as
// several files do: any case of .mid, .midi, .rmi, .kar; not other files,
// hidden ones or folders. An empty folder says so in one line.
TEST(SeveralFiles, AFolderWithGeneralMidiPlaysItsSongsInNameOrder) {
    std::string folder = fresh_folder("songs");
    // The later name is copied first, so the order of creation differs from the order of names.
    // The copies also need a folder without these names, since copy_file throws when its target
    // exists.
    std::filesystem::copy_file(song_file("first.mid", 60, "First", 96), folder + "/e.midi");
    std::filesystem::copy_file(song_file("second.mid", 67, "Second", 120), folder + "/d.RMI");
    // The empty files show which names are picked: a.mid, b.MID and c.Kar each fail with a line of
    // their own, in name order, while notes.txt and .hidden.mid must leave no line. The folder
    // inner.mid must leave none either.
    for (const char *empty : {"b.MID", "a.mid", "c.Kar", "notes.txt", ".hidden.mid"})
        std::filesystem::copy_file(write_temp_file("empty.mid", {}), folder + "/" + empty);
    std::filesystem::create_directory(folder + "/inner.mid");
    std::string renders = fresh_folder("folder-renders");
    BinaryRun run = run_binary("--gm --screen text -o " + renders + " " + folder);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "velkaro: " + folder + "/a.mid: empty file\n"
                       "velkaro: " + folder + "/b.MID: empty file\n"
                       "velkaro: " + folder + "/c.Kar: empty file\n"
                       "velkaro: 5 songs: 2 written, 3 failed, 0 stopped early\n");
    // d.RMI is a copy of the song with division 120, so its screen has to come first.
    EXPECT_LT(run.out.find("Ticks = 120\n"), run.out.find("Ticks = 96\n")) << "d.RMI before e.midi";
    EXPECT_TRUE(std::filesystem::exists(renders + "/d.wav"));
    EXPECT_TRUE(std::filesystem::exists(renders + "/e.wav"));

    std::string empty = fresh_folder("no-songs");
    std::filesystem::copy_file(write_temp_file("readme.txt", {}), empty + "/readme.txt");
    BinaryRun none = run_binary("--gm --no-audio " + empty);
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "velkaro: " + empty + ": no MIDI files in this folder (.mid, .midi, .rmi, .kar)\n");
    EXPECT_EQ(none.out, "");

    // Without --gm the folder counts as a single input that fails, and its songs are not looked
    // for.
    BinaryRun as_written = run_binary("--no-audio " + folder);
    EXPECT_EQ(as_written.exit_code, 1);
    EXPECT_EQ(as_written.err, "velkaro: " + folder + ": is a directory\n") << "without --gm, as written";
}

} // namespace
