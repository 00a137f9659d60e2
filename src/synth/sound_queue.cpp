#include "synth/sound_queue.h"

namespace {

uint32_t slot_of(uint64_t count) {
    return static_cast<uint32_t>(count % sound_block_events);
}

SoundBlock *take_block(SoundQueue &queue) {
    SoundBlock *block = queue.spare != nullptr ? queue.spare : new SoundBlock;
    queue.spare = nullptr;
    block->next = nullptr;
    ++queue.blocks;
    return block;
}

void drop_block(SoundQueue &queue, SoundBlock *block) {
    --queue.blocks;
    if (queue.spare == nullptr)
        queue.spare = block;
    else
        delete block;
}

// Blocks the consumer has left. It moves to the next block before it counts
// the last event of the old one as popped, so a count past a block's end
// means the consumer no longer reads that block.
void reclaim(SoundQueue &queue) {
    uint64_t popped = queue.popped.load(std::memory_order_acquire);
    while (queue.oldest != queue.write_block && popped >= queue.oldest_end) {
        SoundBlock *done = queue.oldest;
        queue.oldest = done->next;
        queue.oldest_end += sound_block_events;
        drop_block(queue, done);
    }
}

} // namespace

void sound_queue_release(SoundQueue &queue) {
    SoundBlock *block = queue.oldest;
    while (block != nullptr) {
        SoundBlock *next = block->next;
        delete block;
        block = next;
    }
    delete queue.spare;
    queue.write_block = queue.oldest = queue.read_block = queue.spare = nullptr;
    queue.blocks = 0;
    queue.oldest_end = 0;
    queue.pushed.store(0, std::memory_order_relaxed);
    queue.popped.store(0, std::memory_order_relaxed);
}

void sound_queue_reset(SoundQueue &queue) {
    sound_queue_release(queue);
    queue.write_block = queue.oldest = queue.read_block = take_block(queue);
    queue.oldest_end = sound_block_events;
}

void sound_queue_push(SoundQueue &queue, const SoundEvent &event) {
    if (queue.oldest != queue.write_block)
        reclaim(queue);
    uint64_t pushed = queue.pushed.load(std::memory_order_relaxed);
    SoundBlock *block = queue.write_block;
    block->events[slot_of(pushed)] = event;
    if (slot_of(pushed + 1) == 0) {
        block->next = take_block(queue);
        queue.write_block = block->next;
    }
    queue.pushed.store(pushed + 1, std::memory_order_release); // publishes the slot
}

const SoundEvent *sound_queue_front(SoundQueue &queue) {
    uint64_t popped = queue.popped.load(std::memory_order_relaxed);
    if (queue.pushed.load(std::memory_order_acquire) == popped)
        return nullptr;
    return &queue.read_block->events[slot_of(popped)];
}

void sound_queue_pop(SoundQueue &queue) {
    uint64_t popped = queue.popped.load(std::memory_order_relaxed) + 1;
    // the next block was linked before the event just read was published
    if (slot_of(popped) == 0)
        queue.read_block = queue.read_block->next;
    queue.popped.store(popped, std::memory_order_release); // hands the slot back
}

uint64_t sound_queue_size(const SoundQueue &queue) {
    return queue.pushed.load(std::memory_order_acquire) -
           queue.popped.load(std::memory_order_acquire);
}
