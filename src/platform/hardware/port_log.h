// --port-log: every port access as one text line, in order:
//   120000 W 042 1D
// the clock's time since start in microseconds, R or W, the port (three
// hex digits), the value (two; for a read, what the device returned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t port_log_buffer_bytes = 64 * 1024;

struct PortLogState {
    int out = -1; // output file handle; -1: not logging
    std::size_t used = 0;
    char buffer[port_log_buffer_bytes] = {};
};
extern PortLogState port_log;

// "-" is standard output. Hooks the log into the port bus.
bool port_log_open(const std::string& path, std::string& error);
// Formats one access into the buffer.
void port_log_access(bool is_write, uint16_t port, uint8_t value);
// Writes what is buffered and unhooks; the file is kept or removed by
// output_file_close_all.
void port_log_close();
