// The way out with no curses: the leaving bytes once, in order, whole
// sequences only, and the modes from before the screen put back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "frontends/posix/terminal_restore.h"

namespace {

std::string drain(int fd) {
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(TerminalRestore, LeavingBytesOnceInOrderAndOnlyWholeSequences) {
    Pipe out;
    terminal_restore_arm(-1, nullptr, out.fds[1]);
    EXPECT_TRUE(terminal_restore_add("\x1b[?1l"));
    EXPECT_FALSE(terminal_restore_add(std::string(600, 'x').c_str())); // more than the room
    EXPECT_TRUE(terminal_restore_add("\x1b[?1049l"));
    terminal_restore_hold(true); // given back already for a stop
    terminal_restore_now();
    EXPECT_EQ(drain(out.fds[0]), "");
    terminal_restore_hold(false);
    terminal_restore_now();
    terminal_restore_now(); // a second failure on the way out
    EXPECT_EQ(drain(out.fds[0]), "\x1b[?1l\x1b[?1049l");
    terminal_restore_disarm();
}

TEST(TerminalRestore, ModesFromBeforeTheScreenComeBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    Pipe out;
    terminal_restore_arm(slave, &before, out.fds[1]);
    termios raw_modes = before;
    cfmakeraw(&raw_modes);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw_modes), 0);
    terminal_restore_now();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    terminal_restore_disarm();
    close(slave);
    close(master);
}

// Re-raised under what was there before: the process still dies of the
// signal, the terminal back first.
TEST(TerminalRestoreDeathTest, ACrashSignalGivesTheTerminalBackAndStillKills) {
    EXPECT_EXIT(
        {
            terminal_restore_arm(-1, nullptr, STDERR_FILENO);
            terminal_restore_add("left the screen\n");
            raise(SIGABRT);
        },
        ::testing::KilledBySignal(SIGABRT), "^left the screen\n$");
}

} // namespace
