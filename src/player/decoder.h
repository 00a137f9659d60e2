// Event decoder: one event of a due track, its action and its monitor line.
#pragma once

#include <cstdint>
#include <string>

#include "song/song.h"

// Hears each text meta event as playback meets it (type, text as stored).
using MetaTextHook = void (*)(uint8_t type, const std::string& text);

struct DecoderState {
    uint8_t status = 0;
    uint8_t channel = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t meta_type = 0;
    uint32_t meta_length = 0; // a full variable-length quantity, so a long length never wraps small
    std::string meta_text; // at most 255 characters
    bool skip_unknown = false; // option: system exclusive and unlisted meta types are skipped
    int transpose = 0; // option: semitones added to the note the device gets (not the one shown)
    // Decodes and moves positions, applies tempo, but touches no device,
    // panel or program table; an event that would end the program
    // finishes its track instead. Measures a song's length.
    bool dry_run = false;
    MetaTextHook meta_text_hook = nullptr; // not called on a dry run
};
extern DecoderState decoder;

void decode_event(TrackState& track);
void print_note_name(uint8_t note);
