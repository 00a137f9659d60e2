/*
 * Prints each message on stderr at once, or holds it while deferred is set; diagnostics_flush
 * prints the held ones in order and leaves deferred unchanged.
 */
#include "app/diagnostics.h"

#include <cstdio>

DiagnosticsState diagnostics;

void diagnostic(const std::string& line) {
    std::string message = "velkaro: " + line;
    if (diagnostics.deferred) {
        diagnostics.held.push_back(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
}

void diagnostics_flush() {
    for (const std::string& message : diagnostics.held)
        std::fprintf(stderr, "%s\n", message.c_str());
    diagnostics.held.clear();
    std::fflush(stderr);
}
