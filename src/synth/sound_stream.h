// The sound of the emulated PC. The machine's sound events reach
// sound_sink, which stamps them in samples since the program's start (live
// output adds one fixed latency) and queues them for the synthesis side:
// the audio device's callback, or the render loop driven by the virtual
// clock. The stream knows no output backend: the backends (live audio, the
// render) start it, feed it and stop it.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/pc/sound_event.h"
#include "synth/opl_synth.h"
#include "synth/sound_queue.h"
#include "synth/speaker_synth.h"

enum class SoundMode : uint8_t { off, live, render };

// What the run chooses for every start of the stream.
struct SoundSettings {
    OplCore opl_core = OplCore::none; // none: opl_write events are consumed, the chip adds nothing
    float gain = 1.0f;
    // Each source's level before the gain: 1 as the program was written.
    float fm_level = 1.0f;
    float speaker_level = 1.0f;
    // 2 where General MIDI plays on an OPL3 (its left and right outputs), 1
    // (mono) everywhere else: chosen once per song, before its first sample.
    uint8_t channels = 1;
    // 2: a second OPL3 (General MIDI's two chips), its core opened beside the
    // first's. The two sum, each at one chip's level, so a voice sounds the
    // same on either; no scaling keeps clipping away, the headroom of
    // General MIDI's level does (on 63 real songs two chips raise the peak
    // by at most 2 dB, the loudest to -3.2 dBFS), and the clip count
    // reports what passes it.
    uint8_t chips = 1;
};

// General MIDI's balance: the chip's quieter velocity curve brought up by
// 4.5 dB to use the headroom (the loudest of 53 real songs then peaks at
// -2.3 dBFS, none clip), the speaker's square wave brought down by 20 dB to
// sit within 3 dB of the chip on the demo.
constexpr float gm_fm_level = 1.6788f;     // +4.5 dB
constexpr float gm_speaker_level = 0.1f;   // -20 dB
// The settings' levels for a song played as General MIDI.
SoundSettings general_midi_levels(SoundSettings settings);

// A render's queue holds at most this many events (256 KiB): the render
// then makes room before the machine goes on (render_maker), so a flood of
// events at one instant costs no more memory than this.
constexpr uint64_t sound_queue_bound = 4 * sound_block_events;
// How far past the output a queued event may be applied early: the chips'
// samples up to it are made ahead, and the speaker's ring holds its steps.
constexpr uint32_t sound_ahead_frames = 128;

// Called on the producer's side once the queue holds sound_queue_bound events.
using SoundRoomMaker = void (*)(void *context);

struct SoundStreamState {
    SoundMode mode = SoundMode::off;
    bool muted = false; // the live device was lost: events are dropped
    uint32_t rate_hz = 44100;
    uint64_t latency_samples = 0; // added to every live stamp
    float gain = 1.0f;
    float fm_level = 1.0f, speaker_level = 1.0f;
    uint8_t channels = 1; // samples per frame, interleaved left, right
    // Consumer side, read once the output has closed.
    uint64_t clipped_samples = 0;  // clamped at full scale (each side counts)
    float loudest = 0;             // the largest clamped value, full scale = 1
    SoundQueue queue;
    uint64_t queue_high_water = 0; // the most events it has held since the start
    // A render makes room on its own thread, the live output waits for its
    // device; none: the queue grows.
    SoundRoomMaker make_room = nullptr;
    void *make_room_context = nullptr;
    OplCore opl_core = OplCore::none; // the FM chip's core, opened with each start
    OplSynth opl;
    OplSynth opl_chip2; // the second OPL3's, with two chips (its writes' kinds are its own)
    // Consumer side: touched only by the audio thread while a device runs.
    SpeakerSynth synth;
    // The chips' frames made ahead of the output (synth.out_pos on),
    // [ahead_from, ahead_from + ahead_count) of each side.
    float ahead[2][2 * sound_ahead_frames] = {};
    uint32_t ahead_from = 0, ahead_count = 0;
    int64_t seen_anchor_ns = 0;
    int64_t offset_samples = 0; // synth time minus program time
    // Live: the monotonic time of the program clock's start, set by the
    // backend and published by the producer for the consumer.
    int64_t program_start_ns = 0;
    std::atomic<int64_t> anchor_ns{0};
};
extern SoundStreamState sound_stream;

// A sound event of the machine at its clock time. Does nothing while the stream is off.
void sound_sink(SoundEventKind kind, uint16_t value, uint64_t time_ms);

// Every start begins afresh: nothing of an earlier one (its clip count, its
// offsets) is kept; the settings come with it.
void sound_stream_start(SoundMode mode, uint32_t rate_hz, uint64_t latency_samples,
                        const SoundSettings &settings);
// Once the consumer has stopped for good: frees the queue.
void sound_stream_stop();
// Live consumer: lines synth time up with the program clock at now_ns.
void sound_stream_sync(int64_t now_ns);
// A render: the synth's sample 0 is this sample of the program clock
// (its output's origin); the events stamped before it apply at 0.
void sound_stream_render_from(uint64_t program_sample);
// The next count frames (count * channels samples, interleaved), with
// every event due before them applied. The speaker sounds on both sides.
void sound_stream_generate(int16_t *out, uint32_t count);
// A render's consumer on the producer's thread: applies each queued event
// due before sound_ahead_frames past the output, in order. Returns the
// synth time of the first event left, UINT64_MAX when none is.
uint64_t sound_stream_apply_ahead();
// Drops every queued event: nothing more will be made of them.
void sound_stream_drop_queued();
// In frames: a frame is one sample of each channel.
uint64_t sound_stream_position();
