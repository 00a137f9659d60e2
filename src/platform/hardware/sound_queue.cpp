/*
 * Passes events between two threads through a ring, using release stores and acquire loads of two
 * counters in place of a lock.
 */
#include "platform/hardware/sound_queue.h"

static_assert((sound_queue_capacity & (sound_queue_capacity - 1)) == 0);

namespace {
constexpr uint32_t slot_mask = sound_queue_capacity - 1;
}

void sound_queue_clear(SoundQueue &queue) {
    queue.head.store(0, std::memory_order_relaxed);
    queue.tail.store(0, std::memory_order_relaxed);
}

bool sound_queue_push(SoundQueue &queue, const SoundEvent &event) {
    uint32_t head = queue.head.load(std::memory_order_relaxed);
    uint32_t tail = queue.tail.load(std::memory_order_acquire);
    // Unsigned subtraction stays right when the counters wrap: head 5 and tail 4294967294 give 7
    // stored events.
    if (head - tail >= sound_queue_capacity)
        return false;
    queue.events[head & slot_mask] = event;
    queue.head.store(head + 1, std::memory_order_release); // publishes the slot
    return true;
}

// The slot belongs to the consumer until sound_queue_pop; after that the producer may overwrite
// it, so use the event first.
const SoundEvent *sound_queue_front(SoundQueue &queue) {
    uint32_t tail = queue.tail.load(std::memory_order_relaxed);
    if (queue.head.load(std::memory_order_acquire) == tail)
        return nullptr;
    return &queue.events[tail & slot_mask];
}

// Call only after sound_queue_front returned an event, as emptiness is not checked here.
void sound_queue_pop(SoundQueue &queue) {
    uint32_t tail = queue.tail.load(std::memory_order_relaxed);
    queue.tail.store(tail + 1, std::memory_order_release); // hands the slot back
}

uint32_t sound_queue_size(const SoundQueue &queue) {
    return queue.head.load(std::memory_order_acquire) - queue.tail.load(std::memory_order_acquire);
}
