#include "synth/speaker_synth.h"

#include <algorithm>

#include "synth/speaker_blep.h"

namespace {

constexpr int blep_taps = speaker_blep_taps;
constexpr int blep_phases = speaker_blep_phases;
constexpr double stop_band = 0.55; // cycles per sample: 80 dB down from here
constexpr uint32_t ring_mask = speaker_ring_size - 1;
static_assert((speaker_ring_size & ring_mask) == 0);
static_assert(speaker_ring_size >= speaker_max_chunk + 2 * blep_taps);

bool sounding(const SpeakerSynth &synth) {
    return synth.gate && synth.counting;
}

bool too_high(const SpeakerSynth &synth) {
    return synth.divisor <= synth.fast_divisor;
}

// What the filtered output follows: the wave, or its mean (0) when the
// wave is too high to pass.
int audible_level(const SpeakerSynth &synth) {
    return sounding(synth) && !too_high(synth) ? synth.wave : 0;
}

uint64_t samples_to_ht(const SpeakerSynth &synth, uint64_t samples) {
    return samples * pit_half_ticks_per_s / synth.rate_hz;
}

// Adds an edge's residual from tap `first_tap` on, in runs that do not wrap
// around the ring so the loop vectorises.
void add_residual(SpeakerSynth &synth, uint64_t sample, int first_tap, const float *row,
                  const float *next_row, float blend, float amount) {
    int k = first_tap;
    while (k < blep_taps) {
        auto slot = static_cast<uint32_t>((sample + k - (speaker_blep_half - 1)) & ring_mask);
        int run = std::min(blep_taps - k, static_cast<int>(speaker_ring_size - slot));
        float *target = synth.residual + slot;
        for (int i = 0; i < run; ++i)
            target[i] += amount * (row[k + i] + blend * (next_row[k + i] - row[k + i]));
        k += run;
    }
}

// The level changes at half tick `at`: a plain step one sample after the
// edge plus the band-limiting residual around it.
void emit_edge(SpeakerSynth &synth, uint64_t at_ht, int new_level) {
    int delta = new_level - synth.level;
    synth.level = new_level;
    if (delta == 0)
        return;
    uint64_t scaled = at_ht * synth.rate_hz;
    uint64_t sample = scaled / pit_half_ticks_per_s;
    uint64_t phase_pos = (scaled % pit_half_ticks_per_s) * blep_phases;
    uint64_t phase = phase_pos / pit_half_ticks_per_s;
    float blend = static_cast<float>(phase_pos % pit_half_ticks_per_s) /
                  static_cast<float>(pit_half_ticks_per_s);
    synth.steps[(sample + 1) & ring_mask] += static_cast<int8_t>(delta);
    const SpeakerBlepTable &table = speaker_blep_table;
    // taps before the output's start or already played are left out
    uint64_t first_open = synth.out_pos + (speaker_blep_half - 1);
    int first_tap = first_open > sample ? static_cast<int>(std::min<uint64_t>(first_open - sample, blep_taps)) : 0;
    add_residual(synth, sample, first_tap, table.residual[phase], table.residual[phase + 1], blend,
                 static_cast<float>(delta));
    synth.busy_until = std::max(synth.busy_until, sample + speaker_blep_half + 1);
}

// Runs the square wave up to (not including) half tick `to`.
void run_oscillator(SpeakerSynth &synth, uint64_t to_ht) {
    if (to_ht <= synth.time_ht)
        return;
    synth.time_ht = to_ht;
    if (!sounding(synth) || synth.next_edge_ht >= to_ht)
        return;
    if (too_high(synth)) {
        uint64_t edges = (to_ht - synth.next_edge_ht + synth.divisor - 1) / synth.divisor;
        synth.next_edge_ht += edges * synth.divisor;
        if (edges % 2 == 1)
            synth.wave = -synth.wave;
        return;
    }
    while (synth.next_edge_ht < to_ht) {
        synth.wave = -synth.wave;
        emit_edge(synth, synth.next_edge_ht, synth.wave);
        synth.next_edge_ht += synth.divisor;
    }
}

// Counting restarts with the output high, as the timer does on a new count
// or a rising gate.
void start_wave(SpeakerSynth &synth, uint64_t at_ht) {
    synth.wave = 1;
    synth.next_edge_ht = at_ht + synth.divisor;
}

// A new count while sounding keeps the phase: the part of the half period
// already run carries over at the new length.
void change_divisor(SpeakerSynth &synth, uint32_t divisor, uint64_t at_ht) {
    uint64_t remaining = synth.next_edge_ht - at_ht;
    synth.next_edge_ht = at_ht + remaining * divisor / synth.divisor;
    synth.divisor = divisor;
}

} // namespace

void speaker_synth_reset(SpeakerSynth &synth, uint32_t rate_hz) {
    synth = {};
    synth.rate_hz = rate_hz;
    synth.fast_divisor = static_cast<uint32_t>(pit_input_hz / (stop_band * rate_hz));
}

void speaker_synth_event(SpeakerSynth &synth, SoundEventKind kind, uint16_t value,
                         uint64_t time_samples) {
    uint64_t at = std::max(samples_to_ht(synth, time_samples), synth.time_ht);
    run_oscillator(synth, at);
    bool was_sounding = sounding(synth);
    if (kind == SoundEventKind::speaker_gate) {
        synth.gate = value == 3;
    } else if (kind == SoundEventKind::speaker_stop) {
        synth.counting = false;
    } else if (kind == SoundEventKind::speaker_divisor) {
        uint32_t divisor = value == 0 ? 65536 : value;
        if (was_sounding)
            change_divisor(synth, divisor, at);
        synth.divisor = divisor;
        synth.counting = true;
    }
    if (sounding(synth) && !was_sounding)
        start_wave(synth, at);
    emit_edge(synth, at, audible_level(synth));
}

uint64_t speaker_synth_horizon(const SpeakerSynth &synth, uint32_t count) {
    return synth.out_pos + count + speaker_blep_half;
}

bool speaker_synth_idle(const SpeakerSynth &synth) {
    return !sounding(synth) && synth.naive == 0 && synth.out_pos >= synth.busy_until;
}

void speaker_synth_skip(SpeakerSynth &synth, uint32_t count) {
    count = std::min(count, speaker_max_chunk);
    run_oscillator(synth, samples_to_ht(synth, speaker_synth_horizon(synth, count)));
    synth.out_pos += count;
}

void speaker_synth_render(SpeakerSynth &synth, float *out, uint32_t count) {
    count = std::min(count, speaker_max_chunk);
    run_oscillator(synth, samples_to_ht(synth, speaker_synth_horizon(synth, count)));
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t slot = static_cast<uint32_t>(synth.out_pos & ring_mask);
        synth.naive += synth.steps[slot];
        out[n] = speaker_amplitude * (static_cast<float>(synth.naive) + synth.residual[slot]);
        synth.steps[slot] = 0;
        synth.residual[slot] = 0;
        ++synth.out_pos;
    }
}
