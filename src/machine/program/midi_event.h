// Reading one event of a track: what its bytes say and where they end,
// without showing or acting on anything. The decoder shows and acts on
// what this reads; the length pass needs only the waits and the tempo.
#pragma once

#include <cstdint>

#include "machine/song/song.h"

enum class EventType : uint8_t {
    cut, // the body ended where the status was due
    note_off,
    note_on,
    key_pressure,
    control_change,
    program_change,
    channel_pressure,
    pitch_wheel,
    system_exclusive, // only when unknown events are skipped; otherwise read as a meta event
    meta,
};

enum class MetaKind : uint8_t { text, plain, end_of_track, tempo };

struct MetaEntry {
    uint8_t type;
    MetaKind kind;
    const char* label; // written after "META-", up to the event's first field
};

struct MidiEvent {
    EventType type = EventType::cut;
    uint8_t status = 0;
    uint8_t channel = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t data_read = 0;  // data bytes there were
    bool complete = false;  // every byte the event needs was there; a cut event acts on nothing
    // meta events and system exclusive
    bool have_type = false;
    bool have_length = false;
    uint8_t meta_type = 0;
    uint32_t meta_length = 0;           // a full variable-length quantity, saturating
    const MetaEntry* meta = nullptr;    // the listed type; null: unlisted
    const uint8_t* text = nullptr;      // a text event's bytes, meta_length of them, in the body
    const uint8_t* message = nullptr;   // a system-exclusive message's bytes, meta_length of them
                                        // (null when the body ends before they do)
    int32_t tempo_ms = 0;               // a tempo event's value, in whole ms as the program keeps it
    uint32_t tempo_us = 0;              // its value as the file gives it
    bool stops = false;                 // an unlisted type that unknown events are not skipped past
};

// The meta type the program knows; null for one it stops at. A lyric is
// known only when unknown events are skipped.
const MetaEntry* find_meta_entry(uint8_t type, bool skip_unknown);
// Reads the event at the track's position and moves past it. An event cut
// by the end of its body finishes the track. An unlisted meta type that is
// not skipped stops the program: the position stays behind its length.
void read_midi_event(TrackState& track, bool skip_unknown, MidiEvent& event);
