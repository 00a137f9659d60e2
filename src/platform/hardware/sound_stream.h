// The sound of the emulated PC. The port models hand register changes to
// sound_sink, which stamps them with the program clock (in samples since
// the program's start; live output adds one fixed latency) and queues them
// for the synthesis side: the audio device's callback, or the render loop
// driven by the virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/hardware/sound_event.h"
#include "platform/hardware/sound_queue.h"
#include "platform/hardware/speaker_synth.h"

// ---- for the app

// Opens the audio device. False with a notice for the user when there is
// none: the program then plays on silently.
bool sound_open_live(std::string &notice);
// Renders to a file instead (.wav, .flac or .ogg) and drives synthesis from
// the virtual clock. False with a one-line error when the file cannot be made.
bool sound_open_render(const std::string &path, std::string &error);
// Installed as pit_speaker.sink. Does nothing while no output is open.
void sound_sink(SoundEventKind kind, uint16_t value);
// At wait points: true once, with a notice, when the live device was lost.
bool sound_poll(std::string &notice);
// The song's length, for the render progress bar.
void render_set_total_ms(uint64_t total_ms);
// On every way out. Live: stops the device. Render: adds a one-second tail
// and completes the file; a file that could not be completed is removed,
// and so is one the program has nothing to put in (keep_output false).
void sound_close(bool keep_output = true);
// After sound_close: why the render failed, empty when it did not.
const std::string &sound_error();

// ---- for the output backends

enum class SoundMode : uint8_t { off, live, render };

struct SoundStreamState {
    SoundMode mode = SoundMode::off;
    bool muted = false; // the live device was lost: events are dropped
    uint32_t rate_hz = 44100;
    uint64_t latency_samples = 0; // added to every live stamp
    uint64_t dropped_events = 0;  // the ring stayed full
    std::string error;
    SoundQueue queue;
    // Consumer side: touched only by the audio thread while a device runs.
    SpeakerSynth synth;
    int64_t seen_anchor_ns = 0;
    int64_t offset_samples = 0; // synth time minus program time
    // The program clock's start, published by the producer for the consumer.
    std::atomic<int64_t> anchor_ns{0};
};
extern SoundStreamState sound_stream;

void sound_stream_start(SoundMode mode, uint32_t rate_hz, uint64_t latency_samples);
void sound_stream_stop();
// Live consumer: lines synth time up with the program clock at now_ns.
void sound_stream_sync(int64_t now_ns);
// The next count samples, with every event due before them applied.
void sound_stream_generate(int16_t *out, uint32_t count);
// Same thread as the producer only (render): applies every queued event now.
void sound_stream_apply_queued();
uint64_t sound_stream_position();
