/*
 * Carries timed register changes from the emulated program to the synthesiser and turns its output
 * into 16-bit samples. sound_sink stamps and queues each change; sound_stream_generate applies the
 * changes due for a chunk, then renders it. Live output also needs sound_stream_sync, which keeps
 * the offset between program time and synth time. sound_stream_start resets the shared state, so
 * it has to come before either side runs.
 */
#include "platform/hardware/sound_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/hardware/audio_live.h"
#include "platform/hardware/audio_render.h"

SoundStreamState sound_stream;

namespace {

constexpr int full_queue_waits = 100; // 1 ms each: the audio thread drains far sooner

uint64_t synth_time(uint64_t stamp) {
    int64_t time = static_cast<int64_t>(stamp) + sound_stream.offset_samples;
    // A stamp of 100 with an offset of -300 becomes 0. Cast to unsigned, the negative time would
    // be huge and the event would hold up the queue.
    return time < 0 ? 0 : static_cast<uint64_t>(time);
}

void apply_due(uint64_t horizon) {
    while (const SoundEvent *event = sound_queue_front(sound_stream.queue)) {
        uint64_t at = synth_time(event->time_samples);
        // Events are taken in queue order, so the first one not yet due ends the loop and stays
        // queued for a later chunk.
        if (at >= horizon)
            break;
        speaker_synth_event(sound_stream.synth, event->kind, event->value, at);
        sound_queue_pop(sound_stream.queue);
    }
}

int16_t to_pcm16(float value) {
    // Clamping comes before the cast, since 1.5 would scale to 49150.5, beyond what 16 bits hold.
    float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(scaled));
}

bool wait_for_room(const SoundEvent &event) {
    for (int wait = 0; wait < full_queue_waits; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (sound_queue_push(sound_stream.queue, event))
            return true;
    }
    return false;
}

} // namespace

void sound_stream_start(SoundMode mode, uint32_t rate_hz, uint64_t latency_samples) {
    sound_stream.mode = mode;
    sound_stream.muted = false;
    sound_stream.rate_hz = rate_hz;
    sound_stream.latency_samples = latency_samples;
    sound_stream.dropped_events = 0;
    sound_stream.error.clear();
    sound_queue_clear(sound_stream.queue);
    speaker_synth_reset(sound_stream.synth, rate_hz);
    sound_stream.seen_anchor_ns = 0;
    sound_stream.offset_samples = 0;
    // Zero means no anchor yet: sound_stream_sync leaves the offset alone until sound_sink
    // publishes one.
    sound_stream.anchor_ns.store(0, std::memory_order_relaxed);
}

void sound_stream_stop() {
    sound_stream.mode = SoundMode::off;
}

void sound_sink(SoundEventKind kind, uint16_t value) {
    if (sound_stream.mode == SoundMode::off || sound_stream.muted)
        return;
    SoundEvent event{clock_now_samples(sound_stream.rate_hz), kind, value};
    if (sound_stream.mode == SoundMode::live) {
        event.time_samples += sound_stream.latency_samples;
        // Stored before the push, so a consumer that sees this event can also see the anchor its
        // stamp counts from.
        sound_stream.anchor_ns.store(program_clock.start_ns, std::memory_order_release);
    }
    if (sound_queue_push(sound_stream.queue, event))
        return;
    // A render drains the queue from its own loop, not a device callback, so it asks for room and
    // retries once instead of sleeping.
    if (sound_stream.mode == SoundMode::render) {
        audio_render_make_room();
        if (sound_queue_push(sound_stream.queue, event))
            return;
    } else if (wait_for_room(event)) {
        return;
    }
    ++sound_stream.dropped_events;
}

void sound_stream_sync(int64_t now_ns) {
    int64_t anchor = sound_stream.anchor_ns.load(std::memory_order_acquire);
    if (anchor == 0)
        return;
    // Going through microseconds keeps the product in 64 bits; nanoseconds times 44,100 would
    // overflow after about 58 hours. Two seconds give 88,200 samples, and with out_pos at 90,000
    // the offset is 1,800.
    int64_t program_us = (now_ns - anchor) / 1000;
    int64_t program_samples = program_us * sound_stream.rate_hz / 1'000'000;
    int64_t offset = static_cast<int64_t>(sound_stream.synth.out_pos) - program_samples;
    // the device's clock drifts from the monotonic one, and a stopped process
    // stops both: follow the program clock once they part by 50 ms
    int64_t resync_samples = sound_stream.rate_hz / 20;
    if (anchor != sound_stream.seen_anchor_ns ||
        std::llabs(offset - sound_stream.offset_samples) > resync_samples) {
        sound_stream.offset_samples = offset;
        sound_stream.seen_anchor_ns = anchor;
    }
}

void sound_stream_generate(int16_t *out, uint32_t count) {
    float chunk[speaker_max_chunk];
    while (count > 0) {
        uint32_t n = std::min(count, speaker_max_chunk);
        apply_due(speaker_synth_horizon(sound_stream.synth, n));
        speaker_synth_render(sound_stream.synth, chunk, n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = to_pcm16(chunk[i]);
        out += n;
        count -= n;
    }
}

void sound_stream_apply_queued() {
    // With the highest possible horizon, queued events are applied without rendering a sample.
    apply_due(UINT64_MAX);
}

uint64_t sound_stream_position() {
    return sound_stream.synth.out_pos;
}

// The mode is cleared last because it decides which backend to close.
void sound_close(bool keep_output) {
    if (sound_stream.mode == SoundMode::live)
        audio_live_close();
    else if (sound_stream.mode == SoundMode::render)
        audio_render_close(keep_output);
    sound_stream_stop();
}

const std::string &sound_error() {
    return sound_stream.error;
}
