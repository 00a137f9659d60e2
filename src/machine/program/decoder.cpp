#include "machine/program/decoder.h"

#include <algorithm>
#include <cstdio>

#include "machine/host.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/program/instrument_names.h"
#include "machine/program/panel.h"
#include "machine/program/playback.h"
#include "machine/drivers/output_device.h"

namespace {

// Note names by note mod 12; the natural notes end with a blank.
constexpr const char* note_names[12] = {"C ", "C#", "D ", "D#", "E ", "F ",
                                        "F#", "G ", "G#", "A ", "A#", "B "};
constexpr const char hex_digits[] = "0123456789ABCDEF";
constexpr std::size_t meta_text_limit = 255;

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

constexpr uint8_t status_sysex = 0xF0;
constexpr uint8_t status_sysex_escape = 0xF7;
constexpr uint8_t lyric_type = 0x05;
// A newcomer's song is almost always General MIDI: that way first.
constexpr const char* advice_to_play_on = "add --gm to play it as General MIDI, or --skip-unknown to pass such events";

// General MIDI
constexpr uint8_t data_bits = 0x7F; // a damaged data byte keeps the device's value range

// A reset message: its bytes behind F0, through the closing F7. A byte
// matches where its masked bits do, so any device number is taken.
struct ResetMessage {
    const char* name;
    // Counts the closing F7 but not the opening F0.
    uint8_t length;
    uint8_t bytes[10];
    // FFh demands the exact byte, 80h takes 00h-7Fh, and F0h in the XG entry takes 10h-1Fh.
    uint8_t masks[10];
};

constexpr ResetMessage reset_messages[] = {
    {"GM reset", 5, {0x7E, 0x00, 0x09, 0x01, 0xF7}, {0xFF, 0x80, 0xFF, 0xFF, 0xFF}},
    {"GM2 reset", 5, {0x7E, 0x00, 0x09, 0x03, 0xF7}, {0xFF, 0x80, 0xFF, 0xFF, 0xFF}},
    {"GS reset",
     10,
     {0x41, 0x00, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
     {0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"XG reset",
     8,
     {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
     {0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

bool general_midi() { return decoder.event_rule == EventRule::general_midi; }

// General MIDI never stops at an event it does not know.
bool skips_unknown() { return decoder.skip_unknown || general_midi(); }

// General MIDI's channel 10 chooses drum kits, not instruments.
const char* program_name(uint8_t program) {
    if (general_midi() && decoder.channel == gm_drum_channel)
        return drum_kit_name(program);
    return instrument_name(program);
}

// An event cut by the end of the body acts on nothing; its line ends where its fields do.
void end_cut_event() { console_newline(); }

// --- acting ---

void call_device(NoteOperation operation, uint8_t note, uint8_t value) {
    // A device leaves an operation null when it has none; the event is then only shown.
    if (operation == nullptr)
        return;
    // On a drum channel the note number picks the instrument, so shifting it would play a
    // different drum.
    int transpose = output_note_is_drum(decoder.channel) ? 0 : decoder.transpose;
    int shifted = note + transpose;
    // Note 120 with a transpose of 12 would be 132 and is dropped. Without a transpose the note
    // goes out as it was read.
    if (transpose != 0 && (shifted < 0 || shifted > 127))
        return; // shifted off the keyboard: not sounded
    operation(decoder.channel, static_cast<uint16_t>(shifted), value);
}

void call_channel(ChannelOperation operation, uint16_t value1, uint16_t value2 = 0) {
    if (operation != nullptr)
        operation(decoder.channel, value1, value2);
}

void write_hex_byte(uint8_t value) {
    console_write_char(static_cast<uint8_t>(hex_digits[value >> 4]));
    console_write_char(static_cast<uint8_t>(hex_digits[value & 0x0F]));
}

// "Channel N", then " note" and ",value" as far as they were read.
void write_note_fields(const MidiEvent& event) {
    console_write_text(" : Channel ");
    console_write_number(decoder.channel);
    // Tests the number of bytes read instead of completeness, so a note cut after its first data
    // byte still shows its name.
    if (event.data_read >= 1) {
        console_write_char(' ');
        print_note_name(decoder.data1);
    }
    if (event.data_read >= 2) {
        console_write_char(',');
        console_write_number(decoder.data2, 3);
    }
}

// --- channel messages ---

void show_note(const MidiEvent& event) {
    bool note_on_status = event.type == EventType::note_on;
    bool starts = note_on_status && (!event.complete || decoder.data2 > 0);
    if (event.complete)
        call_device(starts ? output.device.note_on : output.device.note_off, decoder.data1,
                    decoder.data2);
    console_write_text(starts ? "Note on " : "Note off");
    write_note_fields(event);
    if (event.complete && note_on_status) {
        console_write_char(' ');
        console_write_cstring(program_name(output.channel_program[decoder.channel]));
    }
    console_newline();
    if (event.complete)
        panel_mark_note(decoder.channel, decoder.data1, starts);
}

void show_key_pressure(const MidiEvent& event) {
    if (event.complete)
        call_device(output.device.key_pressure, decoder.data1, decoder.data2);
    console_write_text("Key aftertouch");
    write_note_fields(event);
    console_newline();
}

const char* controller_name(uint8_t controller) {
    for (const ControllerName& entry : controller_names)
        if (entry.controller == controller)
            return entry.name;
    // Null tells the caller to print the number instead: controller 7 shows as 7.
    return nullptr;
}

void show_control_change(const MidiEvent& event) {
    console_write_text("Control change : ");
    if (event.data_read > 0) {
        const char* name = controller_name(decoder.data1);
        if (name != nullptr)
            console_write_cstring(name);
        else
            console_write_number(decoder.data1);
    }
    // Under the other rule the line names the controller but shows no value, and the device is not
    // called.
    if (general_midi() && event.complete) {
        auto value = static_cast<uint16_t>(decoder.data2 & data_bits);
        // The device gets the masked number, while the name above was looked up with the byte as
        // read: C7h is shown as 199 and sent as 47h.
        call_channel(output.device.control_change, decoder.data1 & data_bits, value);
        console_write_text(" = ");
        console_write_number(value);
    }
    console_newline();
}

void show_program_change(const MidiEvent& event) {
    console_write_text("Patch change ");
    console_write_number(decoder.channel);
    if (!event.complete)
        return end_cut_event();
    output.channel_program[decoder.channel] = decoder.data1;
    console_write_text(": ");
    console_write_cstring(program_name(decoder.data1));
    console_newline();
}

void show_line(const char* line) {
    console_write_cstring(line);
    console_newline();
}

// As written, the pressure and the bend are passed over: "(?)".
void show_channel_pressure(const MidiEvent& event) {
    if (!general_midi())
        return show_line("Channel aftertouch (?)");
    console_write_text("Channel aftertouch");
    if (event.complete) {
        auto pressure = static_cast<uint16_t>(decoder.data1 & data_bits);
        call_channel(output.device.channel_pressure, pressure);
        console_write_text(" : ");
        console_write_number(pressure);
    }
    console_newline();
}

void show_pitch_wheel(const MidiEvent& event) {
    if (!general_midi())
        return show_line("Pitch wheel change (?)");
    console_write_text("Pitch wheel change");
    if (event.complete) {
        // The first data byte holds the low seven bits and the second the high seven: 00h and 40h
        // give 64 * 128 = 8192, the centre.
        auto bend = static_cast<uint16_t>((decoder.data2 & data_bits) << 7 | (decoder.data1 & data_bits));
        call_channel(output.device.pitch_bend, bend);
        console_write_text(" : ");
        console_write_number(bend);
    }
    console_newline();
}

// --- meta events ---

void show_text(const MidiEvent& event) {
    if (!event.complete)
        return end_cut_event();
    // Copies at most 255 bytes: a text of 300 loses its last 45, for the host as well as for the
    // console.
    decoder.meta_text.assign(reinterpret_cast<const char*>(event.text),
                             std::min<std::size_t>(event.meta_length, meta_text_limit));
    if (host->meta_text != nullptr)
        host->meta_text(decoder.meta_type, decoder.meta_text);
    console_write_char('"');
    // unchanged: 7, 8, 10 and 13 act as the console's controls
    console_write_text(decoder.meta_text);
    console_write_char('"');
    console_newline();
}

void show_tempo(const MidiEvent& event) {
    if (!event.complete)
        return end_cut_event();
    // The tempo belongs to the whole song, not to this track. A cut event returns above and leaves
    // the old tempo in force.
    song.tempo_ms = event.tempo_ms;
    song.tempo_us = event.tempo_us;
    console_write_number(tempo_shown_ms());
    console_write_char(')');
    console_newline();
}

void show_listed_meta(const MidiEvent& event) {
    if (event.meta->kind == MetaKind::text)
        show_text(event);
    else if (event.meta->kind == MetaKind::tempo)
        show_tempo(event);
    else
        console_newline(); // end of track and the plain types: the label says it all
}

// A user whose song ends early learns why, and how to play on.
void say_why_it_stops(const TrackState& track) {
    char line[160];
    auto number = static_cast<long>(&track - song.tracks) + 1;
    if (decoder.status == status_sysex || decoder.status == status_sysex_escape)
        std::snprintf(line, sizeof line, "stopped at a system-exclusive message (%02Xh) in track %ld",
                      decoder.status, number);
    else if (decoder.meta_type == lyric_type)
        std::snprintf(line, sizeof line, "stopped at a lyric event (meta 05h) in track %ld", number);
    else
        std::snprintf(line, sizeof line, "stopped at an unknown meta event (%02Xh) in track %ld",
                      decoder.meta_type, number);
    if (host->notice != nullptr)
        host->notice(std::string(line) + "; " + advice_to_play_on);
}

void show_unlisted_meta(const TrackState& track) {
    console_write_text("Unknow Meta ");
    write_hex_byte(decoder.meta_type);
    console_newline();
    // The line has been printed by now, so a skipped event still shows on the monitor.
    if (skips_unknown())
        return;
    decoder.stopped_at_unknown = true; // before the notice, which may read it
    say_why_it_stops(track);
    // Does not return: the exit chain runs, then the throw unwinds through decode_event. The code
    // is 0, as for a normal end.
    halt_program(0);
}

// The checks follow the order in which the fields are read: type, then listing, then length. The
// line stops at the first one that is absent, and an unlisted type is handled before its length
// matters.
void show_meta(const TrackState& track, const MidiEvent& event) {
    console_write_text("META-");
    if (!event.have_type)
        return end_cut_event();
    if (event.meta == nullptr)
        return show_unlisted_meta(track);
    console_write_cstring(event.meta->label);
    if (!event.have_length)
        return end_cut_event();
    show_listed_meta(event);
}

bool is_reset(const uint8_t* message, uint32_t length, const ResetMessage& reset) {
    // The lengths must agree before the loop, which then stays inside both the message and the
    // ten-byte table rows.
    if (length != reset.length)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (((message[i] ^ reset.bytes[i]) & reset.masks[i]) != 0)
            return false;
    return true;
}

// Programs here; the driver resets the rest of every channel (not as
// controller 121 does: volume and the bend's range go back too).
void reset_channels() {
    for (uint8_t& program : output.channel_program)
        program = 0;
    if (output.device.general_midi_reset != nullptr)
        output.device.general_midi_reset();
}

void show_system_exclusive(const MidiEvent& event) {
    console_write_text("System exclusive (");
    if (!event.complete)
        return end_cut_event();
    console_write_number(decoder.meta_length);
    console_write_text(" bytes)");
    const char* reset = general_midi() ? reset_message_name(event) : nullptr;
    if (reset != nullptr) {
        console_write_char(' ');
        console_write_cstring(reset);
        reset_channels();
    }
    console_newline();
}

// The decoder's fields hold the event being shown.
void take_fields(const MidiEvent& event) {
    decoder.status = event.status;
    decoder.channel = event.channel;
    decoder.data1 = event.data1;
    decoder.data2 = event.data2;
    decoder.meta_type = event.meta_type;
    decoder.meta_length = event.meta_length;
    // Emptied for each event, so the text of an earlier one does not linger; show_text fills it
    // again.
    decoder.meta_text.clear();
}

// Note-on and note-off share a handler because a note-on may turn out to be a note-off.
void show_event(const TrackState& track, const MidiEvent& event) {
    switch (event.type) {
    case EventType::cut: return end_cut_event();
    case EventType::note_off:
    case EventType::note_on: return show_note(event);
    case EventType::key_pressure: return show_key_pressure(event);
    case EventType::control_change: return show_control_change(event);
    case EventType::program_change: return show_program_change(event);
    case EventType::channel_pressure: return show_channel_pressure(event);
    case EventType::pitch_wheel: return show_pitch_wheel(event);
    case EventType::system_exclusive: return show_system_exclusive(event);
    case EventType::meta: return show_meta(track, event);
    }
}

// In General MIDI a monitor line is cut at its row's end instead of running
// into the rows below (the note panel); a halt inside the line ends it too.
struct MonitorLineClip {
    MonitorLineClip() { console.clip_at_row_end = general_midi(); }
    // Sets false instead of restoring an earlier value, so these scopes must not be nested. The
    // destructor also runs when halt_program throws.
    ~MonitorLineClip() { console.clip_at_row_end = false; }
    // A copy would switch clipping off when it was destroyed, while the original was still in use.
    MonitorLineClip(const MonitorLineClip&) = delete;
    MonitorLineClip& operator=(const MonitorLineClip&) = delete;
};

} // namespace

const char* reset_message_name(const MidiEvent& event) {
    const uint8_t* message = event.message;
    uint32_t length = event.meta_length;
    if (message == nullptr)
        return nullptr;
    // an escape may carry a whole message, its F0 included
    if (event.status == status_sysex_escape && length > 0 && message[0] == status_sysex) {
        ++message;
        --length;
    }
    for (const ResetMessage& reset : reset_messages)
        if (is_reset(message, length, reset))
            return reset.name;
    return nullptr;
}

// Octaves count from 0 at note 0: note 60 gives 60 % 12 = 0 and 60 / 12 = 5, shown as "C 5".
void print_note_name(uint8_t note) {
    console_write_text(note_names[note % 12]);
    console_write_number(note / 12);
}

void decode_event(TrackState& track) {
    MidiEvent event;
    read_midi_event(track, skips_unknown(), event);
    // Must come before show_event: the handlers and call_device take the channel and data bytes
    // from decoder, and would otherwise act on the previous event.
    take_fields(event);
    MonitorLineClip clip;
    show_event(track, event);
}
