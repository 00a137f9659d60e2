#include "synth/opl_synth.h"

#include <algorithm>
#include <cstdlib>


// the cores' C headers have no linkage guards of their own
extern "C" {
#include <adplug/fmopl.h>
#include <adplug/nukedopl.h>
}

struct OplCoreChips {
    opl3_chip nuked;
    FM_OPL *mame = nullptr;
};

namespace {

constexpr int ym3812_clock_hz = 3579545;
constexpr unsigned mame_noise_seed = 1; // the C library's own start: a single song sounds as ever
constexpr uint32_t block_samples = 64;
// An operator this far down (the envelope's attenuation, in 3/32 dB steps)
// gives no more than the sign of its phase: 0 or the chip's negative zero.
constexpr int16_t nuked_silent_envelope = 0x180;
constexpr int opl2_slots = 18; // the operators of voices 0-8; the rest are the OPL3's

// Every operator silent: the chip's true output is 0. Without this the
// rhythm section's noise-driven phases leave a -70 dBFS hiss of negative
// zeros once its drums have died away.
bool nuked_silent(const opl3_chip &chip) {
    for (int i = 0; i < opl2_slots; ++i)
        if (chip.slot[i].eg_out < nuked_silent_envelope)
            return false;
    return true;
}

} // namespace

void opl_synth_open(OplSynth &synth, OplCore core, uint32_t rate_hz) {
    opl_synth_close(synth);
    synth.core = core;
    synth.rate_hz = rate_hz;
    if (core == OplCore::none)
        return;
    synth.chips = new OplCoreChips;
    if (core == OplCore::nuked) {
        OPL3_Reset(&synth.chips->nuked, rate_hz);
        return;
    }
    std::srand(mame_noise_seed);
    synth.chips->mame = OPLCreate(OPL_TYPE_YM3812, ym3812_clock_hz, static_cast<int>(rate_hz));
    if (synth.chips->mame != nullptr)
        OPLResetChip(synth.chips->mame);
    else
        opl_synth_close(synth);
}

void opl_synth_close(OplSynth &synth) {
    if (synth.chips != nullptr && synth.chips->mame != nullptr)
        OPLDestroy(synth.chips->mame);
    delete synth.chips;
    synth = {};
}

void opl_synth_write(OplSynth &synth, uint8_t reg, uint8_t value) {
    ++synth.writes;
    if (synth.core == OplCore::nuked) {
        OPL3_WriteReg(&synth.chips->nuked, reg, value);
    } else if (synth.core == OplCore::mame) {
        OPLWrite(synth.chips->mame, 0, reg);
        OPLWrite(synth.chips->mame, 1, value);
    }
}

void opl_synth_generate(OplSynth &synth, int16_t *out, uint32_t count) {
    if (synth.core == OplCore::mame) {
        YM3812UpdateOne(synth.chips->mame, out, static_cast<int>(count));
        return;
    }
    if (synth.core != OplCore::nuked) {
        std::fill(out, out + count, int16_t{0});
        return;
    }
    opl3_chip &chip = synth.chips->nuked;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t stereo[2];
        OPL3_GenerateResampled(&chip, stereo);
        out[i] = nuked_silent(chip) ? 0 : stereo[0]; // both sides are the same in OPL2 mode
    }
}

void opl_synth_mix(OplSynth &synth, float *mix, uint32_t count) {
    if (synth.core == OplCore::none || synth.writes == 0)
        return;
    float scale = (synth.core == OplCore::nuked ? opl_nuked_gain : opl_mame_gain) / 32768.0f;
    int16_t samples[block_samples];
    while (count > 0) {
        uint32_t n = std::min(count, block_samples);
        opl_synth_generate(synth, samples, n);
        for (uint32_t i = 0; i < n; ++i) {
            float in = static_cast<float>(samples[i]) * scale;
            synth.dc_out = in - synth.dc_in + opl_dc_block_pole * synth.dc_out;
            synth.dc_in = in;
            mix[i] += synth.dc_out;
        }
        mix += n;
        count -= n;
    }
}
