// Heap: no fixed cap; a failed allocation (or a cap set by tests) ends the
// program through the exit chain with code 203.
#pragma once

#include <cstddef>

constexpr int exit_heap_exhausted = 203;

struct HeapState {
    std::size_t cap_bytes = 0; // 0: no cap
    std::size_t in_use_bytes = 0;
};
extern HeapState& heap; // a member of the machine

void* heap_alloc(std::size_t bytes); // 0 bytes gives nullptr
void heap_free(void* block, std::size_t bytes);
