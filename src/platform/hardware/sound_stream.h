// The sound of the emulated PC. The port models hand register changes to
// sound_sink, which stamps them with the program clock (in samples since
// the program's start; live output adds one fixed latency) and queues them
// for the synthesis side: the audio device's callback, or the render loop
// driven by the virtual clock. The stream knows no output backend: the
// backends (audio_live, audio_render) start it, feed it and stop it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/hardware/sound_event.h"
#include "platform/hardware/sound_queue.h"
#include "platform/hardware/speaker_synth.h"

enum class SoundMode : uint8_t { off, live, render };

// The FM chip's synthesis, called on the consumer side. An opl_write event
// arrives once every sample before at_samples has been rendered and none
// after, so the chip applies it at once.
using OplEventHook = void (*)(uint16_t value, uint64_t at_samples);
// Adds the chip's next count samples (full scale = 1.0) into mix.
using OplRenderHook = void (*)(float *mix, uint32_t count);
// On the producer's thread, before and after the consumer runs.
using OplStartHook = void (*)(uint32_t rate_hz);
using OplStopHook = void (*)();

struct SoundStreamState {
    SoundMode mode = SoundMode::off;
    bool muted = false; // the live device was lost: events are dropped
    uint32_t rate_hz = 44100;
    uint64_t latency_samples = 0; // added to every live stamp
    float gain = 1.0f;             // set before an output starts; kept across starts
    // Consumer side, read once the output has closed.
    uint64_t clipped_samples = 0;  // clamped at full scale
    float loudest = 0;             // the largest clamped value, full scale = 1
    SoundQueue queue;
    // Set while no output is open; kept across starts. Null: opl_write
    // events are consumed and the chip adds nothing.
    OplEventHook opl_event = nullptr;
    OplRenderHook opl_render = nullptr;
    OplStartHook opl_start = nullptr;
    OplStopHook opl_stop = nullptr;
    // Consumer side: touched only by the audio thread while a device runs.
    SpeakerSynth synth;
    int64_t seen_anchor_ns = 0;
    int64_t offset_samples = 0; // synth time minus program time
    // The program clock's start, published by the producer for the consumer.
    std::atomic<int64_t> anchor_ns{0};
};
extern SoundStreamState sound_stream;

// Installed as the port models' sink. Does nothing while the stream is off.
void sound_sink(SoundEventKind kind, uint16_t value);

void sound_stream_start(SoundMode mode, uint32_t rate_hz, uint64_t latency_samples);
// Once the consumer has stopped for good: frees the queue.
void sound_stream_stop();
// Live consumer: lines synth time up with the program clock at now_ns.
void sound_stream_sync(int64_t now_ns);
// The next count samples, with every event due before them applied.
void sound_stream_generate(int16_t *out, uint32_t count);
uint64_t sound_stream_position();
