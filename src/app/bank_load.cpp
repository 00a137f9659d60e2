/*
 * Reads a bank file into memory in 64 KiB pieces, gives the bytes to bank_file_read and puts the
 * path in front of any reason or notice that comes back.
 */
#include "app/bank_load.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "formats/bank_file.h"

namespace {

// A WAD of a whole game is tens of megabytes; past this it is no bank
// (and /dev/zero is not read for ever).
constexpr std::size_t max_bank_file_bytes = std::size_t{1} << 30;

bool read_whole(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    // The last piece is usually short: read then fails, yet gcount still tells how many bytes
    // arrived. Without that second test the end of the file would be lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > max_bank_file_bytes) {
            why = "larger than any bank file (over 1 GiB)";
            return false;
        }
    }
    if (in.bad()) {
        why = errno != 0 ? std::strerror(errno) : "cannot be read";
        return false;
    }
    return true;
}

} // namespace

bool bank_load(const std::string& path, GmBank& bank, std::string& why, std::string& notice) {
    std::vector<uint8_t> bytes;
    std::string reason, told;
    if (!read_whole(path, bytes, reason) || !bank_file_read(bytes.data(), bytes.size(), bank, reason, told)) {
        why = path + ": " + reason;
        return false;
    }
    notice = told.empty() ? "" : path + ": " + told;
    return true;
}
