// Reads OPL2 register writes back out of a recording port log, checking
// that each one is the address write, 6 delay reads, the data write and
// 36 delay reads.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/pc/port_bus.h"

struct OplWrite {
    uint8_t reg;
    uint8_t value;
    bool operator==(const OplWrite &) const = default;
};

// The register writes in order; a test failure for any access out of pattern.
std::vector<OplWrite> opl_writes(const std::vector<PortAccess> &log);
// The port bus empty (or with only the emulated OPL2), its log going to
// `log`; the FM driver, the device table and the clock as at start-up.
void opl_test_start(std::vector<PortAccess> *log, bool attach_chip);
// The writes fm_reset makes.
std::vector<OplWrite> opl_reset_writes();
std::vector<OplWrite> opl_silence_writes();
