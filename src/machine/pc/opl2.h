// The OPL2 (YM3812) at ports 388h/389h as the driver sees it: the address
// latch, the registers, the status byte and the two timers, counted from
// the program clock. Every register write also goes to the host as a
// sound event, so the chip core on the synthesis side hears it at its
// time, and so does the capture.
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
    uint8_t registers[256] = {};
    OplTimer timer1{80};
    OplTimer timer2{320};
};
extern Opl2State& opl2; // a member of the machine

// Attaches 388h-389h to the port bus.
void opl2_attach();
uint8_t opl2_status();
