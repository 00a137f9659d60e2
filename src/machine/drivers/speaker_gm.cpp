/*
 * Plays General MIDI on a single tone by keeping a list of held notes, oldest first, beside each
 * channel's controller state. An event first updates the channel, then drops the notes that ended,
 * and last calls sound_latest, which works out the divisor for the end of the list. Since the
 * divisor is computed afresh each time, bends and bend-range changes are heard without any
 * bookkeeping of their own.
 */
#include "machine/drivers/speaker_gm.h"

#include "machine/drivers/gm_pitch.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"

namespace {

constexpr uint32_t highest_divisor = 65535;

bool valid(uint16_t channel, uint16_t note) { return channel < gm_channel_count && note < 128; }

// The tone of the latest sounding note, or silence.
void sound_latest() {
    // Stays 0 with nothing held, and is also 0 when the latest note is out of the speaker's reach:
    // that note then silences the speaker even if older ones are held.
    uint32_t divisor = 0;
    if (speaker_gm.held_count > 0) {
        const SpeakerGmHeld& latest = speaker_gm.held[speaker_gm.held_count - 1];
        divisor = speaker_gm_divisor(latest.channel, latest.note);
    }
    // Events that leave the pitch alone, such as a volume change, end here without touching the
    // ports.
    if (divisor == speaker_gm.sounding_divisor)
        return;
    speaker_gm.sounding_divisor = divisor;
    if (divisor == 0)
        speaker_tone_off();
    else
        speaker_load_divisor(static_cast<uint16_t>(divisor));
}

// The index must be below held_count. Shifting the rest down keeps the list oldest first.
void forget(int index) {
    for (int i = index; i + 1 < speaker_gm.held_count; ++i)
        speaker_gm.held[i] = speaker_gm.held[i + 1];
    --speaker_gm.held_count;
}

void forget_note(uint16_t channel, uint16_t note) {
    // Runs from the end, because forget moves later entries down: those have already been looked
    // at, so none is skipped.
    for (int i = speaker_gm.held_count - 1; i >= 0; --i)
        if (speaker_gm.held[i].channel == channel && speaker_gm.held[i].note == note)
            forget(i);
}

// The channel's notes that no longer sound (their key up, no pedal).
void forget_ended(uint16_t channel) {
    const GmChannel& c = speaker_gm.channels[channel];
    for (int i = speaker_gm.held_count - 1; i >= 0; --i)
        if (speaker_gm.held[i].channel == channel && !gm_channel_sounding(c, speaker_gm.held[i].note))
            forget(i);
}

// Pitch is all the speaker has: levels and vibrato go unheard.
void make_heard(uint16_t channel, uint8_t moved) {
    // Reads the channel's new state, so the change must already be applied. A pitch change needs
    // nothing here, as sound_latest follows in the callers.
    if (moved & (gm_moved_sound_off | gm_moved_notes_off | gm_moved_pedal_notes))
        forget_ended(channel);
}

} // namespace

uint32_t speaker_gm_divisor(uint16_t channel, uint16_t note) {
    if (!valid(channel, note))
        return 0;
    uint64_t hz_q32 = gm_frequency_q32(gm_channel_note_cents(speaker_gm.channels[channel], static_cast<uint8_t>(note)));
    if (hz_q32 == 0)
        return 0;
    // rounded to the nearest divisor
    uint64_t divisor = ((uint64_t{pit_input_hz} << 33) / hz_q32 + 1) / 2;
    // The shift by 33 gives twice the quotient, so adding 1 and halving rounds it: 440 Hz gives
    // 5423, then 2712. The timer's divisor has 16 bits, which puts the lowest tone near 18.2 Hz;
    // anything lower returns 0.
    return divisor >= 1 && divisor <= highest_divisor ? static_cast<uint32_t>(divisor) : 0;
}

void speaker_gm_reset() {
    speaker_gm = {};
    speaker_tone_off();
}

void speaker_gm_silence() {
    // Controllers and key states stay, unlike after a reset. The divisor must be cleared with the
    // list, or the same note played next would look as if it were already sounding.
    speaker_gm.held_count = 0;
    speaker_gm.sounding_divisor = 0;
    speaker_tone_off();
}

void speaker_gm_note_on(uint16_t channel, uint16_t note, uint16_t /*velocity*/) {
    if (!valid(channel, note) || channel == gm_drum_channel)
        return; // one square wave has no drum to play
    gm_channel_key_down(speaker_gm.channels[channel], static_cast<uint8_t>(note));
    // A repeated note moves to the end of the list and is listed once. Removing it first also
    // frees its slot, so a full list need not lose its oldest note.
    forget_note(channel, note);
    if (speaker_gm.held_count == speaker_gm_most_held)
        forget(0);
    speaker_gm.held[speaker_gm.held_count++] = {static_cast<uint8_t>(channel), static_cast<uint8_t>(note)};
    sound_latest();
}

void speaker_gm_note_off(uint16_t channel, uint16_t note, uint16_t /*velocity*/) {
    if (!valid(channel, note))
        return;
    // With the pedal down the note stays listed; the pedal's release drops it later, through
    // make_heard.
    if (gm_channel_key_up(speaker_gm.channels[channel], static_cast<uint8_t>(note)))
        forget_note(channel, note);
    sound_latest();
}

void speaker_gm_key_pressure(uint16_t, uint16_t, uint16_t) {}

void speaker_gm_control_change(uint16_t channel, uint16_t controller, uint16_t value) {
    if (channel >= gm_channel_count)
        return;
    make_heard(channel, gm_channel_control(speaker_gm.channels[channel], static_cast<uint8_t>(controller & 0x7F),
                                           static_cast<uint8_t>(value & 0x7F)));
    sound_latest();
}

void speaker_gm_channel_pressure(uint16_t, uint16_t, uint16_t) {}

void speaker_gm_pitch_bend(uint16_t channel, uint16_t bend, uint16_t /*unused*/) {
    if (channel >= gm_channel_count)
        return;
    gm_channel_bend(speaker_gm.channels[channel], bend);
    sound_latest();
}

void speaker_gm_general_midi_reset() {
    // The tone is chosen once, after the last channel, so the speaker does not step through
    // pitches in between.
    for (uint16_t channel = 0; channel < gm_channel_count; ++channel)
        make_heard(channel, gm_channel_reset(speaker_gm.channels[channel]));
    sound_latest();
}
