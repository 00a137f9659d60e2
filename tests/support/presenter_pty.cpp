#include "support/presenter_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontends/posix/real_clock.h"
#include "frontends/posix/signals.h"
#include "frontends/terminal/presenter.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/pc/console.h"

namespace {

void write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void pty_child(int report_fd, PtyBody body) {
    setenv("TERM", "xterm-256color", 1);
    signals_install(); // as the program does first: Ctrl-C stays a signal in raw mode
    alarm(30);         // a child left waiting for a key fails the test instead of hanging it
    std::vector<int> report = body();
    write(report_fd, report.data(), report.size() * sizeof(int));
    _exit(0);
}

} // namespace

void open_on_terminal_host() {
    static Host terminal_host;
    terminal_host.read_keys = presenter_read_keys;
    terminal_host.stop_request = signals_stop_request;
    SongRun run;
    run.host = &terminal_host;
    machine_start_song(run);
    console_write_text("Velkaro \x82");
    if (!presenter_open())
        _exit(10);
}

namespace {

// Reads the pty until `wanted` shows up after `from`, or until the child is
// done; from is moved past it.
bool read_until(int master, std::string& output, const std::string& wanted, std::size_t& from) {
    int64_t give_up = monotonic_ns() + 10'000'000'000;
    while (monotonic_ns() < give_up) {
        if (std::size_t at = output.find(wanted, from); !wanted.empty() && at != std::string::npos) {
            from = at + wanted.size();
            return true;
        }
        pollfd watch{master, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            return wanted.empty(); // EIO: the child closed the terminal
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

} // namespace

PtyRun run_on_pty(PtyBody body, const std::vector<PtyStep>& steps) {
    int report_pipe[2];
    EXPECT_EQ(pipe(report_pipe), 0);
    winsize size{};
    size.ws_row = screen_rows;
    size.ws_col = screen_columns;
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0)
        pty_child(report_pipe[1], body);
    close(report_pipe[1]);
    PtyRun run;
    std::size_t drawn = std::string::npos, from = 0;
    for (const PtyStep& step : steps) {
        // keys typed before raw mode would be echoed, and 03h would raise SIGINT
        EXPECT_TRUE(read_until(master, run.output, step.wait_for, from)) << step.wait_for;
        if (drawn == std::string::npos)
            drawn = run.output.size();
        write_all(master, step.typed);
    }
    read_until(master, run.output, "", from);
    run.output.erase(0, std::min(drawn, run.output.size()));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    int value;
    while (read(report_pipe[0], &value, sizeof value) == sizeof value)
        run.report.push_back(value);
    close(report_pipe[0]);
    close(master);
    return run;
}
