// Event decoder: one event of a due track, its action and its monitor line.
#pragma once

#include <cstdint>
#include <string>

#include "machine/program/midi_event.h"
#include "machine/song/song.h"

// How events are taken: as the program was written, or as General MIDI
// (system-exclusive and unknown meta events shown and passed over, a reset
// message resets the channels, controllers, pressure and bend reach the
// device, every monitor line kept inside its row).
enum class EventRule : uint8_t { as_written, general_midi };

struct DecoderState {
    EventRule event_rule = EventRule::as_written; // chosen when the song starts
    uint8_t status = 0;
    uint8_t channel = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t meta_type = 0;
    uint32_t meta_length = 0; // a full variable-length quantity, so a long length never wraps small
    std::string meta_text; // at most 255 characters
    bool skip_unknown = false; // option: system exclusive and unlisted meta types are skipped
    int transpose = 0; // option: semitones added to the note the device gets (not the one shown)
    bool stopped_at_unknown = false; // the song ended at an unlisted event: the host tells the user
};
extern DecoderState& decoder; // a member of the machine

// Reads the event (read_midi_event), then shows and acts on it.
void decode_event(TrackState& track);
// The reset a system-exclusive event is (GM, GM2, GS or XG reset), by name;
// null when it is none. The loop's seam needs it too: a reset lifts the pedals.
const char* reset_message_name(const MidiEvent& event);
void print_note_name(uint8_t note);
