// Options that shape the sound, through the built binary: gain with its
// clipping report, transposition, the audio driver, and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/run_binary.h"
#include "support/signal.h"
#include "support/smf_builder.h"

namespace {

// One note held for a second at 600 ms a quarter.
std::string one_note_song(uint8_t note) {
    // Taking 96 as the ticks of a quarter, the 160 ticks up to note-off last 160 / 96 * 600 ms =
    // 1000 ms.
    Smf smf(96);
    smf.track({delta(0), note_on(0, note, 127), delta(160), note_off(0, note, 0), delta(0),
               end_of_track()});
    // The note is part of the file name, so songs of different notes can stand side by side in one
    // run; asking again for the same note names the same file.
    return write_temp_file("options_" + std::to_string(note) + ".mid", smf.bytes());
}

// Runs the binary with `options`, rendering to a file, and gives back that file's samples. A
// caller that also needs standard error or the exit code passes `result`. The exit code is checked
// with EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one.
std::vector<float> render(const std::string &options, const std::string &song,
                          BinaryRun *result = nullptr) {
    // Writing an empty file is the way to get a path. Each call uses the same name, so the samples
    // are read back before the next render can replace them.
    std::string wav = write_temp_file("options.wav", {});
    BinaryRun r = run_binary(options + " --render " + wav + " " + song);
    EXPECT_EQ(r.exit_code, 0) << options << ": " << r.err;
    if (result != nullptr)
        *result = r;
    return read_sound_file(wav);
}

// The whole file, byte for byte; binary mode keeps line ends from being translated. A file that
// cannot be opened gives an empty result, not an error.
Bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples 8820 to 39690, which is 0.2 s to 0.9 s and so leaves out the note's start and end. They
// count at 44100 samples a second: render() passes no --rate, so another default rate would move
// this window.
constexpr size_t note_from = 44100 / 5, note_to = 44100 * 9 / 10; // within the held note

// Levels are compared as ratios between renders of the same song, so the test does not depend on
// how loud a device is. The second half takes the gain that the clipping report proposes and plays
// with it.
TEST(Options, GainScalesTheSoundAndReportsClippingOnce) {
    std::string song = one_note_song(60);
    for (const char *device : {"--device speaker", "--device fm"}) {
        std::vector<float> plain = render(device, song);
        std::vector<float> louder = render(std::string(device) + " --gain 6", song);
        std::vector<float> softer = render(std::string(device) + " --gain -20", song);
        double base = rms(plain, note_from, note_to);
        // Below this the render is as good as silent and the ratios that follow would mean
        // nothing, or divide by zero; hence ASSERT.
        ASSERT_GT(base, 0.01) << device;
        // The dB value of a ratio of two levels is the gain between them: +6 dB is about twice the
        // amplitude, -20 dB a tenth.
        EXPECT_NEAR(dbfs(rms(louder, note_from, note_to) / base), 6, 0.1) << device;
        EXPECT_NEAR(dbfs(rms(softer, note_from, note_to) / base), -20, 0.1) << device;
    }
    BinaryRun clipped;
    // 20 dB is ten times the amplitude, enough to drive the note past full scale. Only the report
    // is wanted here, so the samples are dropped.
    render("--gain 20", song, &clipped);
    std::string line = clipped.err.substr(0, clipped.err.find('\n'));
    // ASSERT, because the gain is cut out of this line below. It also rules out empty text, for
    // which the one-line check would compare npos with npos and pass.
    ASSERT_NE(line.find("samples clipped at full scale; --gain "), std::string::npos)
        << clipped.err;
    EXPECT_EQ(clipped.err.find('\n'), clipped.err.size() - 1) << "one line";
    // Skips the 7 characters of "--gain " and keeps what stands before the next space, or the rest
    // of the line if there is none.
    std::string fitting = line.substr(line.find("--gain ") + 7);
    fitting = fitting.substr(0, fitting.find(' '));
    BinaryRun fits;
    // The proposed gain must hold from both sides: no report any more, yet a peak above 0.95, less
    // than half a dB under full scale. A gain that was merely low enough would fail the second
    // check.
    std::vector<float> at_fitting = render("--gain " + fitting, song, &fits);
    EXPECT_EQ(fits.err, "") << "--gain " << fitting;
    EXPECT_GT(peak(at_fitting, 0, at_fitting.size()), 0.95);
}

TEST(Options, TransposeShiftsTheSoundNotTheScreen) {
    struct Case {
        const char *device;
        uint8_t note;
        int semitones;
        // An equal-tempered step is 2^(1/12), so the ratio is 2^(semitones / 12): 7 gives 1.4983,
        // -5 gives 0.7492.
        double ratio; // of the sounded pitch to the untransposed one; 0: silent
    };
    // The two silent cases leave the MIDI note range of 0 to 127 at either end: 40 - 48 = -8 and
    // 120 + 8 = 128.
    const Case cases[] = {
        {"--device speaker", 60, -12, 0.5}, {"--device speaker", 50, 7, 1.4983},
        {"--device fm", 60, 12, 2.0},       {"--device fm", 60, -5, 0.7492},
        {"--device speaker", 40, -48, 0},   {"--device fm", 120, 8, 0},
    };
    for (const Case &c : cases) {
        std::string song = one_note_song(c.note);
        std::vector<float> plain = render(c.device, song);
        BinaryRun shifted_run;
        std::vector<float> shifted =
            render(std::string(c.device) + " --transpose " + std::to_string(c.semitones), song,
                   &shifted_run);
        std::string what = std::string(c.device) + " note " + std::to_string(c.note);
        if (c.ratio == 0) {
            // The whole render is searched, not just the window, so that a short click at the
            // note's start would count too. There is no pitch to measure afterwards, hence the
            // continue.
            EXPECT_LT(peak(shifted, 0, shifted.size()), 0.002)
                << what << ": off the keyboard, not sounded";
            continue;
        }
        double before = fundamental_hz(plain, note_from, note_to, 20, 9000);
        double after = fundamental_hz(shifted, note_from, note_to, 20, 9000);
        // Dividing the two measured pitches cancels the device's own tuning error. The 1% margin
        // is well under a semitone, which is about 6%, so being one step off fails.
        EXPECT_NEAR(after / before, c.ratio, c.ratio * 0.01) << what;
    }
    // the monitor shows the file's note
    std::string song = one_note_song(60);
    // Without audio the text screen on standard output is all there is to compare, and it has to
    // be the same to the byte.
    BinaryRun plain = run_binary("--no-audio --screen text " + song);
    BinaryRun shifted = run_binary("--no-audio --screen text --transpose 5 " + song);
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(shifted.out, plain.out);
}

// Other players never transpose the drum channel: an FM rhythm note keeps
// its note; channel 9's melodic notes and the speaker's are shifted.
TEST(Options, TransposeLeavesTheFmDrumsAlone) {
    struct Case {
        const char *device;
        uint8_t program;
        // Whether transposing changes what the program writes to the ports.
        bool shifted;
    };
    const Case cases[] = {
        {"fm", 0, false}, {"fm", 1, false}, {"fm", 4, false}, {"fm", 40, true}, {"speaker", 0, true},
    };
    for (const Case &c : cases) {
        Smf smf(96);
        // The program change comes before the note at the same tick, so the note is played with
        // the program under test.
        smf.track({delta(0), program_change(9, c.program), delta(0), note_on(9, 40, 100), delta(96),
                   note_off(9, 40, 0), delta(0), end_of_track()});
        std::string song = write_temp_file("drums.mid", smf.bytes());
        // Plays the song with this transposition and returns the port log as text. Both calls
        // write the same two files, so the log is read before the lambda returns.
        auto ports = [&](int semitones) {
            std::string log = write_temp_file("ports.log", {});
            BinaryRun run = run_binary("--screen none -d " + std::string(c.device) + " --transpose " +
                                       std::to_string(semitones) + " -o " + write_temp_file("d.wav", {}) +
                                       " --port-log " + log + " " + song);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            return read_whole_file(log);
        };
        std::string what = std::string(c.device) + " program " + std::to_string(c.program);
        // The logs show the writes themselves, so no pitch has to be measured on a drum. An
        // unshifted case passes only if the logs at -12 and at 0 are identical.
        EXPECT_EQ(ports(-12) != ports(0), c.shifted) << what;
    }
}

// A driver that cannot be opened is no usage error: the run still ends with 0, and standard error
// carries a single line with the name asked for and the drivers there are.
TEST(Options, UnknownAudioDriverNamesTheDriversAndPlaysSilently) {
    std::string song = one_note_song(60);
    BinaryRun unknown = run_binary("--audio-driver nosuch --screen none " + song);
    EXPECT_EQ(unknown.exit_code, 0);
    EXPECT_NE(unknown.err.find("audio driver \"nosuch\" failed"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("this build has: "), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("dummy"), std::string::npos) << unknown.err;
    EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1);
    // every song would open no device alike: one notice for the run
    BinaryRun two = run_binary("--audio-driver nosuch --screen none " + song + " " + song);
    EXPECT_EQ(two.exit_code, 0);
    // First and last occurrence at the same place means there is one. Both would also be npos if
    // the text were absent, which the next check excludes.
    EXPECT_EQ(two.err.find("failed ("), two.err.rfind("failed (")) << "said once: " << two.err;
    EXPECT_NE(two.err.find("failed ("), std::string::npos) << two.err;
    BinaryRun dummy = run_binary("--audio-driver dummy --screen none " + song);
    EXPECT_EQ(dummy.exit_code, 0);
    EXPECT_EQ(dummy.err, "");
}

// auto that finds no chip says so once a run, and not when it finds one.
TEST(Options, AutoSaysOnceThatItFellBackToTheSpeaker) {
    std::string song = one_note_song(60);
    // Gets a path in the temporary place by writing a file, then puts an empty directory there.
    // remove_all also clears the renders of an earlier run.
    std::string folder = write_temp_file("auto-folder", {});
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    // The same song under a second name, so that the run is given two different files.
    std::string second = write_temp_file("auto-second.mid", read_bytes(song));
    const std::string line = "velkaro: --device auto found no FM chip: playing on the PC speaker\n";
    // With --opl-core none there is no FM chip for auto to find.
    BinaryRun fell_back = run_binary("-d auto --opl-core none --screen none -o " + folder + " " + song + " " + second);
    EXPECT_EQ(fell_back.exit_code, 0);
    EXPECT_EQ(fell_back.err, line + "velkaro: 2 songs: 2 written, 0 failed, 0 stopped early\n")
        << "once for two songs";
    // With a core to find there is no notice, and a run of one song prints no closing count
    // either, so standard error stays empty.
    BinaryRun found = run_binary("-d auto --screen none -o " + folder + " " + song);
    EXPECT_EQ(found.err, "");
    BinaryRun asked = run_binary("-d speaker --opl-core none --screen none -o " + folder + " " + song);
    EXPECT_EQ(asked.err, "") << "the speaker asked for is no fall-back";
}

// A value that is no number says so, and every refusal gives the range.
TEST(Options, AValueThatIsNoNumberSaysSoAndGivesTheRange) {
    std::string song = one_note_song(60);
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Text that is not wholly a number is quoted back, as with 3dB and nan; a number past a limit
    // is repeated without quotes. 21 and -61 are each one step outside.
    const Case cases[] = {
        {"--gain abc", "--gain: \"abc\" is not a number (-30 to +20)"},
        {"--gain 21", "--gain: 21 is out of range (-30 to +20)"},
        {"--gain 3dB", "--gain: \"3dB\" is not a number (-30 to +20)"},
        {"--gain nan", "--gain: \"nan\" is not a number (-30 to +20)"},
        {"--transpose x", "--transpose: \"x\" is not a whole number (-60 to +60)"},
        {"--transpose 1.5", "--transpose: \"1.5\" is not a whole number (-60 to +60)"},
        {"--transpose -61", "--transpose: -61 is out of range (-60 to +60)"},
        {"--rate 100", "--rate: 100 is out of range (8000 to 192000)"},
    };
    for (const Case &c : cases) {
        BinaryRun bad = run_binary(c.arguments + " " + song);
        // Exit code 2 marks a usage error. The whole of standard error is compared, so an extra
        // line would fail too.
        EXPECT_EQ(bad.exit_code, 2) << c.arguments;
        EXPECT_EQ(bad.err, "velkaro: " + c.message + "; try --help\n") << c.arguments;
    }
}

// What the parser cannot take, said in the program's words: no notation of
// the parser's own ({...}, TEXT, "not expected").
TEST(Options, UsageErrorsSayWhatIsWrong) {
    std::string song = one_note_song(60);
    struct Case {
        // The song is part of the arguments here because its place matters: an option that lacks
        // its value must come last, or it would take the song's path as the value.
        std::string arguments;
        std::string message;
    };
    // The message names the option, not the spelling used: -d is reported as --device, and
    // --bogus=3 without its value.
    const Case cases[] = {
        {"--bogus " + song, "--bogus is not an option"},
        {"--bogus=3 " + song, "--bogus is not an option"},
        {"-x " + song, "-x is not an option"},
        {"--device piano " + song, "--device: \"piano\" is not one of speaker, fm, auto"},
        {"--opl-core opl3 " + song, "--opl-core: \"opl3\" is not one of nuked, mame, none"},
        {"--screen tty " + song, "--screen: \"tty\" is not one of text, ansi, none"},
        {"--format mp3 " + song, "--format: \"mp3\" is not one of wav, flac, ogg"},
        {song + " --gain", "--gain needs a value (DB)"},
        {song + " -d", "--device needs a value (speaker|fm|auto)"},
        {song + " --render", "--render needs a value (OUT.wav|FOLDER|-)"},
        {"--skip-unknown=maybe " + song, "--skip-unknown takes no value (\"maybe\")"},
    };
    for (const Case &c : cases) {
        BinaryRun bad = run_binary(c.arguments);
        EXPECT_EQ(bad.exit_code, 2) << c.arguments;
        EXPECT_EQ(bad.err, "velkaro: " + c.message + "; try --help\n") << c.arguments;
    }
}

// --loop and --fade shape General MIDI's loops, --bank its sound: without
// --gm they would do nothing, so they are refused, naming --gm; with it they
// are taken.
TEST(Options, LoopAndFadeNeedGeneralMidi) {
    std::string song = one_note_song(60);
    struct Case {
        std::string arguments;
        std::string refusal; // empty: taken
    };
    // The options are judged together once all are read: a later --no-gm takes --gm back, and --gm
    // may follow --loop. With both --loop and --fade, --loop is the one named. The missing bank
    // file is not what gets reported; the lack of --gm is.
    const Case cases[] = {
        {"--loop 2", "--loop plays a General MIDI song's loop: it needs --gm"},
        {"--fade 0", "--fade fades a looping General MIDI song: it needs --gm"},
        {"--loop 2 --fade 3", "--loop plays a General MIDI song's loop: it needs --gm"},
        {"--gm --loop 2 --no-gm", "--loop plays a General MIDI song's loop: it needs --gm"},
        {"--bank /no/such.wad", "--bank sets General MIDI's FM instruments: it needs --gm"},
        {"--gm --loop 2 --fade 3", ""},
        {"--loop 2 --gm", ""},
    };
    for (const Case &c : cases) {
        // The render goes to /dev/null, whose name has no ending to tell a format, so --format
        // gives it.
        BinaryRun run = run_binary("--screen none -o /dev/null --format wav " + c.arguments + " " + song);
        if (c.refusal.empty()) {
            EXPECT_EQ(run.exit_code, 0) << c.arguments << ": " << run.err;
            continue;
        }
        EXPECT_EQ(run.exit_code, 2) << c.arguments;
        EXPECT_EQ(run.err, "velkaro: " + c.refusal + "; try --help\n") << c.arguments;
        EXPECT_EQ(run.out, "") << "nothing played";
    }
}

// --chip chooses General MIDI's chip, --chips how many: without --gm they are
// refused, and an OPL3 (or two) asked of the core that has none is refused
// naming the one that has; --gm alone on that core plays its OPL2 and says so
// once a run. Two chips and an OPL2 asked for are refused together.
TEST(Options, ChipNeedsGeneralMidiAndACoreThatCanBeIt) {
    std::string song = one_note_song(60);
    const std::string notice =
        "velkaro: the MAME-derived core has no OPL3: General MIDI plays on its OPL2 (--opl-core nuked has one)\n";
    struct Case {
        std::string arguments;
        int exit_code;
        std::string err; // the whole of standard error
    };
    // Asking for the OPL2 silences the notice on the mame core, as does --chips 1 beside it; the
    // notice is for an OPL3 that was expected by default.
    const Case cases[] = {
        {"--chip opl2", 2, "velkaro: --chip chooses the chip General MIDI plays on: it needs --gm; try --help\n"},
        {"--gm --chip opl3 --no-gm", 2,
         "velkaro: --chip chooses the chip General MIDI plays on: it needs --gm; try --help\n"},
        {"--gm --chip opl4", 2, ""}, // the parser's own refusal: checked for its code only
        {"--gm -d fm --chip opl3 --opl-core mame", 2,
         "velkaro: --chip opl3 needs a core that can be an OPL3: --opl-core nuked (mame is an OPL2 only); "
         "try --help\n"},
        {"--gm -d fm --opl-core mame", 0, notice},
        {"--gm -d fm --opl-core mame " + one_note_song(62), 0,
         notice + "velkaro: 2 songs: 2 written, 0 failed, 0 stopped early\n"}, // two songs: said once
        {"--gm -d fm --chip opl2 --opl-core mame", 0, ""},
        {"--gm -d fm --chip opl3", 0, ""},
        {"--gm --opl-core mame", 0, ""}, // on the speaker no chip is played
        {"--chips 2", 2, "velkaro: --chips sets how many chips General MIDI plays on: it needs --gm; try --help\n"},
        {"--gm --chips 2 --no-gm", 2,
         "velkaro: --chips sets how many chips General MIDI plays on: it needs --gm; try --help\n"},
        {"--gm --chips 3", 2, "velkaro: --chips: \"3\" is not one of 1, 2; try --help\n"},
        {"--gm -d fm --chips 2 --chip opl2", 2,
         "velkaro: --chips 2 plays on two OPL3s: it cannot go with --chip opl2; try --help\n"},
        {"--gm -d fm --chips 2 --opl-core mame", 2,
         "velkaro: --chips 2 needs a core that can be an OPL3: --opl-core nuked (mame is an OPL2 only); "
         "try --help\n"},
        {"--gm -d fm --chips 2", 0, ""},
        {"--gm -d fm --chips 1 --chip opl2 --opl-core mame", 0, ""},
    };
    // A folder as the output serves the cases with one song and the one with two alike. It may
    // already exist: create_directories accepts that.
    std::string folder = ::testing::TempDir() + "velkaro-chip-renders";
    std::filesystem::create_directories(folder);
    for (const Case &c : cases) {
        // The arguments come before the song, so a case that ends in a path of its own makes this
        // a run of two songs.
        BinaryRun run = run_binary("--screen none -o " + folder + " --format wav " + c.arguments + " " + song);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << ": " << run.err;
        // An empty `err` has two meanings: with exit code 0 standard error must be empty, with a
        // refusal the text is not checked.
        if (c.exit_code == 0 || !c.err.empty()) {
            EXPECT_EQ(run.err, c.err) << c.arguments;
        }
    }
}

// The words of the README's list of options, from its usage line to -h.
std::vector<std::string> listed_words(const std::string &text, const std::string &from) {
    std::size_t start = text.find(from), end = text.find("  -h, --help    -V, --version", start);
    // If `from` is missing, the search for the end starts at npos and finds nothing as well. The
    // empty result is for the caller to reject, since two empty lists would compare equal.
    if (start == std::string::npos || end == std::string::npos)
        return {};
    // Splitting at white space drops indentation and line breaks, so the help and the README may
    // wrap their lines differently.
    std::istringstream words(text.substr(start, end - start));
    return std::vector<std::string>(std::istream_iterator<std::string>(words), {});
}

// The keys' paragraph of the help is the README's, word for word.
TEST(Options, HelpListsTheKeysAsTheReadmeDoes) {
    BinaryRun help = run_binary("--help");
    // Unlike listed_words, this keeps the closing phrase `to` in the result, so the paragraph's
    // last words are compared too.
    auto words_from = [](const std::string &text, const std::string &from, const std::string &to) {
        std::size_t start = text.find(from), end = text.find(to, start);
        if (start == std::string::npos || end == std::string::npos)
            return std::vector<std::string>{};
        std::istringstream words(text.substr(start, end + to.size() - start));
        return std::vector<std::string>(std::istream_iterator<std::string>(words), {});
    };
    std::vector<std::string> shown = words_from(help.out, "Keys with --gm:", "breaks off at once.");
    // Also keeps a paragraph missing from both texts from passing as equal.
    ASSERT_GT(shown.size(), 30u) << help.out;
    // Each key has to be a word by itself: one with a comma attached would not be found.
    for (const char *key : {"Space", "Esc", "Page", "Left", "Right", "Up", "Down", "Home", "+", "-"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), key), shown.end()) << key;
    std::vector<std::string> readme = words_from(read_whole_file(VELKARO_SOURCE_DIR "/README.md"),
                                                 "Keys with --gm:", "breaks off at once.");
    EXPECT_EQ(shown, readme);
}

// The help lists every option with the README's words, in lines an
// 80-column terminal shows whole, and nothing of the parser's notation.
TEST(Options, HelpReadsAsTheReadmesListOfOptions) {
    BinaryRun help = run_binary("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    std::vector<std::string> shown = listed_words(help.out, "velkaro [options] [FILE...]");
    ASSERT_GT(shown.size(), 100u) << help.out;
    std::vector<std::string> readme =
        listed_words(read_whole_file(VELKARO_SOURCE_DIR "/README.md"), "build/velkaro [options] [FILE...]");
    // front() on an empty vector is undefined, so the README's list must have been found first.
    ASSERT_FALSE(readme.empty());
    // The README's usage line runs the program from its build folder; that first word is the one
    // difference allowed.
    readme.front() = "velkaro";
    EXPECT_EQ(shown, readme) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // 79 characters leave the last of 80 columns free.
        EXPECT_LE(line.size(), 79u) << line;
        // These are searched for anywhere in a line, so no description in the help may contain
        // them, not even inside a longer word.
        for (const char *notation : {"{", "}", "TEXT", "FLOAT", "UINT", "INT:", "Positionals", "OPTIONS"})
            EXPECT_EQ(line.find(notation), std::string::npos) << line;
    }
}

TEST(Options, UsageErrorsAreOneLinePointingToHelp) {
    std::string song = one_note_song(60);
    for (const std::string &arguments :
         {"--gain 21 " + song, "--gain -31 " + song, "--transpose 61 " + song,
          "--transpose x " + song, "--opl-core opl3 " + song, "--bogus " + song,
          "--render " + song + ".mp3 " + song}) {
        BinaryRun bad = run_binary(arguments);
        EXPECT_EQ(bad.exit_code, 2) << arguments;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(bad.err.rfind("velkaro: ", 0), 0u) << arguments;
        // The first line break is also the last character: exactly one line, and a finished one.
        EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << arguments << ": " << bad.err;
        EXPECT_NE(bad.err.find("try --help"), std::string::npos) << arguments;
    }
}

} // namespace
