/*
 * Counts the bytes handed out against an optional cap. The caller passes the size back on freeing,
 * since no record of it is kept per block.
 */
#include "machine/pc/heap.h"

#include <cstdlib>

#include "machine/pc/exit_chain.h"


void* heap_alloc(std::size_t bytes) {
    if (bytes == 0)
        return nullptr;
    // in_use may already exceed a cap set late: compare without wrapping
    bool over_cap = heap.cap_bytes != 0 &&
                    (heap.in_use_bytes >= heap.cap_bytes || bytes > heap.cap_bytes - heap.in_use_bytes);
    void* block = over_cap ? nullptr : std::malloc(bytes);
    // halt_program throws, so a refused request never reaches the count.
    if (block == nullptr)
        halt_program(exit_heap_exhausted);
    heap.in_use_bytes += bytes;
    return block;
}

void heap_free(void* block, std::size_t bytes) {
    if (block == nullptr)
        return;
    std::free(block);
    heap.in_use_bytes -= bytes <= heap.in_use_bytes ? bytes : heap.in_use_bytes;
}
