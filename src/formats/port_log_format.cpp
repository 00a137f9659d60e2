/*
 * Formats one port access as a text line, such as "1500 W 388 20", passing a write cursor through
 * the digit helpers.
 */
#include "formats/port_log_format.h"

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

char *put_decimal(char *at, uint64_t value) {
    // Twenty digits hold the largest 64-bit value, stored lowest first.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

char *put_hex(char *at, unsigned value, int width) {
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        *at++ = hex_digits[(value >> shift) & 0xF];
    return at;
}

} // namespace

// Writes at most 31 bytes to out, with no terminating zero; returns the length.
std::size_t port_log_line(char *out, uint64_t time_us, bool is_write, uint16_t port,
                          uint8_t value) {
    char *at = put_decimal(out, time_us);
    *at++ = ' ';
    *at++ = is_write ? 'W' : 'R';
    *at++ = ' ';
    // A fourth digit keeps ports above FFF whole.
    at = put_hex(at, port, port > 0xFFF ? 4 : 3);
    *at++ = ' ';
    at = put_hex(at, value, 2);
    *at++ = '\n';
    return static_cast<std::size_t>(at - out);
}
