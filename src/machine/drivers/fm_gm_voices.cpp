#include "machine/drivers/fm_gm_voices.h"

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/fm_gm_rhythm.h"
#include "machine/drivers/gm_channel.h"
#include "machine/drivers/output_device.h"

namespace {

constexpr uint16_t first_rhythm_voice = 6, rhythm_voices = 3; // the first set's 6-8

// The eligible melodic voice with the lowest stamp, or -1.
template <typename Eligible>
int oldest(Eligible eligible) {
    int best = -1;
    for (uint16_t i = 0; i < fm_gm_voices; ++i)
        if (fm_gm_melodic_voice(i) && eligible(fm_gm.voices[i]) &&
            (best < 0 || fm_gm.voices[i].stamp < fm_gm.voices[best].stamp))
            best = i;
    return best;
}

} // namespace

uint16_t fm_gm_voice_count() { return output.opl3 ? fm_gm_voices : fm_gm_opl2_voices; }

bool fm_gm_melodic_voice(uint16_t voice) {
    bool rhythm = voice >= first_rhythm_voice && voice < first_rhythm_voice + rhythm_voices;
    return voice < fm_gm_voice_count() && !(fm_gm.rhythm_mode && rhythm);
}

uint16_t fm_gm_choose_voice(uint16_t channel, uint16_t note, uint8_t drum) {
    for (uint16_t i = 0; i < fm_gm_voices; ++i) {
        const FmGmVoice& v = fm_gm.voices[i];
        if (fm_gm_melodic_voice(i) && v.channel == channel && v.note == note && v.drum == drum)
            return i;
    }
    int voice = oldest([](const FmGmVoice& v) { return !v.keyed; });
    if (voice < 0 && fm_gm.rhythm_mode && fm_gm_rhythm_quiet()) {
        fm_gm_leave_rhythm_mode();
        return fm_gm_choose_voice(channel, note, drum);
    }
    if (voice < 0)
        voice = oldest(fm_gm_pedal_holds);
    if (voice < 0)
        voice = oldest([](const FmGmVoice&) { return true; });
    return static_cast<uint16_t>(voice);
}

void fm_gm_voice_started(uint16_t voice) {
    FmGmVoice& v = fm_gm.voices[voice];
    v.keyed = true;
    v.stamp = ++fm_gm.stamp;
}

void fm_gm_key_off(uint16_t voice) {
    const FmGmVoice& v = fm_gm.voices[voice];
    opl_write_key_block(voice, false, v.block, v.fnumber);
}

void fm_gm_release(uint16_t voice) {
    FmGmVoice& v = fm_gm.voices[voice];
    fm_gm_key_off(voice);
    v.keyed = false;
    v.stamp = ++fm_gm.stamp;
}

void fm_gm_cut(uint16_t voice) {
    opl_write_sustain_release(opl_modulator_offset(voice), fm_gm_fast_release);
    opl_write_sustain_release(opl_carrier_offset(voice), fm_gm_fast_release);
    fm_gm_release(voice);
    fm_gm.voices[voice].channel = fm_gm_free;
}

bool fm_gm_pedal_holds(const FmGmVoice& v) {
    return v.keyed && v.drum == 0 && v.channel < gm_channel_count &&
           gm_channel_pedalled(fm_gm.channels[v.channel], v.note);
}
