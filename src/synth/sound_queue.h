// Single-producer single-consumer queue of sound events: the player thread
// pushes, the synthesis side (audio thread, or the render loop) pops. It is
// a chain of fixed blocks that grows while the consumer lags, so no event is
// ever dropped and the producer never waits. No lock; only the producer
// allocates and frees, so the audio callback never touches the heap.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/pc/sound_event.h"

constexpr uint32_t sound_block_events = 4096;

// A sound event stamped with its time in samples since the program's start.
struct SoundEvent {
    uint64_t time_samples;
    SoundEventKind kind;
    uint16_t value;
};

struct SoundBlock {
    SoundEvent events[sound_block_events];
    // Set before the block's last event is published, so a consumer that
    // has seen that event may follow it without further synchronisation.
    SoundBlock *next = nullptr;
};

struct SoundQueue {
    // Event counts since the reset; the difference is the queue's length.
    std::atomic<uint64_t> pushed{0}; // written by the producer only
    std::atomic<uint64_t> popped{0}; // written by the consumer only
    // Producer side.
    SoundBlock *write_block = nullptr;
    SoundBlock *oldest = nullptr; // the first block not yet reclaimed
    uint64_t oldest_end = 0;      // event count at the end of the oldest block
    SoundBlock *spare = nullptr;  // one finished block kept for reuse
    uint32_t blocks = 0;          // in the chain, the spare not counted
    // Consumer side.
    SoundBlock *read_block = nullptr;
};

// Only while neither side runs: empties the queue and holds one block.
void sound_queue_reset(SoundQueue &queue);
// Only while neither side runs: frees every block.
void sound_queue_release(SoundQueue &queue);
// Producer side; may allocate a block (std::bad_alloc when none is left).
void sound_queue_push(SoundQueue &queue, const SoundEvent &event);
// Consumer side: the oldest event, or nullptr when empty.
const SoundEvent *sound_queue_front(SoundQueue &queue);
void sound_queue_pop(SoundQueue &queue);
uint64_t sound_queue_size(const SoundQueue &queue);
