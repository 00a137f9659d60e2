// SHA-256 (FIPS 180-4), for the batch manifest's record of what each song
// read and wrote. Fed in pieces of any size; the digest as lowercase hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    std::array<uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block{};
    std::size_t block_used = 0;
    uint64_t total_bytes = 0;
};

// The CPU's SHA extensions are used where it has them; off, every block
// goes through the portable rounds (the tests check both alike).
struct Sha256Settings {
    bool cpu_extensions = true;
};
extern Sha256Settings sha256_settings;

void sha256_update(Sha256 &hash, const void *data, std::size_t size);
// The digest of everything fed; the state is spent afterwards.
std::array<uint8_t, 32> sha256_finish(Sha256 &hash);
std::string sha256_hex(const std::array<uint8_t, 32> &digest);
std::string sha256_of(const void *data, std::size_t size);
