// The OPL2 as a sound source: one of libadplug's chip cores, fed the
// register writes at their sample stamps. Nuked OPL3 runs at the chip's
// native 49,716 Hz (in its OPL2-compatible state) and is resampled to the
// output rate by linear interpolation; the MAME-derived core steps its
// phase and envelope counters at the output rate itself.
#pragma once

#include <cstdint>

enum class OplCore : uint8_t { none, nuked, mame };

// One full-level carrier peaks near -12 dBFS; six of them cannot clip.
constexpr float opl_output_gain = 2.0f;
constexpr uint32_t opl_ring_size = 512; // generated ahead of the mix at most

struct OplCoreChips; // the core's own state, allocated at open

struct OplSynth {
    OplCore core = OplCore::none;
    uint32_t rate_hz = 44100;
    OplCoreChips* chips = nullptr;
    uint64_t generated = 0; // samples the core has produced
    uint64_t mixed = 0;     // samples handed to the mix
    int16_t ring[opl_ring_size] = {};
};

// Not on the audio thread: allocates the core (none: a silent source).
void opl_synth_open(OplSynth& synth, OplCore core, uint32_t rate_hz);
void opl_synth_close(OplSynth& synth);
// A register write (value = register << 8 | data) that takes effect at sample
// at_samples; a stamp already generated takes effect at the next sample.
void opl_synth_write(OplSynth& synth, uint16_t value, uint64_t at_samples);
// Adds the next count samples (full scale 1.0) to mix.
void opl_synth_mix(OplSynth& synth, float* mix, uint32_t count);
// The core's raw output for the next count samples, no ring (tests, limits).
void opl_synth_generate(OplSynth& synth, int16_t* out, uint32_t count);
