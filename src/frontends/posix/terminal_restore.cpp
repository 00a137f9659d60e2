/*
 * Keeps a way back to the normal terminal ready and runs it when a crash signal strikes. Arming
 * stores modes and descriptors and puts on_crash over the earlier signal actions; the restore then
 * writes the leaving bytes and sets the modes. All of it shares terminal_restore, whose armed flag
 * decides whether a restore does anything. Arm before adding, since arming empties the leaving
 * bytes.
 */
#include "frontends/posix/terminal_restore.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

TerminalRestoreState terminal_restore;

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int crash_count = sizeof crash_signals / sizeof crash_signals[0];
// The actions found when catching began, index for index with crash_signals.
struct sigaction crash_before[crash_count];

void write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a terminal that is gone takes nothing more
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

// The terminal back, then the signal again under what was there before (a
// core dump, or a sanitizer's report): it is delivered as this returns.
void on_crash(int number) {
    int saved_errno = errno;
    terminal_restore_now();
    for (int i = 0; i < crash_count; ++i) {
        if (crash_signals[i] != number)
            continue;
        struct sigaction before = crash_before[i];
        if (before.sa_handler == SIG_IGN) // a fault ignored would come back at once, for ever
            before.sa_handler = SIG_DFL;
        sigaction(number, &before, nullptr);
    }
    raise(number);
    errno = saved_errno;
}

void catch_crashes() {
    struct sigaction action {};
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    // Without SA_NODEFER the signal stays blocked inside its own handler, which holds back the
    // raise in on_crash until the handler returns.
    action.sa_flags = 0;
    for (int i = 0; i < crash_count; ++i)
        sigaction(crash_signals[i], &action, &crash_before[i]);
    terminal_restore.crash_caught = true;
}

void release_crashes() {
    if (!terminal_restore.crash_caught)
        return;
    for (int i = 0; i < crash_count; ++i)
        sigaction(crash_signals[i], &crash_before[i], nullptr);
    terminal_restore.crash_caught = false;
}

} // namespace

void terminal_restore_arm(int tty_fd, const termios* modes, int out_fd) {
    // Disarmed while the fields change, so a crash in between finds nothing to do instead of
    // half-set state; armed goes back on last.
    terminal_restore.armed = 0;
    terminal_restore.tty_fd = tty_fd;
    terminal_restore.modes_valid = modes != nullptr;
    if (modes != nullptr)
        terminal_restore.modes = *modes;
    terminal_restore.out_fd = out_fd;
    terminal_restore.leave_length = 0;
    // Catching twice would save on_crash as its own earlier action, and a crash would then raise
    // for ever.
    if (!terminal_restore.crash_caught)
        catch_crashes();
    terminal_restore.armed = 1;
}

bool terminal_restore_add(const char* bytes) {
    std::size_t length = std::strlen(bytes);
    // With 500 of the 512 bytes used, 12 more fit and 13 are refused; no terminator is stored.
    std::size_t room = sizeof terminal_restore.leave - terminal_restore.leave_length;
    if (length > room)
        return false;
    std::memcpy(terminal_restore.leave + terminal_restore.leave_length, bytes, length);
    terminal_restore.leave_length += length;
    return true;
}

void terminal_restore_hold(bool held) { terminal_restore.armed = held ? 0 : 1; }

void terminal_restore_disarm() {
    terminal_restore.armed = 0;
    release_crashes();
}

void terminal_restore_now() {
    if (terminal_restore.armed == 0)
        return;
    terminal_restore.armed = 0; // a second failure on the way out writes nothing twice
    write_all(terminal_restore.out_fd, terminal_restore.leave, terminal_restore.leave_length);
    if (terminal_restore.modes_valid)
        tcsetattr(terminal_restore.tty_fd, TCSADRAIN, &terminal_restore.modes);
}
