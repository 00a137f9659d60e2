/*
 * Keeps the held notes in a list, oldest first, and gives the speaker's one tone to the last. Note
 * events edit the list, while bends and controllers edit the channel's state; sound_latest then
 * works out the divisor and touches the ports only if it differs from sounding_divisor. That field
 * has to match what the speaker is doing, so whatever shuts the tone off elsewhere must clear it
 * too.
 */
#include "machine/drivers/speaker_gm.h"

#include "machine/drivers/gm_pitch.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"

namespace {

constexpr uint8_t cc_data_entry = 6, cc_data_entry_fine = 38;
constexpr uint8_t cc_rpn_lsb = 100, cc_rpn_msb = 101;
constexpr uint8_t cc_nrpn_lsb = 98, cc_nrpn_msb = 99;
constexpr uint8_t cc_all_sound_off = 120, cc_reset_controllers = 121, cc_all_notes_off = 123;
constexpr uint8_t rpn_none = 127;
constexpr uint32_t highest_divisor = 65535;

bool valid(uint16_t channel, uint16_t note) { return channel < 16 && note < 128; }

// The tone of the latest held note, or silence.
void sound_latest() {
    uint32_t divisor = 0;
    if (speaker_gm.held_count > 0) {
        const SpeakerGmHeld& latest = speaker_gm.held[speaker_gm.held_count - 1];
        // A latest note the speaker cannot sound gives 0 and silence; the search does not fall
        // back to an older one.
        divisor = speaker_gm_divisor(latest.channel, latest.note);
    }
    // Releasing an older note leaves the divisor unchanged, so the tone runs on without a reload.
    if (divisor == speaker_gm.sounding_divisor)
        return;
    speaker_gm.sounding_divisor = divisor;
    if (divisor == 0)
        speaker_tone_off();
    else
        speaker_load_divisor(static_cast<uint16_t>(divisor));
}

void forget(int index) {
    // Shifting down, rather than swapping in the last entry, keeps the list oldest first.
    for (int i = index; i + 1 < speaker_gm.held_count; ++i)
        speaker_gm.held[i] = speaker_gm.held[i + 1];
    --speaker_gm.held_count;
}

void forget_note(uint16_t channel, uint16_t note) {
    // Runs backwards because forget moves later entries down, and those have already been looked
    // at.
    for (int i = speaker_gm.held_count - 1; i >= 0; --i)
        if (speaker_gm.held[i].channel == channel && speaker_gm.held[i].note == note)
            forget(i);
}

void forget_channel(uint16_t channel) {
    for (int i = speaker_gm.held_count - 1; i >= 0; --i)
        if (speaker_gm.held[i].channel == channel)
            forget(i);
}

// RPN 0 is the one parameter the speaker has: the bend's range.
void data_entry(SpeakerGmChannel& state, uint8_t controller, uint16_t value) {
    if (state.rpn_msb != 0 || state.rpn_lsb != 0)
        return;
    // Each controller replaces its own part and keeps the other: from 200 cents, coarse 12 gives
    // 1200, then fine 50 gives 1250.
    uint16_t semitones = state.bend_range_cents / 100, cents = state.bend_range_cents % 100;
    if (controller == cc_data_entry)
        semitones = value;
    else
        cents = value < 100 ? value : 99;
    state.bend_range_cents = static_cast<uint16_t>(semitones * 100 + cents);
}

} // namespace

uint32_t speaker_gm_divisor(uint16_t channel, uint16_t note) {
    if (!valid(channel, note))
        return 0;
    const SpeakerGmChannel& state = speaker_gm.channels[channel];
    uint64_t hz_q32 = gm_frequency_q32(gm_note_cents(note, state.bend, state.bend_range_cents));
    // The zero test guards the division below. The frequency is in units of 2^-32 Hz, so a shift
    // by 33 yields twice the divisor, and adding 1 before halving rounds it: for 440 Hz, 5423
    // becomes 5424 / 2 = 2712.
    if (hz_q32 == 0)
        return 0;
    // rounded to the nearest divisor
    uint64_t divisor = ((uint64_t{pit_input_hz} << 33) / hz_q32 + 1) / 2;
    // Pitches below about 18.2 Hz need more than 16 bits and count as not soundable.
    return divisor >= 1 && divisor <= highest_divisor ? static_cast<uint32_t>(divisor) : 0;
}

void speaker_gm_reset() {
    speaker_gm = {};
    speaker_tone_off();
}

void speaker_gm_silence() {
    // Bends and ranges survive, unlike in the reset. The divisor is cleared because the tone stops
    // here; otherwise the same note played next would look as if it were already sounding.
    speaker_gm.held_count = 0;
    speaker_gm.sounding_divisor = 0;
    speaker_tone_off();
}

void speaker_gm_note_on(uint16_t channel, uint16_t note, uint16_t /*velocity*/) {
    if (!valid(channel, note) || channel == gm_drum_channel)
        return; // one square wave has no drum to play
    // A repeated note moves to the end instead of being listed twice, so it becomes the latest.
    forget_note(channel, note);
    // Dropping the oldest frees a slot, which keeps the index below inside the array.
    if (speaker_gm.held_count == speaker_gm_most_held)
        forget(0);
    speaker_gm.held[speaker_gm.held_count++] = {static_cast<uint8_t>(channel), static_cast<uint8_t>(note)};
    sound_latest();
}

void speaker_gm_note_off(uint16_t channel, uint16_t note, uint16_t /*velocity*/) {
    if (!valid(channel, note))
        return;
    forget_note(channel, note);
    sound_latest();
}

void speaker_gm_key_pressure(uint16_t, uint16_t, uint16_t) {}

void speaker_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value) {
    if (channel >= 16)
        return;
    SpeakerGmChannel& state = speaker_gm.channels[channel];
    switch (controller) {
    case cc_rpn_msb: state.rpn_msb = static_cast<uint8_t>(value); break;
    case cc_rpn_lsb: state.rpn_lsb = static_cast<uint8_t>(value); break;
    case cc_nrpn_msb:
    // Choosing an NRPN deselects the RPN, so data entry meant for it cannot change the bend range.
    case cc_nrpn_lsb: state.rpn_msb = state.rpn_lsb = rpn_none; break;
    case cc_data_entry:
    case cc_data_entry_fine: data_entry(state, static_cast<uint8_t>(controller), value); break;
    case cc_reset_controllers:
        // The bend returns to its centre, but the bend range is kept.
        state.bend = gm_bend_centre;
        state.rpn_msb = state.rpn_lsb = rpn_none;
        break;
    case cc_all_sound_off:
    // Notes held on other channels stay, and the latest of them takes over the tone.
    case cc_all_notes_off: forget_channel(channel); break;
    default: return;
    }
    sound_latest();
}

void speaker_gm_channel_pressure(uint16_t, uint16_t, uint16_t) {}

void speaker_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t /*unused*/) {
    if (channel >= 16)
        return;
    speaker_gm.channels[channel].bend = bend & 0x3FFF;
    sound_latest();
}
