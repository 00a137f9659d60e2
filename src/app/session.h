// The run: the front-ends chosen for the options, the host table that
// joins them to the machine, and each song played in turn.
#pragma once

#include "app/options.h"

// Plays every song of the options; returns the run's exit code.
int run_session(const Options& options);
