// One-line messages for the user on stderr. While the full-screen terminal
// is active they are kept and printed after it is restored.
#pragma once

#include <string>
#include <vector>

struct DiagnosticsState {
    bool deferred = false;
    std::vector<std::string> held;
};
extern DiagnosticsState diagnostics;

void diagnostic(const std::string& line); // "velkaro: " is prefixed
void diagnostics_flush();
