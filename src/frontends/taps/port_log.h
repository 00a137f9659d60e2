// --port-log: every port access as one text line, in order (the line is
// formats/port_log_format's), into a file or standard output.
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

// "-" is standard output.
bool port_log_open(const std::string& path, std::string& error);
// The host's port_access: count lines into the buffer; nothing while no log is open.
void port_log_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms);
// Writes what is buffered; the file is kept or removed by output_file_close_all.
void port_log_close();
