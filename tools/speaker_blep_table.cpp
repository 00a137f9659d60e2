// Writes the speaker synth's step table (synth/speaker_blep.h) as C++
// initialiser rows, each value as a hexadecimal float literal so the
// program's table is the formula's, bit for bit.
//   speaker_blep_table OUTPUT.inc
#include <cstdio>
#include <memory>

#include "synth/speaker_blep.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.inc\n", argv[0]);
        return 2;
    }
    auto table = std::make_unique<SpeakerBlepTable>();
    speaker_blep_compute(*table);
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("// made by tools/speaker_blep_table.cpp from synth/speaker_blep.h: not edited by hand\n", out);
    for (const auto &row : table->residual) {
        std::fputs("{", out);
        for (float value : row)
            std::fprintf(out, "%af,", static_cast<double>(value));
        std::fputs("},\n", out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
