// Single-producer single-consumer ring of sound events: the player thread
// pushes, the synthesis side (audio thread, or the render loop) pops. No
// lock and no allocation on either side.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/hardware/sound_event.h"

constexpr uint32_t sound_queue_capacity = 4096; // a power of two

struct SoundQueue {
    SoundEvent events[sound_queue_capacity];
    // Free-running counters; the slot is the counter modulo the capacity.
    std::atomic<uint32_t> head{0}; // written by the producer only
    std::atomic<uint32_t> tail{0}; // written by the consumer only
};

// Only while neither side runs.
void sound_queue_clear(SoundQueue &queue);
// Producer side; false when the ring is full (the event is not stored).
bool sound_queue_push(SoundQueue &queue, const SoundEvent &event);
// Consumer side: the oldest event, or nullptr when empty.
const SoundEvent *sound_queue_front(SoundQueue &queue);
void sound_queue_pop(SoundQueue &queue);
uint32_t sound_queue_size(const SoundQueue &queue);
