// Ctrl-Z as terminal programs have it: the job stops with the terminal as
// the shell had it, and `fg` brings the screen back. The tty sends Ctrl-Z
// as a key (raw mode); a SIGTSTP sent from elsewhere asks for the same.
#pragma once

// At open, after curses (which catches SIGTSTP itself): false when the one
// who started the program ignores SIGTSTP, which then stays ignored.
bool presenter_suspend_install();
// At close: SIGTSTP's default action again.
void presenter_suspend_uninstall();
// A SIGTSTP came and has not been acted on.
bool presenter_suspend_requested();
// Stops the process's group (the job) until it is continued; the caller
// has given the terminal back first.
void presenter_stop_job();
