/*
 * Assembles the channel 2 count from port bytes and tracks the speaker gate in port 61h. A control
 * byte stops the count and chooses which bytes follow; write_channel2 collects them and load_count
 * starts the count again. All of it lives in the shared pit_speaker, and the sound side learns of
 * it through sound_out.
 */
#include "machine/pc/pit_speaker.h"

#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/pc/sound_event.h"


namespace {

constexpr uint8_t control_channel_mask = 0xC0; // bits 7-6: counter select
constexpr uint8_t control_channel2 = 0x80;
constexpr uint8_t control_access_mask = 0x30;  // bits 5-4: access mode
constexpr uint8_t access_latch = 0x00, access_low = 0x10, access_high = 0x20;

void load_count(uint16_t count) {
    pit_speaker.divisor = count;
    pit_speaker.counting = true;
    sound_out(SoundEventKind::speaker_divisor, count);
}

void write_control(uint8_t value) {
    if ((value & control_channel_mask) != control_channel2)
        return; // channels 0 and 1 and read-back are not modelled
    if ((value & control_access_mask) == access_latch)
        return; // a counter latch leaves the count running
    pit_speaker.control = value;
    // Forgets a half-written pair, so the next data byte is taken as a low byte again.
    pit_speaker.expect_high_byte = false;
    pit_speaker.counting = false;
    sound_out(SoundEventKind::speaker_stop, 0);
}

// Low then high, unless the control byte chose one byte only. A new pair
// without a new control byte reloads the count as well.
void write_channel2(uint8_t value) {
    uint8_t access = pit_speaker.control & control_access_mask;
    if (access == access_low) {
        load_count(value);
    } else if (access == access_high) {
        // The low byte is zero in this mode: 12h loads 1200h.
        load_count(static_cast<uint16_t>(value << 8));
    } else if (!pit_speaker.expect_high_byte) {
        pit_speaker.low_byte = value;
        pit_speaker.expect_high_byte = true;
    } else {
        pit_speaker.expect_high_byte = false;
        // After control byte B6h, 34h then 12h loads 1234h. Until the second byte comes, the
        // previous divisor stays.
        load_count(static_cast<uint16_t>(pit_speaker.low_byte | (value << 8)));
    }
}

void write_port(uint16_t port, uint8_t value) {
    if (port == port_pit_channel2) {
        write_channel2(value);
    } else if (port == port_pit_control) {
        write_control(value);
    } else if (port == port_speaker_gate) {
        uint8_t old_gate = pit_speaker.port_61 & (gate_timer2 | gate_speaker_data);
        pit_speaker.port_61 = value;
        // All bits are stored, but only a change in the two gate bits is an event: 00h to 03h
        // sends 3, then 03h to 0Bh sends nothing.
        if ((value & (gate_timer2 | gate_speaker_data)) != old_gate)
            sound_out(SoundEventKind::speaker_gate, value & (gate_timer2 | gate_speaker_data));
    }
}

uint8_t read_port(uint16_t port) {
    if (port == port_speaker_gate)
        return pit_speaker.port_61;
    return 0;
}

} // namespace

void pit_speaker_attach() {
    port_attach({port_pit_channel2, port_pit_control, read_port, write_port});
    // Attached apart from 42h-43h, because one range would also claim the ports between.
    port_attach({port_speaker_gate, port_speaker_gate, read_port, write_port});
}

void pit_speaker_gate_closed_by_seek() {
    // No event is sent here. With the stored bits cleared, the next write that opens the gate
    // counts as a change and reaches the host; otherwise it could look like a repeat.
    pit_speaker.port_61 &= static_cast<uint8_t>(~(gate_timer2 | gate_speaker_data));
}
