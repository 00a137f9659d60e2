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
    timer.next_overflow_us += ((now - timer.next_overflow_us) / period + 1) * period;
}

void advance_timers() {
    uint64_t now = now_us();
    advance(opl2.timer1, now);
    advance(opl2.timer2, now);
}

void set_control(OplTimer &timer, bool start, bool mask) {
    timer.masked = mask;
    if (start && !timer.started)
        timer.next_overflow_us = now_us() + period_us(timer);
    timer.started = start;
}

void write_control(uint8_t value) {
    advance_timers();
    if ((value & control_reset_flags) != 0) { // clears the flags, changes nothing else
        opl2.timer1.flag = false;
        opl2.timer2.flag = false;
        return;
    }
    set_control(opl2.timer1, (value & control_start_timer1) != 0,
                (value & control_mask_timer1) != 0);
    set_control(opl2.timer2, (value & control_start_timer2) != 0,
                (value & control_mask_timer2) != 0);
}

void write_register(uint8_t reg, uint8_t value) {
    opl2.registers[reg] = value;
    if (reg == 0x02)
        opl2.timer1.preset = value;
    else if (reg == 0x03)
        opl2.timer2.preset = value;
    else if (reg == 0x04)
        write_control(value);
    sound_out(SoundEventKind::opl_write, static_cast<uint16_t>(reg << 8 | value));
}

void write_high_register(uint8_t reg, uint8_t value) {
    opl2.high_registers[reg] = value;
    sound_out(SoundEventKind::opl_write_high, static_cast<uint16_t>(reg << 8 | value));
}

// 389h and 38Bh alike write at the one latch; an OPL2 has only 388h/389h.
void write_port(uint16_t port, uint8_t value) {
    if (port == port_opl_address || port == port_opl3_high_address) {
        opl2.address = value;
        opl2.address_high = port == port_opl3_high_address;
    } else if (opl2.address_high) {
        write_high_register(opl2.address, value);
    } else {
        write_register(opl2.address, value);
    }
}

// The status is read at 388h only; the data ports and 38Ah read FFh.
uint8_t read_port(uint16_t port) {
    return port == port_opl_address ? opl2_status() : 0xFF;
}

} // namespace

uint8_t opl2_status() {
    advance_timers();
    uint8_t status = 0;
    if (opl2.timer1.flag)
        status |= opl_status_timer1;
    if (opl2.timer2.flag)
        status |= opl_status_timer2;
    if (status != 0)
        status |= opl_status_irq;
    return status;
}

void opl2_attach() {
    port_attach({port_opl_address, port_opl_data, read_port, write_port});
}

void opl3_attach() {
    port_attach({port_opl_address, port_opl3_high_data, read_port, write_port});
}

bool opl3_mode() {
    return (opl2.high_registers[opl3_mode_register & 0xFF] & opl3_mode_on) != 0;
}

uint8_t opl3_four_op_connections() {
    return opl2.high_registers[opl3_four_op_register & 0xFF] & opl3_four_op_pairs;
}
