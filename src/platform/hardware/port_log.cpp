/*
 * Turns port accesses into text lines and gathers them in a buffer, which goes to the output file
 * when another line might not fit, and at close. Opening installs the formatter as the bus
 * observer, and closing flushes before it gives up the file handle.
 */
#include "platform/hardware/port_log.h"

#include <cstdint>

#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/hardware/port_bus.h"

PortLogState port_log;

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
// The 11 are three spaces, the R or W, up to four port digits, two value digits and the newline.
constexpr std::size_t longest_line = 20 + 11; // a 64-bit time and the rest

void flush() {
    if (port_log.used > 0)
        output_file_write(port_log.out, port_log.buffer, port_log.used);
    port_log.used = 0;
}

char* put_decimal(char* at, uint64_t value) {
    char digits[20];
    int count = 0;
    // Digits come out lowest first and are copied back reversed; testing at the end lets 0 print
    // as one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

char* put_hex(char* at, unsigned value, int width) {
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        *at++ = hex_digits[(value >> shift) & 0xF];
    return at;
}

} // namespace

bool port_log_open(const std::string& path, std::string& error) {
    port_log_close();
    port_log.out = path == "-" ? output_file_open_stdout() : output_file_open(path, error);
    if (port_log.out == output_file_none)
        return false;
    port_bus.observer = port_log_access;
    return true;
}

void port_log_access(bool is_write, uint16_t port, uint8_t value) {
    if (port_log.used + longest_line > port_log_buffer_bytes)
        flush();
    char* at = port_log.buffer + port_log.used;
    // The clock is read in milliseconds, so times step by 1000.
    at = put_decimal(at, clock_now_ms() * 1000);
    *at++ = ' ';
    *at++ = is_write ? 'W' : 'R';
    *at++ = ' ';
    at = put_hex(at, port, port > 0xFFF ? 4 : 3);
    *at++ = ' ';
    at = put_hex(at, value, 2);
    *at++ = '\n';
    port_log.used = static_cast<std::size_t>(at - port_log.buffer);
}

void port_log_close() {
    if (port_log.out == output_file_none)
        return;
    flush();
    // An observer installed since then by someone else stays in place.
    if (port_bus.observer == port_log_access)
        port_bus.observer = nullptr;
    port_log.out = output_file_none;
}
