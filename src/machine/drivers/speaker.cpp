/*
 * Turns notes into frequencies, frequencies into divisors for timer channel 2, and opens or shuts
 * the gate in the speaker port. A table by channel and note keeps frequency and pressure; note on
 * and key pressure update it and then let speaker_choose_note pick the one tone. Note off only
 * shuts the gate: the entry stays started until the reset, so a later pressure message can sound
 * it again.
 */
#include "machine/drivers/speaker.h"

#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"


namespace {

// Octave 4 of the driver's table, indexed by note mod 12 (Hz).
constexpr uint16_t speaker_frequencies[12] = {2093, 2217, 2349, 2489, 2637, 2794,
                                              2960, 3136, 3322, 3520, 3729, 3951};
// The divisor has 16 bits: 1193181 / 19 = 62799 fits, while 1193181 / 18 = 66287 would not.
constexpr uint32_t lowest_tone_hz = 19;
constexpr uint8_t gate_bits = gate_timer2 | gate_speaker_data;
// Notes 108 and above would shift past 16 bits; they keep octave 8's pitch.
constexpr uint16_t highest_octave = 8;

SpeakerNote* note_entry(uint16_t channel, uint16_t note) {
    if (channel >= 16 || note >= 128)
        return nullptr;
    return &speaker.speaker_notes[channel][note];
}

// The first started note of the most pressure above the given one, in
// table order; the given frequency when there is none.
uint32_t loudest_note(uint32_t frequency_hz, uint16_t pressure) {
    // The comparison is strict, so of two equal pressures the earlier entry wins.
    for (const auto& channel_notes : speaker.speaker_notes)
        for (const SpeakerNote& entry : channel_notes)
            if (entry.frequency != 0 && entry.pressure > pressure) {
                frequency_hz = entry.frequency;
                pressure = entry.pressure;
            }
    return frequency_hz;
}

} // namespace

uint32_t speaker_note_frequency(uint16_t note) {
    // Note 69 takes entry 9, 3520, and octave 5 shifts it left once to 7040; note 0 gives 2093 >>
    // 4 = 130.
    uint32_t frequency = speaker_frequencies[note % 12];
    uint16_t octave = note / 12;
    if (octave > highest_octave)
        octave = highest_octave;
    if (octave > 4)
        return frequency << (octave - 4);
    return frequency >> (4 - octave);
}

void speaker_tone_on(uint32_t frequency_hz) {
    if (frequency_hz < lowest_tone_hz)
        return;
    speaker_load_divisor(static_cast<uint16_t>(speaker_timer_clock_hz / frequency_hz));
}

void speaker_load_divisor(uint16_t divisor) {
    uint8_t gate = port_read(port_speaker_gate);
    // The mode is written only when both gate bits are clear; under an open gate the new divisor
    // alone changes the pitch.
    if ((gate & gate_bits) == 0) {
        port_write(port_speaker_gate, gate | gate_bits);
        port_write(port_pit_control, speaker_timer_control);
    }
    // The control word announces low byte then high byte, so both writes are needed, in this
    // order.
    port_write(port_pit_channel2, static_cast<uint8_t>(divisor & 0xFF));
    port_write(port_pit_channel2, static_cast<uint8_t>((divisor >> 8) & 0xFF));
}

void speaker_tone_off() {
    uint8_t gate = port_read(port_speaker_gate);
    port_write(port_speaker_gate, gate & static_cast<uint8_t>(~gate_bits));
}

void speaker_reset() {
    speaker = {};
    speaker_tone_off();
}

void speaker_silence() { speaker_tone_off(); }

void speaker_note_on(uint16_t channel, uint16_t note, uint16_t /*velocity*/) {
    SpeakerNote* entry = note_entry(channel, note);
    if (entry == nullptr)
        return; // a malformed note byte has no entry to sound from
    uint32_t frequency = speaker_note_frequency(note);
    // The count covers entries with a frequency, so a note started again is not counted twice.
    if (entry->frequency == 0)
        ++speaker.speaker_note_count;
    entry->frequency = static_cast<uint16_t>(frequency);
    // Shutting the gate makes the next divisor load write the timer's mode again.
    speaker_tone_off();
    speaker_choose_note(frequency, entry->pressure);
}

void speaker_note_off(uint16_t channel, uint16_t /*note*/, uint16_t /*velocity*/) {
    if (channel != 9)
        speaker_tone_off();
}

void speaker_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure) {
    if (SpeakerNote* entry = note_entry(channel, note); entry != nullptr) {
        entry->pressure = pressure;
        // This bound only rises between resets; when a note's pressure drops, it may stay too
        // high, which costs a scan but misses no note.
        if (pressure > speaker.highest_pressure)
            speaker.highest_pressure = pressure;
    }
    // Starting from 0 Hz and pressure 0 lets the started note of most pressure win; if none has
    // pressure, the 0 Hz is refused by speaker_tone_on and the speaker stays as it was.
    speaker_choose_note(0, 0);
}

void speaker_choose_note(uint32_t frequency_hz, uint16_t pressure) {
    if (speaker.speaker_note_count == 0) {
        speaker_tone_off();
        return;
    }
    if (pressure < speaker.highest_pressure)
        frequency_hz = loudest_note(frequency_hz, pressure);
    speaker_tone_on(frequency_hz);
}
