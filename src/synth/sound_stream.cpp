#include "synth/sound_stream.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <memory>


SoundStreamState sound_stream;

namespace {

uint64_t synth_time(uint64_t stamp) {
    int64_t time = static_cast<int64_t>(stamp) + sound_stream.offset_samples;
    return time < 0 ? 0 : static_cast<uint64_t>(time);
}

// A chunk's chip samples, one row a side (mono uses the left only).
struct ChunkMix {
    float side[2][speaker_max_chunk] = {};
};

// Every chip's samples up to synth time `until`, made ahead of the output:
// the one place that knows which chips sound and on which sides.
void chips_ahead_until(uint64_t until) {
    SoundStreamState &s = sound_stream;
    uint64_t made = s.synth.out_pos + s.ahead_count;
    if (until <= made)
        return;
    auto n = static_cast<uint32_t>(until - made);
    if (s.ahead_from + s.ahead_count + n > 2 * sound_ahead_frames) {
        for (float *side : s.ahead)
            std::copy_n(side + s.ahead_from, s.ahead_count, side);
        s.ahead_from = 0;
    }
    uint32_t at = s.ahead_from + s.ahead_count;
    std::fill_n(s.ahead[0] + at, n, 0.0f);
    float *right = nullptr;
    if (s.channels == 2) {
        right = s.ahead[1] + at;
        std::fill_n(right, n, 0.0f);
    }
    // two chips sum, each at one chip's level: a voice sounds the same on either
    for (OplSynth *chip : {&s.opl, &s.opl_chip2})
        opl_synth_mix(*chip, s.ahead[0] + at, n, right);
    s.ahead_count += n;
}

// The chunk's n chip frames, made ahead, handed over.
void take_ahead(ChunkMix &mix, uint32_t n) {
    SoundStreamState &s = sound_stream;
    for (uint32_t side = 0; side < s.channels; ++side)
        std::copy_n(s.ahead[side] + s.ahead_from, n, mix.side[side]);
    s.ahead_from += n;
    s.ahead_count -= n;
    if (s.ahead_count == 0)
        s.ahead_from = 0;
}

// A chip write applies once every sample before it is made and none after;
// the speaker takes its events with their times.
void apply_event(const SoundEvent &event, uint64_t at) {
    if (sound_event_is_opl(event.kind)) {
        chips_ahead_until(at);
        OplSynth &chip = sound_event_chip(event.kind) == 0 ? sound_stream.opl : sound_stream.opl_chip2;
        opl_synth_write(chip, sound_event_register(event.kind, event.value) & 0x1FF,
                        static_cast<uint8_t>(event.value & 0xFF));
    } else {
        speaker_synth_event(sound_stream.synth, event.kind, event.value, at);
    }
}

// Applies the events due for the chunk of n samples at the output's
// position. The speaker takes its events a look-ahead early; a chip write
// after the chunk waits for the next one, so the chip never hears of a
// write before its time.
void apply_due(ChunkMix &mix, uint32_t n) {
    uint64_t speaker_horizon = speaker_synth_horizon(sound_stream.synth, n);
    uint64_t chunk_end = sound_stream.synth.out_pos + n;
    while (const SoundEvent *event = sound_queue_front(sound_stream.queue)) {
        uint64_t at = synth_time(event->time_samples);
        if (at >= (sound_event_is_opl(event->kind) ? chunk_end : speaker_horizon))
            break;
        apply_event(*event, at);
        sound_queue_pop(sound_stream.queue);
    }
    chips_ahead_until(chunk_end);
    take_ahead(mix, n);
}

// Gain applied; what passes full scale is clamped and counted.
int16_t to_pcm16(float value) {
    float scaled = value * sound_stream.gain * 32767.0f;
    float size = std::fabs(scaled);
    if (size > 32767.0f) {
        ++sound_stream.clipped_samples;
        sound_stream.loudest = std::max(sound_stream.loudest, size / 32767.0f);
        scaled = std::clamp(scaled, -32768.0f, 32767.0f);
    }
    return static_cast<int16_t>(std::lrint(scaled));
}

} // namespace

void sound_stream_start(SoundMode mode, uint32_t rate_hz, uint64_t latency_samples,
                        const SoundSettings &settings) {
    opl_synth_close(sound_stream.opl);
    opl_synth_close(sound_stream.opl_chip2);
    sound_queue_release(sound_stream.queue);
    // every member as a fresh stream has it (one added later too); the
    // atomics it holds forbid an assignment
    std::destroy_at(&sound_stream);
    std::construct_at(&sound_stream);
    sound_stream.mode = mode;
    sound_stream.rate_hz = rate_hz;
    sound_stream.latency_samples = latency_samples;
    sound_stream.gain = settings.gain;
    sound_stream.fm_level = settings.fm_level;
    sound_stream.speaker_level = settings.speaker_level;
    sound_stream.channels = settings.channels == 2 ? 2 : 1;
    sound_stream.opl_core = settings.opl_core;
    sound_queue_reset(sound_stream.queue);
    speaker_synth_reset(sound_stream.synth, rate_hz);
    opl_synth_open(sound_stream.opl, sound_stream.opl_core, rate_hz);
    if (settings.chips == 2)
        opl_synth_open(sound_stream.opl_chip2, sound_stream.opl_core, rate_hz);
}

void sound_stream_stop() {
    sound_stream.mode = SoundMode::off;
    sound_queue_release(sound_stream.queue);
    opl_synth_close(sound_stream.opl);
    opl_synth_close(sound_stream.opl_chip2);
}

void sound_sink(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    if (sound_stream.mode == SoundMode::off || sound_stream.muted)
        return;
    SoundEvent event{time_ms * sound_stream.rate_hz / 1000, kind, value};
    if (sound_stream.mode == SoundMode::live) {
        event.time_samples += sound_stream.latency_samples;
        sound_stream.anchor_ns.store(sound_stream.program_start_ns, std::memory_order_release);
    }
    sound_queue_push(sound_stream.queue, event);
    uint64_t queued = sound_queue_size(sound_stream.queue);
    sound_stream.queue_high_water = std::max(sound_stream.queue_high_water, queued);
    if (queued >= sound_queue_bound && sound_stream.make_room != nullptr)
        sound_stream.make_room(sound_stream.make_room_context);
}

uint64_t sound_stream_apply_ahead() {
    uint64_t reach = sound_stream.synth.out_pos + sound_ahead_frames;
    while (const SoundEvent *event = sound_queue_front(sound_stream.queue)) {
        uint64_t at = synth_time(event->time_samples);
        if (at >= reach)
            return at;
        apply_event(*event, at);
        sound_queue_pop(sound_stream.queue);
    }
    return UINT64_MAX;
}

void sound_stream_drop_queued() {
    while (sound_queue_front(sound_stream.queue) != nullptr)
        sound_queue_pop(sound_stream.queue);
}

void sound_stream_sync(int64_t now_ns) {
    int64_t anchor = sound_stream.anchor_ns.load(std::memory_order_acquire);
    if (anchor == 0)
        return;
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

void sound_stream_render_from(uint64_t program_sample) {
    sound_stream.offset_samples = -static_cast<int64_t>(program_sample);
}

void sound_stream_generate(int16_t *out, uint32_t count) {
    const uint32_t channels = sound_stream.channels;
    float speaker[speaker_max_chunk];
    while (count > 0) {
        uint32_t n = std::min(count, speaker_max_chunk);
        ChunkMix mix;
        apply_due(mix, n);
        // a silent speaker adds only zeros: skipped, the sum is the same
        bool speaker_idle = speaker_synth_idle(sound_stream.synth);
        if (speaker_idle)
            speaker_synth_skip(sound_stream.synth, n);
        else
            speaker_synth_render(sound_stream.synth, speaker, n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t side = 0; side < channels; ++side) {
                float fm = mix.side[side][i] * sound_stream.fm_level;
                out[i * channels + side] =
                    to_pcm16(speaker_idle ? fm : speaker[i] * sound_stream.speaker_level + fm);
            }
        out += n * channels;
        count -= n;
    }
}

SoundSettings general_midi_levels(SoundSettings settings) {
    settings.fm_level = gm_fm_level;
    settings.speaker_level = gm_speaker_level;
    return settings;
}

uint64_t sound_stream_position() {
    return sound_stream.synth.out_pos;
}
