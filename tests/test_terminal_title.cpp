// The terminal's title: which terminals get one, what it says, and in a
// real tmux pane with titles on, that it follows the song and that the
// pane's own title is back once the program has ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "frontends/terminal/terminal_title.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

// Checks the title helpers by their return values, the push and pop by the bytes they send, and
// the whole behaviour in a real tmux pane. Open, song, state and close pass no handle between
// them, so they share state and belong in that order. The pipe test reads back exactly what they
// wrote. The last test starts the built program under a tmux server of its own, polls the pane's
// title while the song plays, and compares it at the end with the title read before.
TEST(TerminalTitle, TerminalsWithATitle) {
    struct Case {
        const char* term;
        bool has_status_line;
        bool supported;
    };
    // vt100 stands here twice: by name it gets no title, but a status line earns it one. xterm,
    // screen and rxvt-unicode need no status line, and a null term is an unset TERM.
    const Case cases[] = {
        {"xterm-256color", false, true}, {"xterm", false, true},  {"tmux-256color", true, true},
        {"screen", false, true},         {"rxvt-unicode", false, true}, {"linux", false, false},
        {"vt100", false, false},         {"dumb", false, false},  {"vt100", true, true},
        {nullptr, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_title_supported(c.term, c.has_status_line), c.supported)
            << (c.term != nullptr ? c.term : "(no TERM)") << " hs " << c.has_status_line;
}

TEST(TerminalTitle, NamesTheSongAndItsStateAndNoControlCharacterGetsThrough) {
    // what changes comes first: a cut title still says it
    EXPECT_EQ(terminal_title_text("songs/demo.mid", TitleState::playing), "playing - demo.mid - velkaro");
    EXPECT_EQ(terminal_title_text("", TitleState::press_a_key), "press a key - standard input - velkaro");
    EXPECT_EQ(terminal_title_text("a.mid", TitleState::paused, "1:23 / 4:05"), "paused 1:23 / 4:05 - a.mid - velkaro");
    EXPECT_EQ(terminal_title_text("a.mid", TitleState::playing, "0:01 / 0:57"),
              "playing 0:01 / 0:57 - a.mid - velkaro");
    EXPECT_EQ(terminal_title_text("a.mid", TitleState::stopped_at_unknown),
              "stopped at an unknown event - a.mid - velkaro");
    std::string hostile = terminal_title_text("x\x07\x1b]2;evil\x1b\\.mid", TitleState::playing);
    for (char c : hostile)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << hostile;
    EXPECT_EQ(terminal_title_sequence("t"), "\x1b]2;t\x07");
}

std::string read_all(int fd) {
    std::string sent;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        sent.append(buffer, static_cast<std::size_t>(n));
    return sent;
}

// Closing without opening, or twice, sends nothing (the pop would take a
// title the program never pushed).
TEST(TerminalTitle, APopOnlyAfterAPush) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    terminal_title_open(pipe_fds[1], false);
    terminal_title_song("a.mid");
    terminal_title_close();
    terminal_title_open(pipe_fds[1], true);
    terminal_title_song("a.mid");
    terminal_title_state(TitleState::playing); // unchanged: not sent again
    terminal_title_state(TitleState::press_a_key);
    terminal_title_close();
    terminal_title_close();
    close(pipe_fds[1]);
    std::string sent = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
    EXPECT_EQ(sent, std::string(terminal_title_push) + terminal_title_sequence("playing - a.mid - velkaro") +
                        terminal_title_sequence("press a key - a.mid - velkaro") + terminal_title_pop);
}

// A stop gives the old title back; the continue pushes it again and shows
// ours; a close while stopped pops nothing more.
TEST(TerminalTitle, AStopGivesTheOldTitleBackUntilContinued) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    terminal_title_open(pipe_fds[1], true);
    terminal_title_song("a.mid");
    terminal_title_suspend();
    terminal_title_state(TitleState::paused); // stopped: shown only once continued
    terminal_title_resume();
    terminal_title_suspend();
    terminal_title_close();
    terminal_title_close();
    terminal_title_resume(); // closed: no push without its pop
    close(pipe_fds[1]);
    std::string sent = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
    EXPECT_EQ(sent, std::string(terminal_title_push) + terminal_title_sequence("playing - a.mid - velkaro") +
                        terminal_title_pop + terminal_title_push +
                        terminal_title_sequence("paused - a.mid - velkaro") + terminal_title_pop);
}

// A tmux server of the test's own.
struct Tmux {
    std::string socket;

    // The arguments pass through a shell, so callers quote what it must not touch. Errors are
    // dropped, and a command that fails without output returns an empty string.
    std::string run(const std::string& arguments) const {
        std::string command = "tmux -S " + socket + " " + arguments + " 2>/dev/null";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
                output += buffer;
            pclose(pipe);
        }
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }
    // The single quotes are needed because the shell would take a bare # as the start of a
    // comment.
    std::string title() const { return run("display-message -p -t t '#{pane_title}'"); }
    // Ends the server also when an ASSERT leaves the test early. A copy would kill it too when
    // destroyed, so pass a Tmux by reference.
    ~Tmux() { run("kill-server"); }
};

// Polls the pane's title until `done` says so; false at the deadline. The
// titles seen on the way are kept.
template <typename Done>
bool watch_title(const Tmux& tmux, std::set<std::string>& seen, Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string title = tmux.title();
        // Kept before done is asked, so the accepted title is in the set as well.
        seen.insert(title);
        if (done(title))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(TerminalTitle, FollowsTheSongInATmuxPaneAndIsRestoredAtTheEnd) {
    if (std::system("command -v tmux >/dev/null") != 0)
        GTEST_SKIP() << "no tmux";
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(240), note_off(0, 60, 0), delta(0), end_of_track()});
    std::string song = write_temp_file("title song.mid", smf.bytes()); // 1.5 s
    std::string done = write_temp_file("title-done", {});
    std::filesystem::remove(done);
    Tmux tmux{write_temp_file("title.sock", {})};
    std::filesystem::remove(tmux.socket);
    tmux.run("-f /dev/null new-session -d -s t -x 80 -y 50 'sleep 60'");
    tmux.run("set-option -g set-titles on");
    std::string own = tmux.title();
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own.find("velkaro"), std::string::npos);
    std::string command = "SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=" + isolated_config_home + " " VELKARO_BINARY
                          " --no-audio '" + song + "'; touch " + done + "; sleep 60";
    tmux.run("respawn-pane -k -t t \"" + command + "\"");
    std::set<std::string> seen;
    const std::string prompt = "press a key - title song.mid - velkaro";
    ASSERT_TRUE(watch_title(tmux, seen, [&](const std::string& title) { return title == prompt; }))
        << "titles seen: " << testing::PrintToString(seen);
    EXPECT_EQ(seen.count("playing - title song.mid - velkaro"), 1u) << testing::PrintToString(seen);
    tmux.run("send-keys -t t q");
    EXPECT_TRUE(watch_title(tmux, seen, [&](const std::string&) { return std::filesystem::exists(done); }));
    EXPECT_EQ(tmux.title(), own) << "the pane's own title after the pop";
}

} // namespace
