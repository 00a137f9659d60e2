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

constexpr uint8_t status_mask = 0xE0;
constexpr uint8_t status_timer1_expired = 0xC0; // IRQ and timer 1, not timer 2
constexpr uint16_t detect_wait_ms = 80;

constexpr uint8_t first_register = 0x01;
constexpr uint8_t last_register = 0xF5;
constexpr uint8_t test_register = 0x01;
constexpr uint8_t waveform_select_enable = 0x20;
constexpr uint8_t timer1_preset = 0x02;
constexpr uint8_t timer_control = 0x04;

} // namespace

void opl_write(uint8_t reg, uint8_t value) {
    port_write(port_opl_address, reg);
    port_read_repeat(port_opl_address, address_delay_reads);
    port_write(port_opl_data, value);
    port_read_repeat(port_opl_data, data_delay_reads);
}

uint8_t opl_status() {
    return port_read(port_opl_address);
}

// The BIOS wait service, on the program clock: real time sleeps, the
// virtual clock (render) only counts.
void fm_wait_ms(uint16_t count) {
    delay_ms(count);
}

bool fm_detect() {
    opl_write(timer_control, 0x60); // both timers masked
    opl_write(timer_control, 0x80); // flags reset
    uint8_t first_status = opl_status();
    opl_write(timer1_preset, 0xFF);
    opl_write(timer_control, 0x21); // timer 1 started, timer 2 masked
    fm_wait_ms(detect_wait_ms);
    uint8_t second_status = opl_status();
    opl_write(timer_control, 0x60);
    opl_write(timer_control, 0x80);
    bool present =
        (first_status & status_mask) == 0 && (second_status & status_mask) == status_timer1_expired;
    std::memset(fm.fm_voice_map, 0xFF, sizeof fm.fm_voice_map);
    std::memset(fm.fm_voices, 0xFF, sizeof fm.fm_voices);
    return present;
}

void fm_write_rhythm() {
    opl_write(opl_rhythm_register, fm.fm_rhythm_shadow | opl_rhythm_mode);
}

// Besides the zeroed chip: rhythm mode on, with the drum operators that the
// voice programming never writes loaded once here.
void fm_reset() {
    for (unsigned reg = first_register; reg <= last_register; ++reg)
        opl_write(static_cast<uint8_t>(reg), 0x00);
    opl_write(test_register, waveform_select_enable);
    for (size_t i = 0; i < fm_rhythm_operator_count; ++i)
        opl_write(fm_rhythm_operators[i].reg, fm_rhythm_operators[i].value);
    fm.fm_rhythm_shadow = 0;
    fm_write_rhythm();
}

void fm_silence() {
    fm_reset();
    for (unsigned reg = 0x40; reg <= 0x4F; ++reg)
        opl_write(static_cast<uint8_t>(reg), 0x3F);
    for (unsigned reg = 0xB0; reg <= 0xBF; ++reg)
        opl_write(static_cast<uint8_t>(reg), 0x00);
}
