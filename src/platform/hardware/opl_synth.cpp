/*
 * Runs an OPL2 chip core in step with a sample count, so that each register write lands at its
 * place in the sound. A write first generates samples up to its stamp into a ring, then changes
 * the register; mixing generates whatever is still lacking and adds the ring's samples to the
 * caller's buffer. Two running totals, generated and mixed, tie both paths together, and their
 * distance may not exceed the ring's size.
 */
#include "platform/hardware/opl_synth.h"

#include <algorithm>

// the cores' C headers have no linkage guards of their own
extern "C" {
#include <adplug/fmopl.h>
#include <adplug/nukedopl.h>
}

struct OplCoreChips {
    opl3_chip nuked;
    FM_OPL* mame = nullptr;
};

namespace {

constexpr int ym3812_clock_hz = 3579545;
constexpr uint32_t ring_mask = opl_ring_size - 1;
static_assert((opl_ring_size & ring_mask) == 0);
constexpr uint32_t block_samples = 64;

void write_core(OplSynth& synth, uint8_t reg, uint8_t data) {
    if (synth.core == OplCore::nuked) {
        OPL3_WriteReg(&synth.chips->nuked, reg, data);
    } else if (synth.core == OplCore::mame) {
        // The MAME core is driven like the chip's two ports: offset 0 selects the register, offset
        // 1 then gives it the data, so the order matters.
        OPLWrite(synth.chips->mame, 0, reg);
        OPLWrite(synth.chips->mame, 1, data);
    }
}

void generate_core(OplSynth& synth, int16_t* out, uint32_t count) {
    if (synth.core == OplCore::nuked) {
        int16_t stereo[2 * block_samples];
        while (count > 0) {
            uint32_t n = std::min(count, block_samples);
            OPL3_GenerateStream(&synth.chips->nuked, stereo, n);
            for (uint32_t i = 0; i < n; ++i)
                out[i] = stereo[2 * i]; // both sides are the same in OPL2 mode
            out += n;
            count -= n;
        }
    } else if (synth.core == OplCore::mame) {
        YM3812UpdateOne(synth.chips->mame, out, static_cast<int>(count));
    } else {
        std::fill(out, out + count, int16_t{0});
    }
}

// The core runs up to sample `until` into the ring.
void generate_until(OplSynth& synth, uint64_t until) {
    while (synth.generated < until) {
        uint32_t slot = static_cast<uint32_t>(synth.generated & ring_mask);
        // A run stops at the ring's end because the core needs contiguous memory. From 500 to 600
        // it makes 12 samples at slot 500, then 88 at slot 0.
        auto n = static_cast<uint32_t>(std::min<uint64_t>(until - synth.generated, opl_ring_size - slot));
        generate_core(synth, synth.ring + slot, n);
        synth.generated += n;
    }
}

} // namespace

void opl_synth_open(OplSynth& synth, OplCore core, uint32_t rate_hz) {
    // Closing first frees an earlier core and zeroes the counters. It also resets core and
    // rate_hz, so both are set afterwards.
    opl_synth_close(synth);
    synth.core = core;
    synth.rate_hz = rate_hz;
    if (core == OplCore::none)
        return;
    synth.chips = new OplCoreChips;
    if (core == OplCore::nuked) {
        OPL3_Reset(&synth.chips->nuked, rate_hz);
    } else {
        synth.chips->mame = OPLCreate(OPL_TYPE_YM3812, ym3812_clock_hz, static_cast<int>(rate_hz));
        if (synth.chips->mame == nullptr) {
            // Without a chip the source falls back to silence: writes are ignored and
            // generate_core fills zeros. The chips block stays allocated until opl_synth_close.
            synth.core = OplCore::none;
            return;
        }
        OPLResetChip(synth.chips->mame);
    }
}

void opl_synth_close(OplSynth& synth) {
    if (synth.chips != nullptr && synth.chips->mame != nullptr)
        OPLDestroy(synth.chips->mame);
    delete synth.chips;
    // Clearing the pointer makes a second close harmless.
    synth = {};
}

void opl_synth_write(OplSynth& synth, uint16_t value, uint64_t at_samples) {
    // never run so far ahead that samples not yet mixed are overwritten
    uint64_t until = std::min(at_samples, synth.mixed + opl_ring_size);
    generate_until(synth, until);
    write_core(synth, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF));
}

void opl_synth_mix(OplSynth& synth, float* mix, uint32_t count) {
    constexpr float scale = opl_output_gain / 32768.0f;
    while (count > 0) {
        auto n = std::min(count, opl_ring_size / 2);
        generate_until(synth, synth.mixed + n);
        for (uint32_t i = 0; i < n; ++i)
            mix[i] += static_cast<float>(synth.ring[(synth.mixed + i) & ring_mask]) * scale;
        synth.mixed += n;
        mix += n;
        count -= n;
    }
}

// Moves the core on without touching generated or mixed, so samples taken here never reach
// opl_synth_mix.
void opl_synth_generate(OplSynth& synth, int16_t* out, uint32_t count) { generate_core(synth, out, count); }
