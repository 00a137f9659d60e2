// I/O port numbers of the emulated PC.
#pragma once

#include <cstdint>

constexpr uint16_t port_pit_channel2 = 0x42;
constexpr uint16_t port_pit_control = 0x43;
constexpr uint16_t port_speaker_gate = 0x61;
constexpr uint16_t port_opl_address = 0x388;
constexpr uint16_t port_opl_data = 0x389;
constexpr uint16_t port_opl3_high_address = 0x38A; // an OPL3's second register set
constexpr uint16_t port_opl3_high_data = 0x38B;
// A second OPL3 (General MIDI's two chips) right above the first, its four
// ports laid out as the first's: 38Ch/38Dh its first set, 38Eh/38Fh its second.
constexpr uint16_t port_opl_chip2_address = 0x38C;
constexpr uint16_t port_opl_chip2_data = 0x38D;
constexpr uint16_t port_opl_chip2_high_address = 0x38E;
constexpr uint16_t port_opl_chip2_high_data = 0x38F;

// Port 61h bits
constexpr uint8_t gate_timer2 = 0x01;
constexpr uint8_t gate_speaker_data = 0x02;
