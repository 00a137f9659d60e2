#include "synth/render_maker.h"

#include <algorithm>
#include <cmath>

#include "machine/pc/clock.h"
#include "synth/sound_stream.h"
#include "synth/speaker_synth.h"

namespace {

// the render runs a little past the song's length: the FM detection wait, the ring-out
constexpr uint64_t render_length_margin_ms = 60'000;

uint64_t ms_to_samples(uint64_t ms, uint32_t rate_hz) { return ms * rate_hz / 1000; }

// A time of the program clock as a sample of the output, whose sample 0 is
// the output's origin: in samples on both sides, as the stream's offset and
// the capture's stamps take it, so the three agree to the sample.
uint64_t output_samples(uint64_t program_ms, uint32_t rate_hz) {
    uint64_t at = ms_to_samples(program_ms, rate_hz);
    return at - std::min(at, ms_to_samples(clock_output_origin_ms(), rate_hz));
}

void count_quiet(RenderMaker& maker, const int16_t* samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bool quiet = samples[i] <= render_quiet_level && samples[i] >= -render_quiet_level;
        maker.quiet_samples = quiet ? maker.quiet_samples + 1 : 0;
    }
}

} // namespace

void render_maker_start(RenderMaker& maker, uint32_t rate_hz, RenderBlockWriter writer,
                        const SoundSettings& sound) {
    maker = {};
    maker.rate_hz = rate_hz;
    maker.writer = writer;
    sound_stream_start(SoundMode::render, rate_hz, 0, sound);
}

// The buffer goes to the writer once full (and at the end): a pass of the
// song makes only a few milliseconds of samples, too little for a write each.
void render_maker_flush(RenderMaker& maker) {
    uint32_t count = maker.buffered;
    maker.buffered = 0;
    if (count > 0 && !maker.failed && !maker.writer(maker.buffer, count))
        maker.failed = true;
}

void render_maker_until(RenderMaker& maker, uint64_t target) {
    sound_stream_render_from(ms_to_samples(clock_output_origin_ms(), maker.rate_hz));
    while (!maker.failed && !maker.length_pending && sound_stream_position() < target) {
        int16_t* free_space = maker.buffer + maker.buffered;
        auto count = static_cast<uint32_t>(
            std::min<uint64_t>(target - sound_stream_position(), render_buffer_samples - maker.buffered));
        sound_stream_generate(free_space, count);
        count_quiet(maker, free_space, count);
        maker.buffered += count;
        if (maker.buffered == render_buffer_samples)
            render_maker_flush(maker);
    }
}

// Samples within the synth's look-ahead of now can still change.
void render_maker_advance(RenderMaker& maker, uint64_t now_ms) {
    uint64_t now = output_samples(now_ms, maker.rate_hz);
    if (now > speaker_blep_half)
        render_maker_until(maker, now - speaker_blep_half);
}

void render_maker_ring_out(RenderMaker& maker) {
    uint64_t give_up_ms = clock_now_ms() + render_ring_out_ms;
    while (!maker.failed && maker.quiet_samples < ms_to_samples(render_quiet_ms, maker.rate_hz) &&
           clock_now_ms() < give_up_ms)
        delay_ms(render_ring_out_step_ms);
}

void render_maker_finish(RenderMaker& maker, bool complete) {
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
                        uint32_t rate_hz) {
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
    std::vector<int16_t>& held = ending.held;
    held.insert(held.end(), samples, samples + count);
    std::size_t waiting = held.size() - ending.held_from;
    if (waiting <= ending.fade_samples)
        return true; // nothing written: the writer has not failed since it last said so
    auto ready = static_cast<uint32_t>(waiting - ending.fade_samples);
    bool written = writer(held.data() + ending.held_from, ready);
    ending.held_from += ready;
    // dropped seldom: a long fade moved up front at every block would cost more than the render
    if (ending.held_from >= ending.fade_samples) {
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
    std::vector<int16_t>& held = ending.held;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(ending.held_from));
    ending.held_from = 0;
    std::size_t ramp = std::min<std::size_t>(held.size(), ending.fade_samples);
    auto fade = static_cast<double>(ramp);
    std::size_t first = held.size() - ramp;
    for (std::size_t i = first; i < held.size(); ++i) {
        double left = static_cast<double>(held.size() - i) / fade;
        held[i] = static_cast<int16_t>(std::lrint(held[i] * left));
    }
    for (std::size_t at = 0; at < held.size(); at += render_buffer_samples)
        writer(held.data() + at, static_cast<uint32_t>(std::min<std::size_t>(held.size() - at, render_buffer_samples)));
    held.clear();
}
