#include "app/out_of_memory.h"

#include <unistd.h>

#include <cstdio>
#include <new>

#include "frontends/posix/output_file.h"
#include "frontends/posix/terminal_restore.h"
#include "machine/pc/heap.h"

namespace {

struct OutOfMemoryState {
    char line[512] = "velkaro: out of memory\n";
    int length = 23;
};
OutOfMemoryState out_of_memory;

// The terminal given back (the line would land on the full screen, and the
// shell would get it raw), the line, the temporary files removed, exit 203.
[[noreturn]] void on_failed_allocation() {
    terminal_restore_now();
    output_file_remove_temporaries_now();
    ssize_t written = write(STDERR_FILENO, out_of_memory.line, static_cast<std::size_t>(out_of_memory.length));
    (void)written; // nothing more can be done about a stderr that fails
    _exit(exit_heap_exhausted);
}

} // namespace

void out_of_memory_install() { std::set_new_handler(on_failed_allocation); }

void out_of_memory_song(const std::string& file) {
    const char* name = file.empty() ? "standard input" : file.c_str();
    int length = std::snprintf(out_of_memory.line, sizeof out_of_memory.line,
                               "velkaro: out of memory playing \"%s\"; its files are not kept\n", name);
    // a name too long for the line is cut, the line still ends
    if (length < 0 || length >= static_cast<int>(sizeof out_of_memory.line)) {
        length = static_cast<int>(sizeof out_of_memory.line) - 1;
        out_of_memory.line[length - 1] = '\n';
    }
    out_of_memory.length = length;
}

std::string out_of_memory_text() {
    constexpr std::size_t prefix = 9; // "velkaro: "
    auto length = static_cast<std::size_t>(out_of_memory.length);
    return std::string(out_of_memory.line + prefix, length - prefix - 1);
}

