#include "machine/drivers/fm_gm_voices.h"

#include <initializer_list>

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/fm_gm_rhythm.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"

namespace {

constexpr uint16_t first_rhythm_voice = 6, rhythm_voices = 3; // the first set's 6-8
// A drum on a melodic voice rings keyed on until its voice is taken: one
// struck this long ago has had its attack and gives its voice up before a
// held note does.
constexpr uint64_t drum_steal_ms = 100;
constexpr uint16_t chip_voices = opl_chip_voices;
constexpr uint32_t unknown_held_ms = 500; // a channel's notes' length before one has ended
constexpr uint32_t held_weight = 8;       // the newest length's share of the usual one: 1/8
constexpr uint64_t longest_held_ms = 600000; // counted at most: the usual length's sums stay in 32 bits
constexpr uint16_t pair_distance = fm_gm_pair_distance;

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

int own_voice(uint16_t channel, uint16_t note, uint8_t drum, uint8_t part) {
    for (uint16_t i = 0; i < fm_gm_voices; ++i) {
        const FmGmVoice& v = fm_gm.voices[i];
        if (fm_gm_melodic_voice(i) && v.channel == channel && v.note == note && v.drum == drum && v.part == part)
            return i;
    }
    return -1;
}

// The 104h bit of the pair a voice is in, or 0 for a voice in none
// (an OPL2's, or an OPL3's 6-8 and 15-17).
uint8_t pair_bit(uint16_t voice) {
    uint16_t local = voice % chip_voices;
    uint16_t in_set = local % opl_set_voices;
    if (!output.opl3 || in_set >= 2 * pair_distance)
        return 0;
    return static_cast<uint8_t>(1u << (in_set % pair_distance + (local >= opl_set_voices ? pair_distance : 0)));
}

uint16_t index_of(const FmGmVoice& v) { return static_cast<uint16_t>(&v - fm_gm.voices); }

uint16_t pair_first(uint16_t voice) {
    return voice % opl_set_voices >= pair_distance ? static_cast<uint16_t>(voice - pair_distance) : voice;
}

// The 104h of the chip the voice is on, as written.
uint8_t& pairs_of(uint16_t voice) { return fm_gm.four_op_pairs[voice / chip_voices % fm_gm_chips]; }

void write_pairs(uint16_t voice, uint8_t pairs) {
    if (pairs_of(voice) == pairs)
        return;
    pairs_of(voice) = pairs;
    opl_write(static_cast<uint16_t>(voice < chip_voices ? opl3_four_op_register : opl_second_chip | opl3_four_op_register), pairs);
}

bool keyed(uint16_t voice) { return fm_gm.voices[voice].keyed; }

// How long the voice's note has sounded (0 should the clock stand before its start).
uint64_t held_for(const FmGmVoice& v) {
    uint64_t now = clock_now_ms();
    uint64_t held = now > v.started_ms ? now - v.started_ms : 0;
    return held < longest_held_ms ? held : longest_held_ms;
}

uint32_t usual_held_ms(uint8_t channel) {
    uint32_t ms = fm_gm.held_ms[channel & 15];
    return ms != 0 ? ms : unknown_held_ms;
}

// A held note's voice to take when every voice is held: the note likely to
// sound longest, so fewest notes end cut: long held already (a note held a
// while is a long one) and of a channel whose notes are long.
int longest_to_go() {
    uint64_t best_ms = 0;
    int best = -1;
    for (uint16_t i = 0; i < fm_gm_voices; ++i) {
        const FmGmVoice& v = fm_gm.voices[i];
        if (!fm_gm_melodic_voice(i) || v.drum != 0 || v.channel >= gm_channel_count)
            continue;
        uint64_t to_go = held_for(v) + usual_held_ms(v.channel);
        if (best < 0 || to_go > best_ms || (to_go == best_ms && v.stamp < fm_gm.voices[best].stamp)) {
            best = i;
            best_ms = to_go;
        }
    }
    return best;
}

void key_up(uint16_t voice) {
    FmGmVoice& v = fm_gm.voices[voice];
    fm_gm_key_off(voice);
    v.keyed = false;
    v.stamp = ++fm_gm.stamp;
}

} // namespace

uint16_t fm_gm_voice_count() {
    if (!output.opl3)
        return fm_gm_opl2_voices;
    return output.chips == 2 ? fm_gm_voices : chip_voices;
}

bool fm_gm_melodic_voice(uint16_t voice) {
    bool rhythm = voice >= first_rhythm_voice && voice < first_rhythm_voice + rhythm_voices;
    return voice < fm_gm_voice_count() && !(fm_gm.rhythm_mode && rhythm);
}

uint16_t fm_gm_choose_voice(uint16_t channel, uint16_t note, uint8_t drum) {
    int voice = own_voice(channel, note, drum, fm_gm_first_voice);
    if (voice < 0 && fm_gm.keep_pairs) // the pairs kept whole for 4-op notes while a voice in none is free
        voice = oldest([](const FmGmVoice& v) { return !v.keyed && pair_bit(index_of(v)) == 0; });
    if (voice < 0)
        voice = oldest([](const FmGmVoice& v) { return !v.keyed; });
    if (voice < 0 && fm_gm.rhythm_mode && fm_gm_rhythm_quiet()) {
        fm_gm_leave_rhythm_mode();
        return fm_gm_choose_voice(channel, note, drum);
    }
    if (voice < 0) // a newer note's first voice before an older one's second
        voice = oldest([](const FmGmVoice& v) { return v.part == fm_gm_second_voice; });
    if (voice < 0)
        voice = oldest([](const FmGmVoice& v) { return v.drum != 0 && held_for(v) >= drum_steal_ms; });
    if (voice < 0 && drum != 0) // a drum takes another drum's voice before a held note's
        voice = oldest([](const FmGmVoice& v) { return v.drum != 0; });
    if (voice < 0)
        voice = longest_to_go();
    if (voice < 0) // drums alone, each struck just now
        voice = oldest([](const FmGmVoice&) { return true; });
    fm_gm_take(static_cast<uint16_t>(voice));
    return static_cast<uint16_t>(voice);
}

int fm_gm_choose_second(uint16_t channel, uint16_t note, uint8_t drum) {
    int voice = own_voice(channel, note, drum, fm_gm_second_voice);
    if (voice < 0)
        voice = oldest([](const FmGmVoice& v) { return !v.keyed; }); // the first is keyed already
    if (voice >= 0)
        fm_gm_take(static_cast<uint16_t>(voice));
    return voice;
}

int fm_gm_choose_pair(uint16_t channel, uint16_t note, uint8_t drum) {
    int best = -1;
    for (uint16_t i = 0; i < fm_gm_voice_count(); ++i) {
        uint8_t bit = pair_bit(i);
        if (bit == 0 || pair_first(i) != i)
            continue;
        const FmGmVoice& v = fm_gm.voices[i];
        if ((pairs_of(i) & bit) && v.channel == channel && v.note == note && v.drum == drum) {
            best = i; // the note's own pair
            break;
        }
        uint16_t second = static_cast<uint16_t>(i + pair_distance);
        if (keyed(i) || keyed(second))
            continue;
        int32_t stamp = v.stamp > fm_gm.voices[second].stamp ? v.stamp : fm_gm.voices[second].stamp;
        int32_t best_stamp = best < 0 ? 0
                                      : (fm_gm.voices[best].stamp > fm_gm.voices[best + pair_distance].stamp
                                             ? fm_gm.voices[best].stamp
                                             : fm_gm.voices[best + pair_distance].stamp);
        if (best < 0 || stamp < best_stamp)
            best = i;
    }
    if (best < 0)
        return -1;
    uint16_t first = static_cast<uint16_t>(best), second = static_cast<uint16_t>(best + pair_distance);
    uint8_t bit = pair_bit(first);
    if (pairs_of(first) & bit) {
        if (fm_gm.voices[first].channel != fm_gm_free)
            fm_gm_key_off(first); // a new attack needs the key to go off first
    } else {
        for (uint16_t v : {first, second})
            if (fm_gm.voices[v].channel != fm_gm_free)
                fm_gm_cut(v); // a 2-op tail would sound as half of the pair
        write_pairs(first, static_cast<uint8_t>(pairs_of(first) | bit));
    }
    return best;
}

void fm_gm_take(uint16_t voice) {
    uint8_t bit = pair_bit(voice);
    if (pairs_of(voice) & bit) {
        uint16_t first = pair_first(voice);
        for (uint16_t v : {first, static_cast<uint16_t>(first + pair_distance)})
            if (fm_gm.voices[v].channel != fm_gm_free)
                fm_gm_cut(v);
        write_pairs(voice, static_cast<uint8_t>(pairs_of(voice) & ~bit));
        fm_gm.voices[first].part = fm_gm.voices[first + pair_distance].part = fm_gm_first_voice;
    } else if (fm_gm.voices[voice].channel != fm_gm_free) {
        fm_gm_key_off(voice); // a new attack needs the key to go off first
    }
}

void fm_gm_voice_started(uint16_t voice) {
    FmGmVoice& v = fm_gm.voices[voice];
    v.keyed = true;
    v.stamp = ++fm_gm.stamp;
    v.started_ms = clock_now_ms();
}

void fm_gm_key_off(uint16_t voice) {
    const FmGmVoice& v = fm_gm.voices[voice];
    if (v.part != fm_gm_pair_half)
        opl_write_key_block(voice, false, v.block, v.fnumber);
}

void fm_gm_release(uint16_t voice) {
    const FmGmVoice& v = fm_gm.voices[voice];
    if (v.keyed && v.drum == 0 && v.part == fm_gm_first_voice && v.channel < gm_channel_count) {
        uint32_t held = static_cast<uint32_t>(held_for(v));
        uint32_t& usual = fm_gm.held_ms[v.channel];
        usual = usual == 0 ? held : (usual * (held_weight - 1) + held) / held_weight;
        if (usual == 0)
            usual = 1; // 0 is "none ended yet"
    }
    key_up(voice);
}

void fm_gm_cut(uint16_t voice) {
    opl_write_sustain_release(opl_modulator_offset(voice), fm_gm_fast_release);
    opl_write_sustain_release(opl_carrier_offset(voice), fm_gm_fast_release);
    key_up(voice); // a cut note's length is not its channel's usual one
    fm_gm.voices[voice].channel = fm_gm_free;
}
