// The options file: its words split as a shell splits them, its place, and
// through the built binary: found, overridden by the command line, negated,
// ignored with --no-config, and a bad line as a usage error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "support/run_binary.h"
#include "support/signal.h"
#include "support/smf_builder.h"

namespace fs = std::filesystem;

namespace {

// Each good line must give exactly its words, in order. The failing lines after them only need a
// false return and some error text. The wording a user sees is checked through the binary in
// ABadLineIsAUsageErrorNamingTheFileAndTheLine.
TEST(ConfigFile, WordsAreSplitAsAShellSplitsThem) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"# only a comment", {}},
        {"--device fm", {"--device", "fm"}},
        {"  --gain   -3\t--skip-unknown  ", {"--gain", "-3", "--skip-unknown"}},
        {"--device fm # FM always", {"--device", "fm"}},
        {"--audio-driver 'pulse audio'", {"--audio-driver", "pulse audio"}},
        {"--audio-driver \"a \\\"b\\\" c\"", {"--audio-driver", "a \"b\" c"}},
        {"--audio-driver \"\\n stays\"", {"--audio-driver", "\\n stays"}}, // only \" \\ \$ \` escape
        {"--audio-driver a\\ b", {"--audio-driver", "a b"}},
        {"--gain=-3", {"--gain=-3"}},
        {"x#y", {"x#y"}},                                  // # inside a word is the word's
        {"'#not' \"#a\" #comment", {"#not", "#a"}},
        {"'$HOME' \"$HOME\" ~", {"$HOME", "$HOME", "~"}}, // no expansion
        {"''", {""}},
        {"a''b\"\"c", {"abc"}},
        {"--screen none\r", {"--screen", "none"}},         // a file written on Windows
    };
    for (const Case& c : cases) {
        // Fresh for every case, so the check does not depend on whether the splitter clears what
        // an earlier line left.
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(config_split_line(c.line, words, error)) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
    // Three lines that end too soon: inside single quotes, inside double quotes, and after a lone
    // backslash with nothing left to escape.
    for (const char* bad : {"--audio-driver 'open", "--audio-driver \"open", "--device fm \\"}) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(config_split_line(bad, words, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// An absolute first argument wins. Null, empty or relative, it is passed over for .config under
// the second, and with neither there is no path, shown by an empty string.
TEST(ConfigFile, ItsPlaceFollowsTheXdgRule) {
    EXPECT_EQ(config_file_path("/x/config", "/home/u"), "/x/config/velkaro/options");
    EXPECT_EQ(config_file_path(nullptr, "/home/u"), "/home/u/.config/velkaro/options");
    EXPECT_EQ(config_file_path("", "/home/u"), "/home/u/.config/velkaro/options");
    EXPECT_EQ(config_file_path("relative", "/home/u"), "/home/u/.config/velkaro/options");
    EXPECT_EQ(config_file_path(nullptr, nullptr), "");
}

// A configuration home holding `text` as its options file.
std::string config_home(const std::string& name, const std::string& text) {
    // The placeholder file is written only to learn the directory that temporary files go to; its
    // content plays no part.
    fs::path home = fs::path(write_temp_file("placeholder", {})).parent_path() / name;
    // Clear what an earlier run left under the same name, then make the directory, since an
    // ofstream does not create missing directories.
    fs::remove_all(home);
    fs::create_directories(home / "velkaro");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is on disk before a binary starts.
    std::ofstream(home / "velkaro" / "options") << text;
    return home.string();
}

std::string with_home(const std::string& home) { return "XDG_CONFIG_HOME=" + home; }

// The song stops at a lyric after its first note unless unknown events are skipped.
std::string song_with_a_lyric() {
    // 96 ticks make a quarter note. With no tempo event the MIDI default of 120 beats a minute
    // holds, so each note lasts 0.5 s and the lyric falls between them, at tick 96. Playing past
    // it adds about half a second of sound, which the tests measure.
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(96), note_off(0, 60, 0), delta(0), meta_text(0x05, "la"),
               delta(0), note_on(0, 64, 100), delta(96), note_off(0, 64, 0), delta(0), end_of_track()});
    return write_temp_file("config_song.mid", smf.bytes());
}

// What the program said and what it rendered, kept together so that a test can compare messages
// and sound of the same run.
struct Rendered {
    BinaryRun run;
    std::vector<float> samples;
};

Rendered render(const std::string& arguments, const std::string& home) {
    // The same path serves every render. Emptying it first keeps a run that writes nothing from
    // being judged by the sound of the run before.
    std::string wav = write_temp_file("config.wav", {});
    Rendered r{run_binary("--screen none -o " + wav + " " + arguments, with_home(home)), {}};
    // Read into memory here, because the next render overwrites the file while the test still
    // compares the earlier result.
    r.samples = read_sound_file(wav);
    return r;
}

// The message on stderr is the sign to look for: a song that stops at the lyric still exits with
// 0, so the exit code cannot tell the two apart.
bool stopped_at_the_lyric(const Rendered& r) { return r.run.err.find("stopped at a lyric") != std::string::npos; }

TEST(ConfigFile, FoundOverriddenNegatedAndIgnored) {
    std::string song = song_with_a_lyric();
    // An empty options file, not merely none: it points the baseline run away from whatever
    // options the person running the tests has.
    std::string empty = config_home("config-empty", "");
    // The -6 dB has to show up as a level ratio of 10^(-6/20), about 0.501, against the baseline.
    std::string home = config_home("config-set", "# my defaults\n\n--skip-unknown --gain -6   # softer\n");
    Rendered plain = render(song, empty);
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
    EXPECT_TRUE(stopped_at_the_lyric(plain)) << plain.run.err;

    Rendered found = render(song, home);
    ASSERT_EQ(found.run.exit_code, 0) << found.run.err;
    EXPECT_FALSE(stopped_at_the_lyric(found)) << "the file's --skip-unknown";
    EXPECT_GT(found.samples.size(), plain.samples.size() + 44100 / 2) << "played past the lyric";
    // Measured from sample 4410 on, 0.1 s into the first note at 44100 a second, a note that both
    // renders contain.
    double plain_level = rms(plain.samples, 4410, 22050), found_level = rms(found.samples, 4410, 22050);
    EXPECT_NEAR(dbfs(found_level / plain_level), -6, 0.1) << "the file's --gain";

    // Overriding works option by option: the level returns to the baseline's while the file's
    // --skip-unknown still holds.
    Rendered overridden = render("--gain 0 " + song, home);
    EXPECT_NEAR(dbfs(rms(overridden.samples, 4410, 22050) / plain_level), 0, 0.1) << "the command line's --gain";
    EXPECT_FALSE(stopped_at_the_lyric(overridden));

    Rendered negated = render("--no-skip-unknown " + song, home);
    EXPECT_TRUE(stopped_at_the_lyric(negated)) << negated.run.err;
    // Only the lengths are compared: the file's --gain -6 still applies here, so the samples
    // themselves differ from the baseline's.
    EXPECT_EQ(negated.samples.size(), plain.samples.size());

    Rendered ignored = render("--no-config " + song, home);
    EXPECT_EQ(ignored.samples, plain.samples) << "--no-config: as with no file";
    EXPECT_TRUE(stopped_at_the_lyric(ignored));

    // without XDG_CONFIG_HOME the file is looked for under HOME
    fs::path user = fs::path(write_temp_file("placeholder", {})).parent_path() / "config-user";
    fs::remove_all(user);
    fs::create_directories(user / ".config" / "velkaro");
    std::ofstream(user / ".config" / "velkaro" / "options") << "--skip-unknown\n";
    std::string wav = write_temp_file("config-home.wav", {});
    // env -u takes out an XDG_CONFIG_HOME inherited from the tester's shell, which would otherwise
    // win over HOME.
    BinaryRun under_home =
        run_binary("--screen none -o " + wav + " " + song, "env -u XDG_CONFIG_HOME HOME=" + user.string());
    EXPECT_EQ(under_home.exit_code, 0) << under_home.err;
    EXPECT_EQ(under_home.err.find("stopped at a lyric"), std::string::npos) << under_home.err;
}

// A --format in the file sets the type where no name gives it, and does not
// quarrel with a render file's own name.
TEST(ConfigFile, AFormatThereIsADefaultNotAnError) {
    std::string song = song_with_a_lyric();
    std::string home = config_home("config-format", "--format flac --rate 22050\n");
    std::string wav = write_temp_file("config-named.wav", {});
    BinaryRun named = run_binary("--screen none -o " + wav + " " + song, with_home(home));
    EXPECT_EQ(named.exit_code, 0) << named.err;
    // RIFF opens a WAV file and fLaC a FLAC stream, so the first four bytes tell which type was
    // written, whatever the name says.
    EXPECT_EQ(read_whole_file(wav).substr(0, 4), "RIFF");
    // Standard output has no name to give a type, so the file's --format decides. --screen none
    // matters here: screen text on the same stream would mix with the audio.
    BinaryRun to_stdout = run_binary("--screen none -o - " + song, with_home(home));
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out.substr(0, 4), "fLaC");
}

// Each bad line gets one line on stderr, in the program's words: the file,
// the line's number, what is wrong, and for a line written as settings
// files often are, the option as it is written here.
TEST(ConfigFile, ABadLineIsAUsageErrorNamingTheFileAndTheLine) {
    struct Case {
        std::string text;
        int line;
        std::string message;
    };
    const std::string here = "options are written here as on the command line: ";
    // Follows the option as typed but without its value: --port-log=x.log is reported as
    // --port-log.
    const std::string not_here = " goes on the command line (the options file holds how songs play and "
                                 "sound, not files or targets)";
    // For lines in settings style the message offers the option to write instead: "= false"
    // becomes the --no- form, a value that is neither true nor false gets both forms, and a
    // missing value gets the list of choices.
    const Case cases[] = {
        {"--device fm\n--gain loud\n", 2, "--gain: \"loud\" is not a number (-30 to +20)"},
        {"# ok\n\n--device piano\n", 3, "--device: \"piano\" is not one of speaker, fm, auto"},
        {"--bogus\n", 1, "--bogus is not an option"},
        {"--gain\n", 1, "--gain needs a value (DB)"},
        {"--render out.wav\n", 1, "--render" + not_here},
        {"-o out.wav\n", 1, "-o" + not_here},
        {"--port-log=x.log\n", 1, "--port-log" + not_here},
        {"--capture x.vgm\n", 1, "--capture" + not_here},
        {"song.mid\n", 1, "\"song.mid\" is not an option (songs and targets go on the command line)"},
        {"--skip-unknown\n--audio-driver 'pulse\n", 2, "a single quote is not closed"},
        {"--skip-unknown true\n", 1, "--skip-unknown takes no value (\"true\")"},
        {"--skip-unknown=maybe\n", 1, "--skip-unknown takes no value (\"maybe\")"},
        {"skip-unknown = true\n", 1, here + "--skip-unknown"},
        {"skip-unknown\n", 1, here + "--skip-unknown"},
        {"skip-unknown=false\n", 1, here + "--no-skip-unknown"},
        {"skip-unknown = perhaps\n", 1, here + "--skip-unknown or --no-skip-unknown"},
        {"--skip-unknown = true\n", 1, here + "--skip-unknown"},
        {"device = fm\n", 1, here + "--device fm"},
        {"--device = fm\n", 1, here + "--device fm"},
        {"gain -6\n", 1, here + "--gain -6"},
        {"screen =\n", 1, here + "--screen text|ansi|none"},
    };
    std::string song = song_with_a_lyric();
    // Gives each case a directory of its own, so its options file stays apart from the others.
    int n = 0;
    for (const Case& c : cases) {
        std::string home = config_home("config-bad-" + std::to_string(n++), c.text);
        BinaryRun bad = run_binary("--screen none --no-audio " + song, with_home(home));
        std::string where = home + "/velkaro/options line " + std::to_string(c.line) + ": ";
        EXPECT_EQ(bad.exit_code, 2) << c.text;
        // The whole of stderr is compared, so a second message or a missing newline fails too.
        EXPECT_EQ(bad.err, "velkaro: " + where + c.message + "; try --help\n") << c.text;
        EXPECT_EQ(bad.out, "") << "nothing played";
        BinaryRun ignored = run_binary("--screen none --no-config -o /dev/null " + song, with_home(home));
        EXPECT_EQ(ignored.exit_code, 0) << "--no-config does not read it: " << ignored.err;
    }
}

// The options file's --loop, --fade and --bank need its --gm, or the command line's;
// a --no-gm on the command line drops them with the General MIDI they set.
TEST(ConfigFile, LoopAndFadeThereNeedGeneralMidi) {
    // The refusal begins at "line N:", after the file's path, which is known only at run time.
    // Empty means the options are accepted, and then only the exit code is judged.
    struct Case {
        std::string text, arguments;
        int exit_code;
        std::string refusal;
    };
    const Case cases[] = {
        {"--device fm\n--loop 3\n", "", 2, "line 2: --loop plays a General MIDI song's loop: it needs --gm"},
        {"--fade 2\n", "", 2, "line 1: --fade fades a looping General MIDI song: it needs --gm"},
        {"--gm\n--loop 3\n", "", 0, ""},
        {"--loop 3 --fade 2\n", "--gm", 0, ""},
        {"--gm --loop 3\n", "--no-gm", 0, ""},
        {"--bank /no/such.wad\n", "", 2, "line 1: --bank sets General MIDI's FM instruments: it needs --gm"},
        {"--gm --bank /no/such.wad\n", "--no-gm", 0, ""}, // dropped with --gm: never read
        {"--chip opl2\n", "", 2, "line 1: --chip chooses the chip General MIDI plays on: it needs --gm"},
        {"--gm --chip opl2\n", "", 0, ""},
        {"--gm --chip opl3\n", "--no-gm", 0, ""},
        {"--chips 2\n", "", 2, "line 1: --chips sets how many chips General MIDI plays on: it needs --gm"},
        {"--gm --chips 2\n", "--no-gm", 0, ""},
        {"--gm --chips 2\n", "-d fm", 0, ""},
    };
    std::string song = song_with_a_lyric();
    int n = 0;
    for (const Case &c : cases) {
        std::string home = config_home("config-loop-" + std::to_string(n++), c.text);
        BinaryRun run = run_binary("--screen none -o /dev/null --format wav --skip-unknown " + c.arguments + " " + song,
                                   with_home(home));
        EXPECT_EQ(run.exit_code, c.exit_code) << c.text << run.err;
        if (!c.refusal.empty()) {
            EXPECT_EQ(run.err, "velkaro: " + home + "/velkaro/options " + c.refusal + "; try --help\n") << c.text;
        }
    }
}

// The command line's own ways of writing an option work in the file too.
TEST(ConfigFile, TheCommandLinesFormsAreTaken) {
    struct Case {
        std::string text;
        bool skips;
    };
    const Case cases[] = {
        {"--skip-unknown\n", true},
        {"--skip-unknown=true\n", true},
        {"--skip-unknown=false\n", false},
        {"--skip-unknown\n--no-skip-unknown\n", false},
        {"-dfm --skip-unknown\n", true},
        {"--device=fm --gain=-3\n", false},
    };
    std::string song = song_with_a_lyric();
    int n = 0;
    for (const Case& c : cases) {
        Rendered r = render(song, config_home("config-form-" + std::to_string(n++), c.text));
        EXPECT_EQ(r.run.exit_code, 0) << c.text << r.run.err;
        EXPECT_EQ(stopped_at_the_lyric(r), !c.skips) << c.text << r.run.err;
    }
}

} // namespace
