// A real session on a pseudo-terminal for the presenter's tests: a child
// process opens the presenter, reads keys the test types, closes it, and
// reports back.
#pragma once

#include <string>
#include <vector>

struct PtyRun {
    std::string output;       // all the child drew once the first keys were typed
    std::vector<int> report;  // what the child's body returned
};

// What the test types once the child has drawn `wait_for` (after the step before's).
struct PtyStep {
    std::string wait_for;
    std::string typed;
};

using PtyBody = std::vector<int> (*)();

// The machine on a host whose keys are the presenter's, "Velkaro \x82" on
// its screen, the presenter open (the child exits with 10 when it cannot).
void open_on_terminal_host();
// The body in a child on an 80x50 pty; each step's keys typed once its text was drawn.
PtyRun run_on_pty(PtyBody body, const std::vector<PtyStep>& steps);
