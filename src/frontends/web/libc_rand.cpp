// rand() and srand() of the web build: the terminal's sequence instead of
// this C library's own (see glibc_rand.h). Linked before the C library, so
// its rand never is.
#include <cstdlib>

#include "frontends/web/glibc_rand.h"

namespace {

GlibcRand& generator() {
    static GlibcRand state = [] {
        GlibcRand seeded;
        glibc_rand_seed(seeded, 1); // rand() before any srand() is srand(1)'s
        return seeded;
    }();
    return state;
}

} // namespace

extern "C" void srand(unsigned start) { glibc_rand_seed(generator(), start); }

extern "C" int rand() { return glibc_rand_next(generator()); }
