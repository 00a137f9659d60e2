#include "machine/pc/opl2.h"

#include "machine/pc/clock.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/pc/sound_event.h"


namespace {

// Register 04h
constexpr uint8_t control_reset_flags = 0x80;
constexpr uint8_t control_mask_timer1 = 0x40;
constexpr uint8_t control_mask_timer2 = 0x20;
constexpr uint8_t control_start_timer2 = 0x02;
constexpr uint8_t control_start_timer1 = 0x01;

uint64_t now_us() {
    return clock_now_ms() * 1000;
}

// Preset F0h on the 80 us timer gives (256 - 240) * 80 = 1280 us. The preset is at most 255, so at
// least one tick remains and advance() can divide by the period.
uint64_t period_us(const OplTimer &timer) {
    return (256u - timer.preset) * uint64_t{timer.tick_us};
}

// Brings a timer up to now: every overflow since the last look reloads the
// preset, and sets the flag while the timer is not masked.
void advance(OplTimer &timer, uint64_t now) {
    if (!timer.started || timer.next_overflow_us > now)
        return;
    if (!timer.masked)
        timer.flag = true;
    uint64_t period = period_us(timer);
    // Skips all missed overflows in one step and lands after now: due at 1000, period 300, now
    // 1700 gives 1000 + (700 / 300 + 1) * 300 = 1900.
    timer.next_overflow_us += ((now - timer.next_overflow_us) / period + 1) * period;
}

void advance_timers(Opl2State &chip) {
    uint64_t now = now_us();
    advance(chip.timer1, now);
    advance(chip.timer2, now);
}

void set_control(OplTimer &timer, bool start, bool mask) {
    timer.masked = mask;
    // A timer that is already running keeps its due time when the start bit is written again.
    if (start && !timer.started)
        timer.next_overflow_us = now_us() + period_us(timer);
    timer.started = start;
}

void write_control(Opl2State &chip, uint8_t value) {
    advance_timers(chip);
    if ((value & control_reset_flags) != 0) { // clears the flags, changes nothing else
        chip.timer1.flag = false;
        chip.timer2.flag = false;
        return;
    }
    set_control(chip.timer1, (value & control_start_timer1) != 0,
                (value & control_mask_timer1) != 0);
    set_control(chip.timer2, (value & control_start_timer2) != 0,
                (value & control_mask_timer2) != 0);
}

// chip_bit: 0 or 200h, the second chip's, as sound_event_opl_kind counts.
void write_register(Opl2State &chip, uint16_t chip_bit, uint8_t reg, uint8_t value) {
    chip.registers[reg] = value;
    if (reg == 0x02)
        chip.timer1.preset = value;
    else if (reg == 0x03)
        chip.timer2.preset = value;
    else if (reg == 0x04)
        write_control(chip, value);
    sound_out(sound_event_opl_kind(chip_bit), static_cast<uint16_t>(reg << 8 | value));
}

void write_high_register(Opl2State &chip, uint16_t chip_bit, uint8_t reg, uint8_t value) {
    chip.high_registers[reg] = value;
    sound_out(sound_event_opl_kind(chip_bit | 0x100), static_cast<uint16_t>(reg << 8 | value));
}

// Ports 38Ch-38Fh are the second chip's, laid out as the first's.
bool second_chip_port(uint16_t port) { return port >= port_opl_chip2_address; }

uint8_t chip_status(Opl2State &chip) {
    advance_timers(chip);
    uint8_t status = 0;
    if (chip.timer1.flag)
        status |= opl_status_timer1;
    if (chip.timer2.flag)
        status |= opl_status_timer2;
    if (status != 0)
        status |= opl_status_irq;
    return status;
}

// 389h and 38Bh alike write at the one latch; an OPL2 has only 388h/389h.
void write_port(uint16_t port, uint8_t value) {
    bool second = second_chip_port(port);
    Opl2State &chip = second ? opl2_chip2 : opl2;
    uint16_t chip_bit = second ? 0x200 : 0;
    unsigned place = (port - port_opl_address) % 4; // 0 address, 1 data, 2 high address, 3 data
    if (place % 2 == 0) {
        chip.address = value;
        chip.address_high = place == 2;
    } else if (chip.address_high) {
        write_high_register(chip, chip_bit, chip.address, value);
    } else {
        write_register(chip, chip_bit, chip.address, value);
    }
}

// The status is read at 388h (38Ch) only; the data ports and 38Ah read FFh.
uint8_t read_port(uint16_t port) {
    if (port == port_opl_address)
        return chip_status(opl2);
    return port == port_opl_chip2_address ? chip_status(opl2_chip2) : 0xFF;
}

} // namespace

uint8_t opl2_status() {
    return chip_status(opl2);
}

void opl2_attach() {
    port_attach({port_opl_address, port_opl_data, read_port, write_port});
}

void opl3_attach() {
    port_attach({port_opl_address, port_opl3_high_data, read_port, write_port});
}

void opl3_chip2_attach() {
    port_attach({port_opl_chip2_address, port_opl_chip2_high_data, read_port, write_port});
}

bool opl3_mode(const Opl2State &chip) {
    return (chip.high_registers[opl3_mode_register & 0xFF] & opl3_mode_on) != 0;
}

uint8_t opl3_four_op_connections(const Opl2State &chip) {
    return chip.high_registers[opl3_four_op_register & 0xFF] & opl3_four_op_pairs;
}
