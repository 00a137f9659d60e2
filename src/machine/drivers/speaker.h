// PC speaker driver: one tone at a time through PIT channel 2 and port 61h.
#pragma once

#include <cstdint>

#include "machine/pc/pit_speaker.h"

struct SpeakerNote {
    uint16_t frequency = 0; // Hz; 0 until started since the last reset
    uint16_t pressure = 0;
};

struct SpeakerState {
    SpeakerNote speaker_notes[16][128];
    uint32_t speaker_note_count = 0;
    // No entry's pressure is above this: a choice asked for with at least
    // this pressure finds no louder note, so the table is not scanned.
    uint16_t highest_pressure = 0;
};
extern SpeakerState& speaker; // a member of the machine

// The divisor numerator: the program rounded 1,193,181.8 Hz down, and its
// divisors stay as it computed them.
constexpr uint32_t speaker_timer_clock_hz = pit_input_hz - 1;
constexpr uint8_t speaker_timer_control = 0xB6; // channel 2, low then high, mode 3

void speaker_reset();
void speaker_silence();
void speaker_note_on(uint16_t channel, uint16_t note, uint16_t velocity);
void speaker_note_off(uint16_t channel, uint16_t note, uint16_t velocity);
void speaker_key_pressure(uint16_t channel, uint16_t note, uint16_t pressure);

void speaker_tone_on(uint32_t frequency_hz);
void speaker_tone_off();
// The gate opened (with the timer's mode, when it was closed) and the
// divisor loaded: the tone sounds at the PIT's clock / divisor.
void speaker_load_divisor(uint16_t divisor);
void speaker_choose_note(uint32_t frequency_hz, uint16_t pressure);
// The pitch of a note as the driver plays it.
uint32_t speaker_note_frequency(uint16_t note);
