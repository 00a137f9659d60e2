#include "machine/program/midi_event.h"

#include <algorithm>

namespace {

// The meta types the monitor knows; any other ends the program.
constexpr MetaEntry meta_entries[] = {
    {0x00, MetaKind::text, "Unknow 00 : "},         // sequence number
    {0x01, MetaKind::text, "Unknow 01 : "},         // text
    {0x02, MetaKind::text, "Copyright : "},         // copyright
    {0x03, MetaKind::text, "Track name : "},        // track name
    {0x04, MetaKind::text, "Instrument name : "},   // instrument name
    {0x06, MetaKind::text, "Marker : "},            // marker
    {0x0A, MetaKind::plain, "Unknow 0A"},           // text (type 10)
    {0x20, MetaKind::plain, "Unknow meta 20"},      // channel prefix
    {0x21, MetaKind::plain, "Track Start"},         // port
    {0x2F, MetaKind::end_of_track, "End of Track"}, // end of track
    {0x51, MetaKind::tempo, "Change Tempo ("},      // tempo
    {0x54, MetaKind::plain, "Unknow Meta 54"},      // SMPTE offset
    {0x58, MetaKind::plain, "Time Signature (?)"},  // time signature
    {0x59, MetaKind::plain, "Key Signature (?)"},   // key signature
    {0x7F, MetaKind::plain, "Unknow Meta 7F"},      // for one sequencer
};
// Shown like the other texts only when unknown events are skipped; the
// default mode stops at it as at every unlisted type.
constexpr MetaEntry lyric_entry{0x05, MetaKind::text, "Lyric : "};

constexpr uint8_t status_meta = 0xFF;
constexpr uint8_t status_sysex = 0xF0;
constexpr uint8_t status_sysex_escape = 0xF7;
constexpr uint32_t tempo_bytes = 3; // microseconds per quarter note, whatever the length says

uint32_t bytes_left(const TrackState& track) {
    return track.track_position < track.track_length ? track.track_length - track.track_position
                                                     : 0;
}

bool read_byte(TrackState& track, uint8_t& value) {
    if (bytes_left(track) == 0)
        return false;
    value = track.track_data[track.track_position++];
    return true;
}

void finish_track(TrackState& track) {
    track.track_position = std::max<uint32_t>(track.track_position, track.track_length);
}

// Skips count bytes; a skip past the body finishes the track.
void skip_bytes(TrackState& track, uint32_t count) {
    if (count > bytes_left(track))
        finish_track(track);
    else
        track.track_position += count;
}

bool read_length(TrackState& track, uint32_t& length) {
    bool complete = false;
    length = read_vlq_bits(track.track_data, track.track_length, track.track_position, complete,
                           VlqOverflow::saturate);
    return complete;
}

// An event whose bytes end early acts on nothing and ends the track.
void cut(TrackState& track, MidiEvent& event) {
    event.complete = false;
    finish_track(track);
}

// Running status: a data byte where a status is due repeats the track's
// last status and is itself the first data byte, so it is not consumed.
// Every status 0x80-0xFF replaces it, meta and system statuses included.
bool read_status(TrackState& track, MidiEvent& event) {
    if (bytes_left(track) == 0)
        return false;
    uint8_t byte = track.track_data[track.track_position];
    if (byte >= 0x80) {
        track.running_status = byte;
        ++track.track_position;
    }
    // a track record never given a status reads as after a meta event
    event.status = track.running_status >= 0x80 ? track.running_status : status_meta;
    event.channel = event.status & 0x0F;
    return true;
}

// Note on and off, key pressure: note, then velocity or pressure; pitch
// wheel: its low seven bits, then its high seven.
void read_two_data(TrackState& track, MidiEvent& event) {
    if (read_byte(track, event.data1))
        ++event.data_read;
    if (event.data_read == 1 && read_byte(track, event.data2))
        ++event.data_read;
    if (event.data_read < 2)
        cut(track, event);
}

// Controller, then value. The two bytes are passed over as one: a value
// cut by the body's end finishes the track where the skip lands.
void read_control_change(TrackState& track, MidiEvent& event) {
    uint32_t left = bytes_left(track);
    if (left > 0)
        event.data1 = track.track_data[track.track_position];
    if (left > 1)
        event.data2 = track.track_data[track.track_position + 1];
    event.data_read = static_cast<uint8_t>(std::min<uint32_t>(left, 2));
    event.complete = event.data_read == 2;
    skip_bytes(track, 2);
}

void read_one_data(TrackState& track, MidiEvent& event) {
    if (read_byte(track, event.data1))
        event.data_read = 1;
    else
        cut(track, event);
}

void read_text(TrackState& track, MidiEvent& event) {
    if (event.meta_length > bytes_left(track))
        return cut(track, event);
    event.text = track.track_data + track.track_position;
    skip_bytes(track, event.meta_length);
}

void read_tempo(TrackState& track, MidiEvent& event) {
    if (bytes_left(track) < tempo_bytes || event.meta_length > bytes_left(track))
        return cut(track, event);
    const uint8_t* data = track.track_data + track.track_position;
    uint32_t microseconds = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
    event.tempo_us = microseconds;
    event.tempo_ms = static_cast<int32_t>(microseconds / 1000);
    skip_bytes(track, event.meta_length);
}

// After "End of Track" the position lies at the body's end plus the data length.
void read_end_of_track(TrackState& track, const MidiEvent& event) {
    uint64_t position = uint64_t{track.track_length} + event.meta_length;
    track.track_position = static_cast<uint32_t>(std::min<uint64_t>(position, UINT32_MAX));
}

void read_listed_meta(TrackState& track, MidiEvent& event) {
    switch (event.meta->kind) {
    case MetaKind::text:
        read_text(track, event);
        break;
    case MetaKind::tempo:
        read_tempo(track, event);
        break;
    case MetaKind::end_of_track:
        read_end_of_track(track, event);
        break;
    case MetaKind::plain:
        skip_bytes(track, event.meta_length);
        break;
    }
}

void read_meta(TrackState& track, bool skip_unknown, MidiEvent& event) {
    event.type = EventType::meta;
    event.have_type = read_byte(track, event.meta_type);
    if (!event.have_type)
        return cut(track, event);
    event.have_length = read_length(track, event.meta_length);
    event.meta = find_meta_entry(event.meta_type, skip_unknown);
    if (event.meta == nullptr) {
        event.stops = !skip_unknown;
        if (skip_unknown && event.have_length)
            skip_bytes(track, event.meta_length);
        else if (skip_unknown)
            finish_track(track);
        return;
    }
    if (!event.have_length)
        return cut(track, event);
    read_listed_meta(track, event);
}

// Only with skip_unknown: a byte count, then that many bytes, passed over
// (kept in view for a reset message).
void read_system_exclusive(TrackState& track, MidiEvent& event) {
    event.type = EventType::system_exclusive;
    event.have_length = read_length(track, event.meta_length);
    if (!event.have_length)
        return cut(track, event);
    if (event.meta_length <= bytes_left(track))
        event.message = track.track_data + track.track_position;
    skip_bytes(track, event.meta_length);
}

void read_status_f(TrackState& track, bool skip_unknown, MidiEvent& event) {
    bool sysex = event.status == status_sysex || event.status == status_sysex_escape;
    if (sysex && skip_unknown)
        read_system_exclusive(track, event);
    else
        read_meta(track, skip_unknown, event);
}

} // namespace

const MetaEntry* find_meta_entry(uint8_t type, bool skip_unknown) {
    if (type == lyric_entry.type && skip_unknown)
        return &lyric_entry;
    for (const MetaEntry& entry : meta_entries)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

void read_midi_event(TrackState& track, bool skip_unknown, MidiEvent& event) {
    event = {};
    if (!read_status(track, event))
        return cut(track, event);
    event.complete = true;
    switch (event.status >> 4) {
    case 0x8:
        event.type = EventType::note_off;
        read_two_data(track, event);
        break;
    case 0x9:
        event.type = EventType::note_on;
        read_two_data(track, event);
        break;
    case 0xA:
        event.type = EventType::key_pressure;
        read_two_data(track, event);
        break;
    case 0xB:
        event.type = EventType::control_change;
        read_control_change(track, event);
        break;
    case 0xC:
        event.type = EventType::program_change;
        read_one_data(track, event);
        break;
    case 0xD:
        event.type = EventType::channel_pressure;
        read_one_data(track, event);
        break;
    case 0xE:
        event.type = EventType::pitch_wheel;
        read_two_data(track, event); // least significant seven bits first
        break;
    default:
        read_status_f(track, skip_unknown, event);
        break;
    }
}
