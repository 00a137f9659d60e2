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
constexpr int opl3_slots = 36;
constexpr uint16_t second_set = 0x100;

// Every operator silent: the chip's true output is 0. Without this the
// rhythm section's noise-driven phases leave a -70 dBFS hiss of negative
// zeros once its drums have died away. The second set's operators count
// once it has been written to (an OPL2's run never does).
bool nuked_silent(const opl3_chip &chip, bool opl3) {
    int slots = opl3 ? opl3_slots : opl2_slots;
    for (int i = 0; i < slots; ++i)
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

bool opl_core_has_opl3(OplCore core) { return core == OplCore::nuked; }

void opl_synth_write(OplSynth &synth, uint16_t reg, uint8_t value) {
    ++synth.writes;
    if (synth.core == OplCore::nuked) {
        synth.second_set_written |= (reg & second_set) != 0;
        OPL3_WriteReg(&synth.chips->nuked, reg, value);
    } else if (synth.core == OplCore::mame && (reg & second_set) == 0) {
        OPLWrite(synth.chips->mame, 0, static_cast<int>(reg));
        OPLWrite(synth.chips->mame, 1, value);
    }
}

void opl_synth_generate(OplSynth &synth, int16_t *out, uint32_t count, uint32_t channels) {
    if (synth.core == OplCore::mame) {
        YM3812UpdateOne(synth.chips->mame, out, static_cast<int>(count));
        // one output: spread from the back so that no frame is overwritten before it is read
        for (uint32_t i = count; channels == 2 && i-- > 0;)
            out[2 * i] = out[2 * i + 1] = out[i];
        return;
    }
    if (synth.core != OplCore::nuked) {
        std::fill(out, out + count * channels, int16_t{0});
        return;
    }
    opl3_chip &chip = synth.chips->nuked;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t stereo[2];
        OPL3_GenerateResampled(&chip, stereo);
        bool silent = nuked_silent(chip, synth.second_set_written);
        for (uint32_t side = 0; side < channels; ++side)
            out[i * channels + side] = silent ? 0 : stereo[side];
    }
}

namespace {

// The card's AC coupling, one side at a time.
float dc_block(OplSynth &synth, int side, float in) {
    synth.dc_out[side] = in - synth.dc_in[side] + opl_dc_block_pole * synth.dc_out[side];
    synth.dc_in[side] = in;
    return synth.dc_out[side];
}

} // namespace

void opl_synth_mix(OplSynth &synth, float *left, uint32_t count, float *right) {
    if (synth.core == OplCore::none || synth.writes == 0)
        return;
    float scale = (synth.core == OplCore::nuked ? opl_nuked_gain : opl_mame_gain) / 32768.0f;
    uint32_t channels = right != nullptr ? 2 : 1;
    int16_t samples[2 * block_samples];
    while (count > 0) {
        uint32_t n = std::min(count, block_samples);
        opl_synth_generate(synth, samples, n, channels);
        for (uint32_t i = 0; i < n; ++i) {
            left[i] += dc_block(synth, 0, static_cast<float>(samples[i * channels]) * scale);
            if (right != nullptr)
                right[i] += dc_block(synth, 1, static_cast<float>(samples[i * channels + 1]) * scale);
        }
        left += n;
        if (right != nullptr)
            right += n;
        count -= n;
    }
}
