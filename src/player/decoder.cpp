#include "player/decoder.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/exit_chain.h"
#include "player/instrument_names.h"
#include "player/panel.h"
#include "sound/output_device.h"

DecoderState decoder;

namespace {

// Note names by note mod 12; the natural notes end with a blank.
constexpr const char* note_names[12] = {"C ", "C#", "D ", "D#", "E ", "F ",
                                        "F#", "G ", "G#", "A ", "A#", "B "};
constexpr const char hex_digits[] = "0123456789ABCDEF";
constexpr std::size_t meta_text_limit = 255;

enum class MetaKind { text, plain, end_of_track, tempo };

struct MetaEntry {
    uint8_t type;
    MetaKind kind;
    const char* label; // written after "META-", up to the event's first field
};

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

struct ControllerName {
    uint8_t controller;
    const char* name;
};

// Controllers shown by name; the others by number.
constexpr ControllerName controller_names[] = {
    {0x66, "Music marker"},      // 102
    {0x67, "Percussion mode"},   // 103
    {0x68, "All note upward"},   // 104
    {0x69, "All note downward"}, // 105
};

constexpr uint8_t status_meta = 0xFF;
constexpr uint8_t status_sysex = 0xF0;
constexpr uint8_t status_sysex_escape = 0xF7;

// --- reading inside the body ---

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

// A variable-length quantity that saturates instead of wrapping, so a
// damaged length of five or more bytes can never turn into a small one.
bool read_length(TrackState& track, uint32_t& length) {
    length = 0;
    uint8_t byte = 0;
    do {
        if (!read_byte(track, byte))
            return false;
        length = length > (UINT32_MAX >> 7) ? UINT32_MAX : (length << 7) | (byte & 0x7F);
    } while (byte >= 0x80);
    return true;
}

// An event cut by the end of the body acts on nothing and ends the track.
void end_cut_event(TrackState& track) {
    console_newline();
    finish_track(track);
}

// --- output ---

void call_device(NoteOperation operation, uint8_t note, uint8_t value) {
    if (decoder.dry_run || operation == nullptr)
        return;
    int shifted = note + decoder.transpose;
    if (decoder.transpose != 0 && (shifted < 0 || shifted > 127))
        return; // shifted off the keyboard: not sounded
    operation(decoder.channel, static_cast<uint16_t>(shifted), value);
}

void mark_panel(uint8_t note, bool starts) {
    if (!decoder.dry_run)
        panel_mark_note(decoder.channel, note, starts);
}

void write_hex_byte(uint8_t value) {
    console_write_char(static_cast<uint8_t>(hex_digits[value >> 4]));
    console_write_char(static_cast<uint8_t>(hex_digits[value & 0x0F]));
}

// "Channel N", then " note" and ",value" as far as they were read.
void write_note_fields(bool have_note, bool have_value) {
    console_write_text(" : Channel ");
    console_write_number(decoder.channel);
    if (have_note) {
        console_write_char(' ');
        print_note_name(decoder.data1);
    }
    if (have_value) {
        console_write_char(',');
        console_write_number(decoder.data2, 3);
    }
}

// --- channel messages ---

void decode_note(TrackState& track, bool note_on_status) {
    bool have_note = read_byte(track, decoder.data1);
    bool have_velocity = have_note && read_byte(track, decoder.data2);
    bool starts = note_on_status && (!have_velocity || decoder.data2 > 0);
    if (have_velocity)
        call_device(starts ? output.device.note_on : output.device.note_off, decoder.data1,
                    decoder.data2);
    console_write_text(starts ? "Note on " : "Note off");
    write_note_fields(have_note, have_velocity);
    if (have_velocity && note_on_status) {
        console_write_char(' ');
        console_write_cstring(instrument_name(output.channel_program[decoder.channel]));
    }
    if (!have_velocity) {
        end_cut_event(track);
        return;
    }
    console_newline();
    mark_panel(decoder.data1, starts);
}

void decode_key_pressure(TrackState& track) {
    bool have_note = read_byte(track, decoder.data1);
    bool have_pressure = have_note && read_byte(track, decoder.data2);
    if (have_pressure)
        call_device(output.device.key_pressure, decoder.data1, decoder.data2);
    console_write_text("Key aftertouch");
    write_note_fields(have_note, have_pressure);
    if (!have_pressure)
        end_cut_event(track);
    else
        console_newline();
}

const char* controller_name(uint8_t controller) {
    for (const ControllerName& entry : controller_names)
        if (entry.controller == controller)
            return entry.name;
    return nullptr;
}

// The controller is looked at; controller and value are then skipped unread.
void decode_control_change(TrackState& track) {
    bool have_controller = bytes_left(track) > 0;
    if (have_controller)
        decoder.data1 = track.track_data[track.track_position];
    skip_bytes(track, 2);
    console_write_text("Control change : ");
    if (have_controller) {
        const char* name = controller_name(decoder.data1);
        if (name != nullptr)
            console_write_cstring(name);
        else
            console_write_number(decoder.data1);
    }
    console_newline();
}

void decode_program_change(TrackState& track) {
    console_write_text("Patch change ");
    console_write_number(decoder.channel);
    if (!read_byte(track, decoder.data1)) {
        end_cut_event(track);
        return;
    }
    if (!decoder.dry_run)
        output.channel_program[decoder.channel] = decoder.data1;
    console_write_text(": ");
    console_write_cstring(instrument_name(decoder.data1));
    console_newline();
}

void decode_skipped_message(TrackState& track, uint32_t count, const char* line) {
    skip_bytes(track, count);
    console_write_cstring(line);
    console_newline();
}

// --- meta events ---

const MetaEntry* find_meta_entry(uint8_t type) {
    if (type == lyric_entry.type && decoder.skip_unknown)
        return &lyric_entry;
    for (const MetaEntry& entry : meta_entries)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

void decode_text(TrackState& track) {
    if (decoder.meta_length > bytes_left(track)) {
        end_cut_event(track);
        return;
    }
    const uint8_t* text = track.track_data + track.track_position;
    decoder.meta_text.assign(reinterpret_cast<const char*>(text),
                             std::min<std::size_t>(decoder.meta_length, meta_text_limit));
    if (decoder.meta_text_hook != nullptr && !decoder.dry_run)
        decoder.meta_text_hook(decoder.meta_type, decoder.meta_text);
    console_write_char('"');
    // unchanged: 7, 8, 10 and 13 act as the console's controls
    console_write_text(decoder.meta_text);
    console_write_char('"');
    console_newline();
    skip_bytes(track, decoder.meta_length);
}

// Three bytes of microseconds per quarter note, whatever the length says.
void decode_tempo(TrackState& track) {
    constexpr uint32_t tempo_bytes = 3;
    if (bytes_left(track) < tempo_bytes || decoder.meta_length > bytes_left(track)) {
        end_cut_event(track);
        return;
    }
    const uint8_t* data = track.track_data + track.track_position;
    uint32_t microseconds = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
    song.tempo_ms = static_cast<int32_t>(microseconds / 1000);
    console_write_number(song.tempo_ms);
    console_write_char(')');
    console_newline();
    skip_bytes(track, decoder.meta_length);
}

// After "End of Track" the position lies at the body's end plus the data length.
void decode_end_of_track(TrackState& track) {
    console_newline();
    uint64_t position = uint64_t{track.track_length} + decoder.meta_length;
    track.track_position = static_cast<uint32_t>(std::min<uint64_t>(position, UINT32_MAX));
}

void decode_listed_meta(TrackState& track, const MetaEntry& entry) {
    switch (entry.kind) {
    case MetaKind::text:
        decode_text(track);
        break;
    case MetaKind::tempo:
        decode_tempo(track);
        break;
    case MetaKind::end_of_track:
        decode_end_of_track(track);
        break;
    case MetaKind::plain:
        console_newline();
        skip_bytes(track, decoder.meta_length);
        break;
    }
}

// A user whose song ends early learns why, and how to play on.
void say_why_it_stops(const TrackState& track) {
    char line[160];
    auto number = static_cast<long>(&track - song.tracks) + 1;
    if (decoder.status == status_sysex || decoder.status == status_sysex_escape)
        std::snprintf(line, sizeof line, "stopped at a system-exclusive message (%02Xh) in track %ld",
                      decoder.status, number);
    else if (decoder.meta_type == lyric_entry.type)
        std::snprintf(line, sizeof line, "stopped at a lyric event (meta 05h) in track %ld", number);
    else
        std::snprintf(line, sizeof line, "stopped at an unknown meta event (%02Xh) in track %ld",
                      decoder.meta_type, number);
    diagnostic(std::string(line) + "; --skip-unknown plays past such events");
}

void decode_unlisted_meta(TrackState& track, bool have_length) {
    console_write_text("Unknow Meta ");
    write_hex_byte(decoder.meta_type);
    console_newline();
    if (decoder.skip_unknown) {
        if (have_length)
            skip_bytes(track, decoder.meta_length);
        else
            finish_track(track);
        return;
    }
    if (decoder.dry_run) {
        finish_track(track);
        return;
    }
    say_why_it_stops(track);
    halt_program(0);
}

void decode_meta(TrackState& track) {
    console_write_text("META-");
    if (!read_byte(track, decoder.meta_type)) {
        end_cut_event(track);
        return;
    }
    bool have_length = read_length(track, decoder.meta_length);
    const MetaEntry* entry = find_meta_entry(decoder.meta_type);
    if (entry == nullptr) {
        decode_unlisted_meta(track, have_length);
        return;
    }
    console_write_cstring(entry->label);
    if (!have_length)
        end_cut_event(track);
    else
        decode_listed_meta(track, *entry);
}

// Only with skip_unknown: a byte count, then that many bytes, all skipped.
void decode_system_exclusive(TrackState& track) {
    console_write_text("System exclusive (");
    if (!read_length(track, decoder.meta_length)) {
        end_cut_event(track);
        return;
    }
    console_write_number(decoder.meta_length);
    console_write_text(" bytes)");
    console_newline();
    skip_bytes(track, decoder.meta_length);
}

void decode_status_f(TrackState& track) {
    bool sysex = decoder.status == status_sysex || decoder.status == status_sysex_escape;
    if (sysex && decoder.skip_unknown)
        decode_system_exclusive(track);
    else
        decode_meta(track);
}

void begin_event() {
    decoder.status = 0;
    decoder.channel = 0;
    decoder.data1 = 0;
    decoder.data2 = 0;
    decoder.meta_type = 0;
    decoder.meta_length = 0;
    decoder.meta_text.clear();
}

// Running status: a data byte where a status is due repeats the track's
// last status and is itself the first data byte, so it is not consumed.
// Every status 0x80-0xFF replaces it, meta and system statuses included.
bool read_status(TrackState& track) {
    if (bytes_left(track) == 0)
        return false;
    uint8_t byte = track.track_data[track.track_position];
    if (byte >= 0x80) {
        track.running_status = byte;
        ++track.track_position;
    }
    // a track record never given a status reads as after a meta event
    decoder.status = track.running_status >= 0x80 ? track.running_status : status_meta;
    decoder.channel = decoder.status & 0x0F;
    return true;
}

} // namespace

void print_note_name(uint8_t note) {
    console_write_text(note_names[note % 12]);
    console_write_number(note / 12);
}

void decode_event(TrackState& track) {
    begin_event();
    if (!read_status(track)) {
        end_cut_event(track);
        return;
    }
    switch (decoder.status >> 4) {
    case 0x8:
        decode_note(track, false);
        break;
    case 0x9:
        decode_note(track, true);
        break;
    case 0xA:
        decode_key_pressure(track);
        break;
    case 0xB:
        decode_control_change(track);
        break;
    case 0xC:
        decode_program_change(track);
        break;
    case 0xD:
        decode_skipped_message(track, 1, "Channel aftertouch (?)");
        break;
    case 0xE:
        decode_skipped_message(track, 2, "Pitch wheel change (?)");
        break;
    default:
        decode_status_f(track);
        break;
    }
}
