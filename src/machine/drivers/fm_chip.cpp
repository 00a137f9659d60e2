#include "machine/drivers/fm_chip.h"

#include <cstring>

#include "machine/pc/clock.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/drivers/fm_banks.h"


namespace {

// the chip needs 3.3 us after an address write and 23 us after a data
// write: 6 and 36 status reads
constexpr int address_delay_reads = 6;
constexpr int data_delay_reads = 36;

// status, read at the address port
constexpr uint8_t status_irq = 0x80;
constexpr uint8_t status_timer1 = 0x40;
constexpr uint8_t status_timer2 = 0x20;
constexpr uint8_t status_mask = status_irq | status_timer1 | status_timer2;
constexpr uint8_t status_timer1_expired = status_irq | status_timer1;
constexpr uint16_t detect_wait_ms = 80;
constexpr uint8_t timer1_one_tick = 0xFF; // counts from FFh: overflows after 80 us

constexpr uint8_t timers_masked = opl_timer1_mask | opl_timer2_mask;
constexpr uint8_t timer1_started = opl_timer2_mask | opl_timer1_start; // timer 2 stays masked

// the reset zeroes 01h up to the last wave register, voice 8's carrier's
constexpr uint8_t first_register = opl_test_register;
constexpr uint8_t last_register = opl_wave_base + opl_carrier_offset(8);

// The silence sweeps 16 registers from each of 40h and B0h: the levels of
// operators 10h-15h (voices 6-8) keep what the reset gave them, and BDh is
// among the key registers, so rhythm mode goes off with the drums.
constexpr unsigned silence_sweep = 16;

} // namespace

void opl_write(uint16_t reg, uint8_t value) {
    uint16_t address_port = (reg & opl_second_chip) != 0 ? port_opl_chip2_address : port_opl_address;
    if ((reg & opl_second_set) != 0)
        address_port = static_cast<uint16_t>(address_port + (port_opl3_high_address - port_opl_address));
    auto data_port = static_cast<uint16_t>(address_port + 1);
    port_write(address_port, static_cast<uint8_t>(reg & 0xFF));
    port_read_repeat(address_port, address_delay_reads);
    port_write(data_port, value);
    port_read_repeat(data_port, data_delay_reads);
}

uint8_t opl_status() {
    return port_read(port_opl_address);
}

void opl_write_character(uint16_t operator_offset, uint8_t value) {
    opl_write(static_cast<uint16_t>(opl_character_base + operator_offset), value);
}

void opl_write_level(uint16_t operator_offset, uint8_t value) {
    opl_write(static_cast<uint16_t>(opl_level_base + operator_offset), value);
}

void opl_write_attack_decay(uint16_t operator_offset, uint8_t value) {
    opl_write(static_cast<uint16_t>(opl_attack_decay_base + operator_offset), value);
}

void opl_write_sustain_release(uint16_t operator_offset, uint8_t value) {
    opl_write(static_cast<uint16_t>(opl_sustain_release_base + operator_offset), value);
}

void opl_write_frequency_low(uint16_t voice, uint16_t fnumber) {
    opl_write(opl_voice_register(opl_frequency_low_base, voice), static_cast<uint8_t>(fnumber & 0xFF));
}

void opl_write_key_block(uint16_t voice, bool key_on, uint16_t block, uint16_t fnumber) {
    auto value = static_cast<uint8_t>((block & 0x07) << 2 | (fnumber >> 8 & 0x03));
    if (key_on)
        value |= opl_key_on;
    opl_write(opl_voice_register(opl_key_block_base, voice), value);
}

void opl_write_feedback_connection(uint16_t voice, uint8_t value) {
    opl_write(opl_voice_register(opl_feedback_connection_base, voice), value);
}

void opl_write_rhythm(uint8_t drums) {
    opl_write(opl_rhythm_register, drums | opl_rhythm_mode);
}

// The BIOS wait service, on the program clock: real time sleeps, the
// virtual clock (render) only counts.
void fm_wait_ms(uint16_t count) {
    delay_ms(count);
}

bool fm_detect() {
    opl_write(opl_timer_control_register, timers_masked);
    opl_write(opl_timer_control_register, opl_timer_reset_flags);
    uint8_t first_status = opl_status();
    opl_write(opl_timer1_register, timer1_one_tick);
    opl_write(opl_timer_control_register, timer1_started);
    fm_wait_ms(detect_wait_ms);
    uint8_t second_status = opl_status();
    opl_write(opl_timer_control_register, timers_masked);
    opl_write(opl_timer_control_register, opl_timer_reset_flags);
    bool present =
        (first_status & status_mask) == 0 && (second_status & status_mask) == status_timer1_expired;
    std::memset(fm.fm_voice_map, 0xFF, sizeof fm.fm_voice_map);
    std::memset(fm.fm_voices, 0xFF, sizeof fm.fm_voices);
    return present;
}

void fm_write_rhythm() {
    opl_write_rhythm(fm.fm_rhythm_shadow);
}

// Besides the zeroed chip: rhythm mode on, with the drum operators that the
// voice programming never writes loaded once here.
void fm_reset() {
    for (unsigned reg = first_register; reg <= last_register; ++reg)
        opl_write(static_cast<uint8_t>(reg), 0x00);
    opl_write(opl_test_register, opl_wave_select_enable);
    for (size_t i = 0; i < fm_rhythm_operator_count; ++i)
        opl_write(fm_rhythm_operators[i].reg, fm_rhythm_operators[i].value);
    fm.fm_rhythm_shadow = 0;
    fm_write_rhythm();
}

void fm_silence() {
    fm_reset();
    for (unsigned offset = 0; offset < silence_sweep; ++offset)
        opl_write_level(static_cast<uint8_t>(offset), opl_level_attenuation);
    for (unsigned key_register = 0; key_register < silence_sweep; ++key_register)
        opl_write(static_cast<uint8_t>(opl_key_block_base + key_register), 0x00);
}
