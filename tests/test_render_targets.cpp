// Where a render goes besides a file: standard output piped into a WAV
// reader, at another sample rate, and the usage errors around them.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/signal.h"
#include "support/smf_builder.h"

namespace {

// Two notes, the second after the first ends: an edge, a silence and an edge.
std::string two_note_song() {
    // The division is 96 ticks a quarter, so each note lasts one quarter and the gap of 48 ticks
    // is half of one. Both notes end before the track does, which leaves no sound hanging into the
    // end of the render.
    Smf smf(96);
    smf.track({delta(0), note_on(0, 57, 110), delta(96), note_off(0, 57, 0), delta(48), note_on(0, 64, 110),
               delta(96), note_off(0, 64, 0), delta(0), end_of_track()});
    return write_temp_file("targets.mid", smf.bytes());
}

// The defaults, rate 0 and no samples, are also what a file that can't be opened gives, so the
// callers' checks on rate or length fail instead of comparing nothing with nothing.
struct Sound {
    int rate = 0;
    std::vector<float> samples;
};

// libsndfile is opened here just for the header's rate; the handle is closed before
// read_sound_file opens the path again for the samples.
Sound read_with_rate(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    sf_close(file);
    return {info.samplerate, read_sound_file(path)};
}

// Returns an empty string on exit code 0, else the code and the error text in one string, so one
// comparison checks both. In a pipeline the shell gives the variables set in front to the first
// command, while the error redirection and the exit status belong to the last one.
std::string shell_run(const std::string& command) {
    std::string err = write_temp_file("targets-err.txt", {});
    int status = std::system(("XDG_CONFIG_HOME=" + isolated_config_home + " SDL_AUDIODRIVER=dummy " + command +
                              " 2>" + err)
                                 .c_str());
    return exit_code_of(status) == 0 ? "" : "exit " + std::to_string(exit_code_of(status)) + ": " + read_whole_file(err);
}

TEST(RenderTargets, StandardOutputPipedIntoAWavReaderGivesTheFileRendersSamples) {
    std::string song = two_note_song();
    for (const char* device : {"-d speaker", "-d fm"}) {
        std::string file = write_temp_file("targets-file.wav", {}), piped = write_temp_file("targets-piped.wav", {});
        BinaryRun alone = run_binary(std::string(device) + " --screen none -o " + file + " " + song);
        ASSERT_EQ(alone.exit_code, 0) << alone.err;
        // Standard input comes from /dev/null, so the run can't take keys or bytes from whoever
        // started the tests. sox rewrites the stream as a WAV with known sizes, which shows that a
        // reader accepts the header.
        std::string failure = shell_run(VELKARO_BINARY " " + std::string(device) + " --screen none -o - " + song +
                                        " </dev/null | sox -t wav - -t wav " + piped);
        ASSERT_EQ(failure, "") << device;
        Sound from_file = read_with_rate(file), from_pipe = read_with_rate(piped);
        // Two empty results would compare equal below, so a minimum length comes first.
        ASSERT_GT(from_file.samples.size(), 44100u) << device;
        EXPECT_EQ(from_pipe.rate, 44100) << device;
        EXPECT_EQ(from_pipe.samples, from_file.samples) << device;
        BinaryRun raw = run_binary(std::string(device) + " --screen none -o - " + song);
        ASSERT_EQ(raw.exit_code, 0) << raw.err;
        // A plain PCM WAV header takes 44 bytes: the RIFF size at 4, the data chunk's tag and size
        // at 36 to 43, then samples. This must stop the test on short output, because substr
        // throws when it starts past the end.
        ASSERT_GT(raw.out.size(), 44u);
        EXPECT_EQ(raw.out.substr(4, 4), std::string(4, '\xFF')) << "the RIFF size: unknown on a pipe";
        EXPECT_EQ(raw.out.substr(36, 8), std::string("data") + std::string(4, '\xFF'));
        // The headers differ in their size fields, as only a file can be patched after the last
        // sample, so the comparison starts behind them.
        EXPECT_EQ(raw.out.substr(44), read_whole_file(file).substr(44)) << device << ": the samples as in the file";
    }
}

// The rate changes how many samples a second holds, not the sound: the
// same pitch and length, and a capture keeps VGM's clock.
TEST(RenderTargets, RateSetsTheRendersSampleRateOnly) {
    std::string song = two_note_song();
    for (const char* device : {"-d speaker", "-d fm"}) {
        std::string at_44 = write_temp_file("targets-44.wav", {}), at_48 = write_temp_file("targets-48.wav", {});
        ASSERT_EQ(run_binary(std::string(device) + " --screen none -o " + at_44 + " " + song).exit_code, 0);
        BinaryRun run = run_binary(std::string(device) + " --screen none --rate 48000 -o " + at_48 + " " + song);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        Sound base = read_with_rate(at_44), high = read_with_rate(at_48);
        EXPECT_EQ(base.rate, 44100);
        EXPECT_EQ(high.rate, 48000) << device;
        double seconds_44 = static_cast<double>(base.samples.size()) / 44100,
               seconds_48 = static_cast<double>(high.samples.size()) / 48000;
        // If the rate changed only the header, 44,100 samples would last 0.919 s at 48 kHz instead
        // of 1 s, far outside this tolerance.
        EXPECT_NEAR(seconds_48, seconds_44, 0.01) << device;
        // the first note, away from its edges; measured_hz counts at 44.1 kHz
        double hz_44 = measured_hz(base.samples, 4410, 26460);
        // The bounds 4800 and 28800 are the same instants as 4410 and 26460 at 44.1 kHz: 0.1 s and
        // 0.6 s. A 220 Hz tone sampled at 48 kHz would be counted as about 202 Hz, and the factor
        // 48000 / 44100 brings it back to 220.
        double hz_48 = measured_hz(high.samples, 4800, 28800) * 48000 / 44100;
        // Guards the division below against a silent render.
        ASSERT_GT(hz_44, 100) << device;
        EXPECT_NEAR(hz_48 / hz_44, 1.0, 0.005) << device;
    }
    std::string vgm_44 = write_temp_file("targets-44.vgm", {}), vgm_48 = write_temp_file("targets-48.vgm", {});
    std::string wav = write_temp_file("targets-side.wav", {});
    ASSERT_EQ(run_binary("-d fm --screen none -o " + wav + " --capture " + vgm_44 + " " + song).exit_code, 0);
    ASSERT_EQ(run_binary("-d fm --screen none --rate 48000 -o " + wav + " --capture " + vgm_48 + " " + song).exit_code,
              0);
    EXPECT_EQ(read_whole_file(vgm_48), read_whole_file(vgm_44)) << "VGM waits stay at 44,100 a second";
    // The first two lie one step outside the accepted range; the others are a number with a
    // trailing letter and no number at all. Each must be refused with the range in the message.
    for (const char* rate : {"7999", "192001", "44.1k", "fast"}) {
        BinaryRun bad = run_binary(std::string("--screen none --rate ") + rate + " -o " + wav + " " + song);
        EXPECT_EQ(bad.exit_code, 2) << rate;
        EXPECT_NE(bad.err.find("(8000 to 192000)"), std::string::npos) << bad.err;
    }
}

TEST(RenderTargets, WhatCannotGoToStandardOutputOrAMissingFolderIsAUsageError) {
    std::string song = two_note_song();
    // The temporary file only supplies a usable path; it is removed so that a directory can take
    // its name.
    std::string folder = write_temp_file("targets-folder", {});
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    struct Case {
        std::string arguments;
        std::string in_error;
    };
    // The first two cases show that leaving out --screen is refused just like asking for text. The
    // trailing slash in newdir/ makes the name a folder, which gets a usage error instead of being
    // created.
    const Case cases[] = {
        {"-o - " + song, "needs --screen none"},
        {"--screen text -o - " + song, "needs --screen none"},
        {"--screen none -o - " + song + " " + song, "--render - takes one song"},
        {"--screen none --no-audio -o - --port-log - " + song, "cannot both write to standard output"},
        {"--screen none -o " + folder + "/newdir/ " + song, "that folder does not exist"},
        {"--screen none -o " + song + ".wav --format flac " + song, "a render file's type comes from its name"},
        {"--screen none -o " + song + ".mp3 " + song, "unsupported file type"},
    };
    for (const Case& c : cases) {
        BinaryRun bad = run_binary(c.arguments);
        EXPECT_EQ(bad.exit_code, 2) << c.arguments;
        EXPECT_NE(bad.err.find(c.in_error), std::string::npos) << c.arguments << ": " << bad.err;
        // The first line break is also the last character, so the message is exactly one line.
        EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << bad.err;
        EXPECT_EQ(bad.out, "") << c.arguments;
    }
    // standard output a terminal: refused before a byte of sound lands on it
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // The terminal's other end can't be opened by its name until it has been granted and unlocked.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // The shell opens that other end as the program's standard output, so the program sees a real
    // terminal there.
    std::string onto_terminal = shell_run(VELKARO_BINARY " --screen none -o - " + song + " </dev/null >" +
                                          ptsname(terminal));
    EXPECT_NE(onto_terminal.find("exit 2: velkaro: --render - would write the sound onto the terminal"),
              std::string::npos)
        << onto_terminal;
    char sent[64];
    // Without this, read would block when nothing was written, which is the expected case. Any
    // bytes sent would make it return their count instead of -1.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(terminal, sent, sizeof sent), -1) << "nothing reached the terminal";
    close(terminal);
    // a folder missing under the name: the run starts, and the line names the folder
    BinaryRun missing = run_binary("--screen none -o " + folder + "/none/x.wav " + song);
    // Exit code 1, a failed run, in contrast to the 2 of the usage errors above.
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("(the folder \"" + folder + "/none\" does not exist)"), std::string::npos)
        << missing.err;
    // Must come after both kinds of run: neither newdir nor none may have been created on the way
    // to the error.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
