/*
 * Gathers port accesses as text in one shared buffer, written out when the next line might not fit
 * or the log closes. Opening closes the previous log first, so its tail reaches its own output.
 * With no output open, accesses are dropped.
 */
#include "frontends/taps/port_log.h"

#include "formats/port_log_format.h"
#include "frontends/posix/output_file.h"

PortLogState port_log;

namespace {

void flush() {
    if (port_log.used > 0)
        output_file_write(port_log.out, port_log.buffer, port_log.used);
    port_log.used = 0;
}

} // namespace

bool port_log_open(const std::string &path, std::string &error) {
    port_log_close();
    port_log = {}; // nothing of the last song's log is kept
    port_log.out = path == "-" ? output_file_open_stdout() : output_file_open(path, error);
    return port_log.out != output_file_none;
}

void port_log_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms) {
    if (port_log.out == output_file_none)
        return;
    for (int i = 0; i < count; ++i) {
        // Checked before each line, as a large count can fill the buffer midway.
        if (port_log.used + port_log_longest_line > port_log_buffer_bytes)
            flush();
        port_log.used +=
            port_log_line(port_log.buffer + port_log.used, time_ms * 1000, is_write, port, value);
    }
}

void port_log_close() {
    if (port_log.out == output_file_none)
        return;
    flush();
    port_log.out = output_file_none;
}
