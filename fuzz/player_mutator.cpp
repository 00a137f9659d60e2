// libFuzzer's mutation hooks for fuzz_player: half the changes are
// structural (smf_mutator.h), half libFuzzer's own byte mutator, which
// keeps the dictionary and the comparison hints at work and also takes
// every input that does not read as chunks. Byte 0 is fuzz_player.cpp's
// mode byte: kept, one of its bits flipped now and then.
//
// VELKARO_BYTE_MUTATOR_ONLY=1 in the environment turns both hooks into the
// byte mutator alone, to compare the two on the same binary.
//
// One CPU-hour each from fuzz/corpus/player with the Makefile's flags, side
// by side on one binary (cov: edges / ft: features):
//                         5 min        15 min       30 min       60 min
//   byte mutator only   1564 / 7244  1564 / 7473  1571 / 7676  1572 / 7785
//   with these hooks    1571 / 7872  1571 / 7954  1586 / 8052  1587 / 8073
// The hooks ran 1450 inputs a second, the byte mutator 2430: the songs they
// make play longer. The edges only they reached are the sound queue's
// growth and reclaim, many sound events in one synthesised song.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "smf_mutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr unsigned mode_bits = 6; // the bits fuzz_player.cpp reads
// libFuzzer picks among its hooks evenly, so a crossover taken every time
// would make half of all changes; one in eight keeps it a seasoning.
constexpr unsigned crossover_one_in = 8;

bool byte_mutator_only() {
    static const bool only = [] {
        const char* value = std::getenv("VELKARO_BYTE_MUTATOR_ONLY");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return only;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    smf_mutator::Rng rng(seed);
    if (byte_mutator_only() || size < 2 || max_size < 2 || rng() % 2 == 0)
        return LLVMFuzzerMutate(data, size, max_size);
    smf_mutator::Bytes song(data + 1, data + size);
    if (!smf_mutator::mutate_song(song, max_size - 1, rng))
        return LLVMFuzzerMutate(data, size, max_size);
    if (rng() % 16 == 0)
        data[0] ^= static_cast<uint8_t>(1u << (rng() % mode_bits));
    if (!song.empty()) // an emptied song has no bytes to copy (and a null data())
        std::memcpy(data + 1, song.data(), song.size());
    return song.size() + 1;
}

// Tracks of another input spliced in; 0 (nothing made) lets libFuzzer
// choose again.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t max_out_size, unsigned int seed) {
    smf_mutator::Rng rng(seed);
    if (byte_mutator_only() || size1 < 2 || size2 < 2 || max_out_size < 2 || rng() % crossover_one_in != 0)
        return 0;
    smf_mutator::Bytes song(data1 + 1, data1 + size1);
    smf_mutator::Bytes other(data2 + 1, data2 + size2);
    if (!smf_mutator::cross_songs(song, other, max_out_size - 1, rng))
        return 0;
    out[0] = data1[0];
    if (!song.empty())
        std::memcpy(out + 1, song.data(), song.size());
    return song.size() + 1;
}
