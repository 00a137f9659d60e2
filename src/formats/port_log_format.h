// One port access as a line of the port log:
//   120000 W 042 1D
// the clock's time since start in microseconds, R or W, the port (three
// hex digits, four above FFFh), the value (two; for a read, what the
// device returned). Host-free, so any front-end writes the same log.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t port_log_longest_line = 20 + 12; // a 64-bit time and the rest

// Writes the line, its newline included, at out; returns its length.
std::size_t port_log_line(char* out, uint64_t time_us, bool is_write, uint16_t port, uint8_t value);
