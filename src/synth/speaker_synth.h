// PIT channel 2 and the speaker as a sound source: a mode 3 square wave at
// 1,193,182 / divisor Hz while both gate bits of port 61h are set.
// Band-limited: every edge adds a windowed-sinc step at its exact
// fractional time, so tones above the output's Nyquist frequency come out
// as near silence instead of aliasing into audible whistles.
//
// Time runs in half PIT ticks (2 x 1,193,182 per second): the wave's edges
// fall on whole half ticks for every divisor, so the phase stays exact.
// A tone well above Nyquist is below -90 dBFS once filtered: its edges are
// counted instead of synthesised, so the top notes cost nothing.
// Output sample n is final once every edge before n + speaker_blep_half is
// known; speaker_synth_horizon says how far events must have been applied.
#pragma once

#include <cstdint>

#include "machine/pc/pit_speaker.h"
#include "machine/pc/sound_event.h"

constexpr uint64_t pit_half_ticks_per_s = 2ull * pit_input_hz;
constexpr float speaker_amplitude = 0.22f;  // peaks of -12.4 (low notes) to -11.1 dBFS (high)
constexpr int speaker_blep_half = 32;       // taps each side of an edge
constexpr uint32_t speaker_max_chunk = 64;  // samples per speaker_synth_render
constexpr uint32_t speaker_ring_size = 256; // covers chunk + both sides of an edge

struct SpeakerSynth {
    uint32_t rate_hz = 44100;
    bool gate = false;                      // both gate bits set
    bool counting = false;                  // a count was loaded since the last control byte
    uint32_t divisor = 65536;               // half period in half ticks
    uint32_t fast_divisor = 0;              // this count and below: above the stop band
    int wave = 1;                           // the counter's output while counting: -1 or +1
    int level = 0;                          // the level synthesised: -1, 0 (silent) or +1
    uint64_t time_ht = 0;                   // the oscillator has run up to here
    uint64_t next_edge_ht = 0;              // while sounding
    uint64_t out_pos = 0;                   // next output sample
    int naive = 0;                          // the unfiltered level at out_pos - 1
    uint64_t busy_until = 0;                // no edge has touched the ring from here on
    int8_t steps[speaker_ring_size] = {};   // unfiltered level changes per sample
    float residual[speaker_ring_size] = {}; // band-limiting correction per sample
};

void speaker_synth_reset(SpeakerSynth &synth, uint32_t rate_hz);
// Applies a register change at a time in samples; a time already passed
// applies at the oscillator's present time.
void speaker_synth_event(SpeakerSynth &synth, SoundEventKind kind, uint16_t value,
                         uint64_t time_samples);
// Events before this time must have been applied before rendering count samples.
uint64_t speaker_synth_horizon(const SpeakerSynth &synth, uint32_t count);
// The next count (at most speaker_max_chunk) samples, full scale = 1.0.
void speaker_synth_render(SpeakerSynth &synth, float *out, uint32_t count);
// Silent from here on until the next event: rendering would give only zeros.
bool speaker_synth_idle(const SpeakerSynth &synth);
// Moves on count (at most speaker_max_chunk) samples as render would, while idle.
void speaker_synth_skip(SpeakerSynth &synth, uint32_t count);
