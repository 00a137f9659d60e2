/*
 * Computes SHA-256 over data fed in pieces and gives the digest as bytes or hex. sha256_update
 * keeps less than a full block in the hash between calls and passes whole 64-byte blocks to
 * compress_blocks, which picks the SHA instructions or the portable rounds. Both start from and
 * leave the same state words, so they can alternate within one hash. sha256_finish pads the
 * remainder, runs the last one or two blocks through the portable rounds and reads out the state;
 * it must come once, after the last update.
 */
#include "app/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must be 1 to 31, since a shift by 0 or 32 would make one side shift by the full width,
// which is undefined; the callers use 2 to 25.
constexpr uint32_t rotate_right(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

void compress(std::array<uint32_t, 8> &state, const uint8_t *block) {
    uint32_t w[64];
    // Words are big-endian in the message, so they are built byte by byte, whatever the machine's
    // own order.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                      round_constants[i] + w[i];
        uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a, so that each value is copied before it is overwritten;
        // e and a come last of their groups, with the round's sums.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if defined(__x86_64__)
// The SHA extensions do a block in a tenth of the time: a render's file is
// hashed in less time than it took to make.
bool cpu_has_sha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0)
        return false;
    // Leaf 7, EBX bit 29 reports the SHA extensions. SSSE3 and SSE4.1 are checked first because
    // compress_sha also uses their shuffles and blends.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
}

// The target attribute lets this one function use the instructions in a build that doesn't assume
// them, so it may only be called once cpu_has_sha has said yes.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha(std::array<uint32_t, 8> &state, const uint8_t *data,
                                                              std::size_t blocks) {
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instruction wants the state as a, b, e, f in one register and c, d, g, h in the
    // other, highest lane first; these four steps regroup it from a to h.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];
        for (int i = 0; i < 16; ++i) { // four rounds each
            __m128i words;
            if (i < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byte_order);
            } else {
                // w is a ring of the last 16 words, four to a register: w[i & 3] still holds the
                // oldest four until it is replaced below. The alignr supplies the words seven
                // back.
                words = _mm_sha256msg1_epu32(w[i & 3], w[(i - 3) & 3]);
                words = _mm_add_epi32(words, _mm_alignr_epi8(w[(i - 1) & 3], w[(i - 2) & 3], 4));
                words = _mm_sha256msg2_epu32(words, w[(i - 1) & 3]);
            }
            w[i & 3] = words;
            __m128i sums = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i *>(round_constants + 4 * i)));
            // Each instruction does two rounds, and the old a, b, e, f become the new c, d, g, h.
            // The two variables therefore swap roles after the first call and are back in place
            // after the second, which takes the upper two sums.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sums);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sums, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

void compress_blocks(std::array<uint32_t, 8> &state, const uint8_t *data, std::size_t blocks) {
#if defined(__x86_64__)
    // The CPU is asked once, on the first call; the setting is read every time, so it can be
    // switched between updates.
    static const bool extensions = cpu_has_sha();
    if (extensions && sha256_settings.cpu_extensions) {
        compress_sha(state, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, data += 64)
        compress(state, data);
}

} // namespace

Sha256Settings sha256_settings;

void sha256_update(Sha256 &hash, const void *data, std::size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    hash.total_bytes += size;
    // A partial block is topped up first. With 36 bytes held and 30 coming, 28 complete the block
    // and 2 go on to the code below; if the block is still short, the return keeps what is there.
    if (hash.block_used > 0) {
        std::size_t take = std::min(size, hash.block.size() - hash.block_used);
        std::memcpy(hash.block.data() + hash.block_used, bytes, take);
        hash.block_used += take;
        bytes += take;
        size -= take;
        if (hash.block_used < hash.block.size())
            return;
        compress_blocks(hash.state, hash.block.data(), 1);
        hash.block_used = 0;
    }
    compress_blocks(hash.state, bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
    if (size > 0)
        std::memcpy(hash.block.data(), bytes, size);
    // block_used is always below 64 on return, which leaves sha256_finish room for its 0x80 byte.
    hash.block_used = size;
}

std::array<uint8_t, 32> sha256_finish(Sha256 &hash) {
    uint64_t bits = hash.total_bytes * 8;
    hash.block[hash.block_used++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes held, the marker makes 56 and one block is
    // enough; with 56 it makes 57, so this block is zero-filled and compressed, and the length
    // goes in another.
    if (hash.block_used > 56) {
        std::memset(hash.block.data() + hash.block_used, 0, 64 - hash.block_used);
        compress(hash.state, hash.block.data());
        hash.block_used = 0;
    }
    std::memset(hash.block.data() + hash.block_used, 0, 56 - hash.block_used);
    for (int i = 0; i < 8; ++i)
        hash.block[56 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    compress(hash.state, hash.block.data());
    std::array<uint8_t, 32> digest{};
    // Each state word gives four bytes, highest first: byte 5 is state[1] shifted right by 16.
    for (std::size_t i = 0; i < 32; ++i)
        digest[i] = static_cast<uint8_t>(hash.state[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string sha256_hex(const std::array<uint8_t, 32> &digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string sha256_of(const void *data, std::size_t size) {
    Sha256 hash;
    sha256_update(hash, data, size);
    return sha256_hex(sha256_finish(hash));
}
