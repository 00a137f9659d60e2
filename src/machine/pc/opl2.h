// The OPL2 (YM3812) at ports 388h/389h as the driver sees it: the address
// latch, the registers, the status byte and the two timers, counted from
// the program clock. Every register write also goes to the host as a
// sound event, so the chip core on the synthesis side hears it at its
// time, and so does the capture.
//
// An OPL3 (YMF262) in the same place answers at 388h-38Bh: 38Ah latches an
// address of the second register set (100h-1F5h), and a data write at 389h
// or 38Bh goes to whichever address was latched last, as the chip has one
// latch. 105h bit 0 is OPL3 mode, 104h bits 0-5 the 4-operator pairs, and
// C0h-C8h bits 4-5 a channel's left and right outputs; the second set has
// no timers.
//
// With two chips (General MIDI's --chips 2) a second OPL3 answers at
// 38Ch-38Fh as the first does at 388h-38Bh: its own latch, registers,
// status and timers; its writes are sound events of their own kinds.
#pragma once

#include <cstdint>


// Status bits at 388h
constexpr uint8_t opl_status_irq = 0x80;
constexpr uint8_t opl_status_timer1 = 0x40;
constexpr uint8_t opl_status_timer2 = 0x20;

struct OplTimer {
    uint32_t tick_us;   // 80 or 320
    uint8_t preset = 0; // counts from here up to 256
    bool started = false;
    bool masked = false;
    bool flag = false;
    uint64_t next_overflow_us = 0; // while started
};

struct Opl2State {
    uint8_t address = 0;
    bool address_high = false; // an OPL3's latch holds a second-set address (38Ah)
    uint8_t registers[256] = {};
    uint8_t high_registers[256] = {}; // an OPL3's 100h-1FFh
    OplTimer timer1{80};
    OplTimer timer2{320};
};
extern Opl2State& opl2; // a member of the machine
extern Opl2State& opl2_chip2; // the second OPL3's, a member of the machine

// Attaches 388h-389h to the port bus.
void opl2_attach();
// Attaches an OPL3 instead: 388h-38Bh.
void opl3_attach();
// Attaches the second OPL3 beside it: 38Ch-38Fh.
void opl3_chip2_attach();
uint8_t opl2_status();

// The OPL3's registers as last written
constexpr uint16_t opl3_four_op_register = 0x104;
constexpr uint16_t opl3_mode_register = 0x105;
constexpr uint8_t opl3_mode_on = 0x01;      // 105h
constexpr uint8_t opl3_four_op_pairs = 0x3F; // 104h: pairs 0-2 of each set
constexpr uint8_t opl3_output_left = 0x10;  // C0h-C8h
constexpr uint8_t opl3_output_right = 0x20;
bool opl3_mode(const Opl2State& chip = opl2);
uint8_t opl3_four_op_connections(const Opl2State& chip = opl2);
