#include "frontends/terminal/presenter_suspend.h"

#include <csignal>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

void catch_stop() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the presenter's poll wakes and acts on it
    sigaction(SIGTSTP, &action, nullptr);
}

void default_stop() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
}

} // namespace

bool presenter_suspend_install() {
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    stop_requested = 0;
    if (current.sa_handler == SIG_IGN)
        return false;
    catch_stop();
    return true;
}

void presenter_suspend_uninstall() {
    default_stop();
    stop_requested = 0;
}

bool presenter_suspend_requested() { return stop_requested != 0; }

void presenter_stop_job() {
    stop_requested = 0;
    default_stop();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // the whole group, as the terminal's suspend key stops a pipeline; the
    // kernel leaves an orphaned group (no shell to continue it) running
    kill(0, SIGTSTP);
    catch_stop(); // continued
}
