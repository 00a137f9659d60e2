#include "synth/render_maker.h"

#include <algorithm>
#include <cmath>

#include "machine/pc/clock.h"
#include "synth/sound_stream.h"
#include "synth/speaker_synth.h"

namespace {

// the render runs a little past the song's length: the FM detection wait, the ring-out
constexpr uint64_t render_length_margin_ms = 60'000;

// Multiplies before dividing and rounds down: 10 ms at 44100 Hz is 441 samples, 1 ms is 44.
uint64_t ms_to_samples(uint64_t ms, uint32_t rate_hz) { return ms * rate_hz / 1000; }

// A time of the program clock as a sample of the output, whose sample 0 is
// the output's origin: in samples on both sides, as the stream's offset and
// the capture's stamps take it, so the three agree to the sample.
uint64_t output_samples(uint64_t program_ms, uint32_t rate_hz) {
    uint64_t at = ms_to_samples(program_ms, rate_hz);
    return at - std::min(at, ms_to_samples(clock_output_origin_ms(), rate_hz));
}

bool is_quiet(int16_t sample) { return sample <= render_quiet_level && sample >= -render_quiet_level; }

void count_quiet(RenderMaker& maker, const int16_t* samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bool quiet = true;
        for (uint32_t side = 0; side < maker.channels; ++side)
            quiet = quiet && is_quiet(samples[i * maker.channels + side]);
        maker.quiet_samples = quiet ? maker.quiet_samples + 1 : 0;
    }
}

uint32_t buffer_frames(const RenderMaker& maker) { return render_buffer_samples / maker.channels; }

// The stream's offset as the output's origin stands now (General MIDI's is known once the song starts).
void render_from_origin(const RenderMaker& maker) {
    sound_stream_render_from(ms_to_samples(clock_output_origin_ms(), maker.rate_hz));
}

// The queue is full: the render's clock is virtual, so the machine waits
// while the samples its events are waiting for are made. Those before the
// first event's look-ahead are final (every later event comes after it);
// what falls within sound_ahead_frames of the output is applied ahead. A
// flood at one instant is so applied as it comes. Nothing is written while
// the length is unknown (the few events before it stay queued); once the
// writer has failed, nothing ever will be.
void make_room(void* context) {
    RenderMaker& maker = *static_cast<RenderMaker*>(context);
    render_from_origin(maker);
    while (!maker.failed) {
        uint64_t head = sound_stream_apply_ahead();
        uint64_t made = sound_stream_position();
        if (head == UINT64_MAX || maker.length_pending)
            return;
        render_maker_until(maker, head - speaker_blep_half);
        if (sound_stream_position() == made)
            return;
    }
    sound_stream_drop_queued();
}

} // namespace

void render_maker_start(RenderMaker& maker, uint32_t rate_hz, RenderBlockWriter writer,
                        const SoundSettings& sound) {
    maker = {};
    maker.rate_hz = rate_hz;
    maker.writer = writer;
    maker.channels = sound.channels == 2 ? 2 : 1;
    sound_stream_start(SoundMode::render, rate_hz, 0, sound);
    sound_stream.make_room = make_room;
    sound_stream.make_room_context = &maker;
}

// The buffer goes to the writer once full (and at the end): a pass of the
// song makes only a few milliseconds of samples, too little for a write each.
void render_maker_flush(RenderMaker& maker) {
    uint32_t count = maker.buffered;
    // Emptied even when the write fails: a refused block is dropped, and the writer is not called
    // again.
    maker.buffered = 0;
    if (count > 0 && !maker.failed && !maker.writer(maker.buffer, count))
        maker.failed = true;
}

void render_maker_until(RenderMaker& maker, uint64_t target) {
    render_from_origin(maker);
    while (!maker.failed && !maker.length_pending && sound_stream_position() < target) {
        int16_t* free_space = maker.buffer + std::size_t{maker.buffered} * maker.channels;
        auto count = static_cast<uint32_t>(
            std::min<uint64_t>(target - sound_stream_position(), buffer_frames(maker) - maker.buffered));
        sound_stream_generate(free_space, count);
        count_quiet(maker, free_space, count);
        maker.buffered += count;
        if (maker.buffered == buffer_frames(maker))
            render_maker_flush(maker);
    }
}

// Samples within the synth's look-ahead of now can still change.
void render_maker_advance(RenderMaker& maker, uint64_t now_ms) {
    uint64_t now = output_samples(now_ms, maker.rate_hz);
    if (now > speaker_blep_half)
        render_maker_until(maker, now - speaker_blep_half);
    maker.quiet_at_wait = maker.quiet_samples;
}

void render_maker_ring_out(RenderMaker& maker) {
    uint64_t give_up_ms = clock_now_ms() + render_ring_out_ms;
    while (!maker.failed && maker.quiet_at_wait < ms_to_samples(render_quiet_ms, maker.rate_hz) &&
           clock_now_ms() < give_up_ms)
        delay_ms(render_ring_out_step_ms);
}

void render_maker_finish(RenderMaker& maker, bool complete) {
    // Must precede the call below, which makes nothing while the length is pending.
    maker.length_pending = false; // no length came (the song did not load): as it is
    if (complete)
        render_maker_until(maker, render_length_samples(clock_now_ms(), maker.rate_hz));
    render_maker_flush(maker);
    sound_stream_stop();
}

uint64_t render_length_samples(uint64_t end_ms, uint32_t rate_hz) {
    return output_samples(end_ms, rate_hz) + speaker_blep_half;
}

bool render_outgrows(uint64_t total_ms, uint32_t rate_hz, uint64_t most_samples) {
    uint64_t longest_ms = most_samples * 1000 / rate_hz - render_ring_out_ms - render_length_margin_ms;
    return total_ms > longest_ms;
}

void render_ending_plan(RenderEnding& ending, const LoopPlan& plan, bool passes_named, double fade_s,
                        uint32_t rate_hz, uint8_t channels) {
    ending.channels = channels == 2 ? 2 : 1;
    bool fades = plan.found && !passes_named && fade_s > 0;
    ending.loop_cut = fades || loop_ends_with_song(plan);
    ending.fade_samples = fades ? static_cast<uint64_t>(std::llround(fade_s * rate_hz)) : 0;
}

bool render_ending_take(RenderEnding& ending, const int16_t* samples, uint32_t count, RenderBlockWriter writer) {
    uint64_t room = ending.end_samples - std::min(ending.made_samples, ending.end_samples);
    count = static_cast<uint32_t>(std::min<uint64_t>(count, room));
    ending.made_samples += count;
    if (ending.fade_samples == 0)
        return count == 0 || writer(samples, count);
    const std::size_t channels = ending.channels;
    std::vector<int16_t>& held = ending.held;
    held.insert(held.end(), samples, samples + count * channels);
    std::size_t waiting = (held.size() - ending.held_from) / channels;
    if (waiting <= ending.fade_samples)
        return true; // nothing written: the writer has not failed since it last said so
    auto ready = static_cast<uint32_t>(waiting - ending.fade_samples);
    bool written = writer(held.data() + ending.held_from, ready);
    ending.held_from += ready * channels;
    // dropped seldom: a long fade moved up front at every block would cost more than the render
    if (ending.held_from >= ending.fade_samples * channels) {
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(ending.held_from));
        ending.held_from = 0;
    }
    return written;
}

void render_ending_cut(RenderEnding& ending, uint64_t now_ms, uint32_t rate_hz) {
    if (ending.loop_cut)
        ending.end_samples = output_samples(now_ms, rate_hz);
}

void render_ending_write_tail(RenderEnding& ending, RenderBlockWriter writer) {
    const std::size_t channels = ending.channels;
    std::vector<int16_t>& held = ending.held;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(ending.held_from));
    ending.held_from = 0;
    std::size_t frames = held.size() / channels;
    std::size_t ramp = std::min<std::size_t>(frames, ending.fade_samples);
    auto fade = static_cast<double>(ramp);
    for (std::size_t i = frames - ramp; i < frames; ++i) {
        double left = static_cast<double>(frames - i) / fade;
        for (std::size_t side = 0; side < channels; ++side) {
            int16_t& sample = held[i * channels + side];
            sample = static_cast<int16_t>(std::lrint(sample * left));
        }
    }
    std::size_t block = render_buffer_samples / channels;
    for (std::size_t at = 0; at < frames; at += block)
        writer(held.data() + at * channels, static_cast<uint32_t>(std::min<std::size_t>(frames - at, block)));
    held.clear();
}

uint32_t render_limit_take(RenderLimit& limit, uint32_t count) {
    uint64_t room = limit.frames - std::min(limit.made, limit.frames);
    if (count > room) {
        limit.reached = true;
        count = static_cast<uint32_t>(room);
    }
    limit.made += count;
    return count;
}

void render_limit_advance(RenderLimit& limit, RenderMaker& maker, uint64_t due_ms, uint64_t at) {
    if (at >= speaker_blep_half && at - speaker_blep_half >= limit.frames && !maker.length_pending) {
        render_maker_until(maker, limit.frames);
        limit.reached = true;
    } else {
        render_maker_advance(maker, due_ms);
    }
}

bool render_limit_close(RenderLimit& limit, RenderMaker& maker, uint64_t at) {
    // the clock may be hours past the limit: what is made now is only what the limit still leaves
    if (at + speaker_blep_half <= limit.frames)
        return false;
    render_maker_until(maker, limit.frames);
    limit.reached = true; // the whole render would have gone on past it
    return true;
}
