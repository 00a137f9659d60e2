// The program as a user starts it: options, headless output, failures and
// signals, through the built binary.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

// The file is created empty, not merely named, so a test that needs the path free must remove it
// first.
std::string temp_path(const std::string& name) { return write_temp_file(name, {}); }

BinaryRun run(const std::string& arguments, const std::string& input = "/dev/null") {
    return run_binary(arguments, "", input);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The note lasts 16 of 96 ticks a quarter, about 83 ms at MIDI's default of 120 beats a minute.
Bytes short_song() {
    Smf smf(96);
    smf.track({delta(0), meta_text(0x03, "Lead"), delta(0), note_on(0, 48, 100), delta(16),
               note_off(0, 48, 0), delta(0), end_of_track()});
    return smf.bytes();
}

TEST(Cli, HelpVersionAndUsageErrors) {
    BinaryRun help = run("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--render"), std::string::npos);
    BinaryRun version = run("--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(first_line(version.out), "velkaro " VELKARO_VERSION);
    // The song is valid, so exit code 2 can come only from the arguments; a song that fails to
    // load gives 1.
    std::string song = write_temp_file("cli.mid", short_song());
    for (const std::string& arguments : {"--bogus " + song, "--screen colour " + song,
                                         "--device piano " + song}) {
        BinaryRun bad = run(arguments);
        EXPECT_EQ(bad.exit_code, 2) << arguments;
        EXPECT_NE(bad.err.find("velkaro: "), std::string::npos) << arguments;
    }
}

TEST(Cli, HeadlessRunPrintsTheFinalScreen) {
    std::string song = write_temp_file("cli.mid", short_song());
    BinaryRun played = run("--no-audio " + song); // stdout is a file: headless
    EXPECT_EQ(played.exit_code, 0);
    std::istringstream rows(played.out);
    std::string row;
    std::vector<std::string> lines;
    while (std::getline(rows, row))
        lines.push_back(row);
    // ASSERT ends the test here if rows are missing, before the indexing below could run past the
    // vector.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Velkaro");
    EXPECT_EQ(lines[1], "Ticks = 96");
    EXPECT_EQ(lines[4], "Track #  1, META-End of Track");
    EXPECT_EQ(lines[5].substr(0, 5), "Done.");
    // Screen memory holds CP437 bytes, so finding the character in this form shows that the output
    // was converted.
    EXPECT_NE(played.out.find("▐"), std::string::npos); // the panel's cells as their glyph
    EXPECT_EQ(played.err, "");

    // "--" ends the options; the song may also come on standard input
    EXPECT_EQ(run("--no-audio --screen text -- " + song).out, played.out);
    // With no path among the arguments, the song is read from standard input. Comparing with the
    // first run's whole output also pins text as the screen mode used when the output is a file.
    EXPECT_EQ(run("--no-audio --screen text", song).out, played.out);
    EXPECT_EQ(run("--no-audio --screen none " + song).out, "");
    BinaryRun ansi = run("--no-audio --screen ansi " + song);
    EXPECT_NE(ansi.out.find("\x1b["), std::string::npos);
}

TEST(Cli, EachLoadFailureHasItsMessage) {
    Smf one_track(96);
    one_track.track({delta(0), end_of_track()});
    Bytes good = one_track.bytes();
    // The header chunk takes 14 bytes: tag, length and a 6-byte body that ends with the division
    // at 12 and 13. The track's tag therefore starts at 14 and its length at 18.
    Bytes header_only(good.begin(), good.begin() + 14);
    Bytes bad_tag = good;
    bad_tag[14] = 'X';
    Bytes big = good;
    // The track body is 4 bytes, so its length changes from 00 00 00 04 to 01 00 00 04, the
    // 16,777,220 in the expected message.
    big[18] = 1; // high half of the track length
    Bytes no_division = good;
    no_division[12] = no_division[13] = 0;
    struct Case {
        std::string path;
        std::string reason;
    };
    // The parent of a file just written is a folder that surely exists, so it tests the directory
    // case and not a missing path.
    std::string directory = std::filesystem::path(write_temp_file("x", {})).parent_path();
    const std::vector<Case> cases = {
        {"/nonexistent/a.mid", "not found"},
        {directory, "is a directory"},
        {write_temp_file("empty.mid", {}), "empty file"},
        {write_temp_file("riff.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 1, 2, 3, 4}), "not a MIDI file"},
        {write_temp_file("nodiv.mid", no_division), "damaged header"},
        {write_temp_file("tag.mid", bad_tag), "bad track chunk"},
        {write_temp_file("cut.mid", header_only), "truncated"},
        {write_temp_file("big.mid", big), "too large (track 1 has 16,777,220 bytes; a track holds at most 65,535)"},
    };
    for (const Case& c : cases) {
        BinaryRun failed = run("--no-audio " + c.path);
        EXPECT_EQ(failed.exit_code, 1) << c.reason;
        // The whole of standard error is compared, so a second message would fail the test too.
        EXPECT_EQ(failed.err, "velkaro: " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(failed.out, "Velkaro\n") << c.reason;
    }
    BinaryRun piped = run("--no-audio", write_temp_file("cut2.mid", header_only));
    EXPECT_EQ(piped.err, "velkaro: <stdin>: truncated\n");
}

TEST(Cli, RenderWritesTheDemoSongAsAValidWav) {
    std::string wav = temp_path("demo.wav");
    BinaryRun rendered = run("--render " + wav + " " VELKARO_SOURCE_DIR "/examples/demo.mid");
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    EXPECT_EQ(first_line(rendered.out), "Velkaro"); // the final screen, as headless
    // the song's length on the player's clock, from its final clock row
    std::string clock = rendered.out.substr(rendered.out.find("\n00:") + 1, 12);
    // The search fixed the hours at 00, so only minutes, seconds and milliseconds are read, at
    // offsets 3, 6 and 9: a row showing 1 minute, 2 seconds and 500 ms gives 62,500.
    int song_ms = std::stoi(clock.substr(3, 2)) * 60000 + std::stoi(clock.substr(6, 2)) * 1000 +
                  std::stoi(clock.substr(9, 3));
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // the song, then its end rings out until quiet (the demo's last notes are short)
    EXPECT_GE(static_cast<double>(info.frames), song_ms * 44.1);
    // At 44.1 samples a millisecond, a song of 10,000 ms must have between 441,000 and 485,100
    // frames.
    EXPECT_LE(static_cast<double>(info.frames), (song_ms + 1000) * 44.1);
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_read_short(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    // 4,000 of 32,767 is about -18 dBFS, so a file of silence or faint noise fails.
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 4000); // it sounds

    // a song that cannot be loaded leaves no file behind
    std::string unused = temp_path("unused.wav");
    // temp_path has just created this file; left in place, it would make the exists check below
    // fail whatever the program did.
    std::filesystem::remove(unused);
    EXPECT_EQ(run("--render " + unused + " /nonexistent.mid").exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(unused));
    BinaryRun unwritable = run("--render /nonexistent/dir/x.wav " VELKARO_SOURCE_DIR "/examples/demo.mid");
    EXPECT_EQ(unwritable.exit_code, 1);
    // One newline means one message line for the failure.
    EXPECT_EQ(std::count(unwritable.err.begin(), unwritable.err.end(), '\n'), 1);
}

// 9,600 ticks are 100 quarters, 50 s at the default tempo, so the song is far from its end when a
// signal arrives after half a second.
std::string long_song() {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 48, 100), delta(96 * 100), note_off(0, 48, 0), delta(0), end_of_track()});
    return write_temp_file("long.mid", smf.bytes());
}

// True once the process catches the signal and sleeps: its handler is in
// place, and it waits in the song's wait or its blocked load. A fixed
// delay was not enough on a busy machine: a signal that came before the
// handler killed the program the default way, without its exit path.
bool waiting_with_handler(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool sleeping = false, caught = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0)
            sleeping = line.find_first_not_of(" \t", 6) == line.find('S', 6);
        if (line.rfind("SigCgt:", 0) == 0)
            caught = (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1) != 0;
    }
    return sleeping && caught;
}

// Starts the binary on `song` ("" reads standard input from a pipe that
// stays open and sends nothing), sends a signal once it waits.
BinaryRun run_and_signal(int signal_number, const std::string& song) {
    std::string out = temp_path("sig-out.txt");
    int silent_pipe[2];
    if (pipe(silent_pipe) != 0)
        return {-2, "", ""};
    pid_t child = fork();
    if (child == 0) {
        freopen(out.c_str(), "w", stdout);
        if (song.empty())
            dup2(silent_pipe[0], STDIN_FILENO);
        else
            freopen("/dev/null", "r", stdin);
        close(silent_pipe[0]);
        close(silent_pipe[1]);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (song.empty())
            execl(VELKARO_BINARY, VELKARO_BINARY, "--no-audio", static_cast<char*>(nullptr));
        else
            execl(VELKARO_BINARY, VELKARO_BINARY, "--no-audio", song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(silent_pipe[0]);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting_with_handler(child, signal_number) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // well inside the wait
    kill(child, signal_number);
    int status = 0;
    // a program that does not end is killed after 5 s: the test fails instead of hanging
    for (int waited_ms = 0; waitpid(child, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms >= 5000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(silent_pipe[1]);
    return {exit_code_of(status), read_whole_file(out), ""};
}

TEST(Cli, SignalsEndThroughTheExitPathWithTheirCodes) {
    std::string song = long_song();
    BinaryRun terminated = run_and_signal(SIGTERM, song);
    // 143 is 128 + 15, the shell's convention for SIGTERM, and 129 below is 128 + 1 for SIGHUP.
    // The program must exit with these codes itself: dying from the signal would give -1.
    EXPECT_EQ(terminated.exit_code, 143);
    EXPECT_EQ(first_line(terminated.out), "Velkaro"); // the final screen still printed
    BinaryRun hung_up = run_and_signal(SIGHUP, song);
    EXPECT_EQ(hung_up.exit_code, 129);
    BinaryRun interrupted = run_and_signal(SIGINT, song);
    // Ctrl-C does not follow that convention, which would give 130: it ends with 255 and leaves ^C
    // at the start of a screen row.
    EXPECT_EQ(interrupted.exit_code, 255);
    EXPECT_NE(interrupted.out.find("\n^C"), std::string::npos);
}

// A load that blocks (a FIFO nobody opens for writing, a pipe that sends
// nothing) still ends at once on Ctrl-C and SIGTERM.
TEST(Cli, ABlockedLoadStillEndsOnASignal) {
    std::string fifo = temp_path("song.fifo");
    // mkfifo fails on a name that exists, and temp_path has just made a plain file there.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The empty string makes run_and_signal use its silent pipe in place of a path.
    for (const std::string& song : {fifo, std::string()}) {
        EXPECT_EQ(run_and_signal(SIGINT, song).exit_code, 255) << (song.empty() ? "pipe" : "FIFO");
        EXPECT_EQ(run_and_signal(SIGTERM, song).exit_code, 143) << (song.empty() ? "pipe" : "FIFO");
    }
}

} // namespace
