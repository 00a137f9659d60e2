/*
 * Sets up out-of-memory handling before the options are parsed, then returns the exit code of the
 * parser, batch or session.
 */
#include <unistd.h>

#include "app/batch.h"
#include "app/options.h"
#include "app/out_of_memory.h"
#include "app/session.h"

int main(int argc, char** argv) {
    out_of_memory_install();
    ParseResult parsed = parse_options(argc, argv, isatty(STDIN_FILENO) != 0);
    if (!parsed.run)
        return parsed.exit_code;
    return batch_wanted(parsed.options) ? run_batch(parsed.options) : run_session(parsed.options);
}
