// Builds Standard MIDI Files from readable pieces for the tests:
//   Smf smf(96);
//   smf.track({delta(0), note_on(0, 60, 100), delta(48), note_off(0, 60, 0), delta(0), end_of_track()});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes delta(uint32_t ticks); // variable-length quantity
Bytes note_on(uint8_t channel, uint8_t note, uint8_t velocity);
Bytes note_off(uint8_t channel, uint8_t note, uint8_t velocity);
Bytes program_change(uint8_t channel, uint8_t program);
Bytes meta(uint8_t type, const Bytes& data);
Bytes meta_text(uint8_t type, const std::string& text);
Bytes tempo(uint32_t microseconds_per_quarter);
Bytes end_of_track();
Bytes raw(std::initializer_list<uint8_t> bytes);

Bytes join(std::initializer_list<Bytes> pieces);
Bytes chunk(const std::string& tag, const Bytes& body); // 8-byte header + body

struct Smf {
    uint16_t format = 1;
    uint16_t division = 96;
    std::vector<Bytes> bodies;

    explicit Smf(uint16_t division_ticks = 96) : division(division_ticks) {}
    Smf& track(std::initializer_list<Bytes> events);
    Smf& track_body(const Bytes& body);
    Bytes bytes() const; // MThd with bodies.size() tracks, then the MTrk chunks
};

// Writes bytes to a fresh file in this process's own test folder (removed
// when the process ends); returns its path.
std::string write_temp_file(const std::string& name, const Bytes& bytes);
