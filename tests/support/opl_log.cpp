/*
 * Turns a recorded port log into the OPL2 register writes it holds, and builds the write lists
 * that tests compare with it. opl_writes walks the log once with an index that delay_reads also
 * advances. At the first access out of pattern it reports a test failure and returns the writes
 * found so far.
 */
#include "support/opl_log.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "support/program_harness.h"
#include "machine/pc/opl2.h"
#include "machine/pc/ports.h"
#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/output_device.h"

namespace {

// Checks `count` delay reads of `port` from log[at]; advances at past them.
bool delay_reads(const std::vector<PortAccess> &log, size_t &at, uint16_t port, int count) {
    // On a mismatch at stays on the entry that did not fit; the size is checked first, so a log
    // that ends early gives false.
    for (int i = 0; i < count; ++i, ++at)
        if (at >= log.size() || log[at].is_write || log[at].port != port)
            return false;
    return true;
}

} // namespace

std::vector<OplWrite> opl_writes(const std::vector<PortAccess> &log) {
    std::vector<OplWrite> writes;
    size_t at = 0;
    while (at < log.size()) {
        const PortAccess &address = log[at];
        if (!address.is_write || address.port != port_opl_address) {
            ++at; // a status read or another device's access
            continue;
        }
        size_t start = at++;
        bool ok = delay_reads(log, at, port_opl_address, 6) && at < log.size() &&
                  log[at].is_write && log[at].port == port_opl_data;
        if (ok) {
            // The pair is stored before its 36 closing reads are checked, so a write with a short
            // delay still appears in the result.
            writes.push_back({address.value, log[at].value});
            ++at;
            ok = delay_reads(log, at, port_opl_data, 36);
        }
        if (!ok) {
            ADD_FAILURE() << "register write at log entry " << start << " is out of pattern";
            return writes;
        }
    }
    return writes;
}

void opl_test_start(std::vector<PortAccess> *log, bool attach_chip) {
    reset_program_state();
    // This drops the devices the reset attached. The sink is set last because the reset also
    // replaces harness.
    port_bus = {};
    if (attach_chip)
        opl2_attach();
    harness.port_sink = log;
}

std::vector<OplWrite> opl_reset_writes() {
    std::vector<OplWrite> writes;
    for (unsigned reg = 0x01; reg <= 0xF5; ++reg)
        writes.push_back({static_cast<uint8_t>(reg), 0x00});
    writes.push_back({0x01, 0x20});
    for (size_t i = 0; i < fm_rhythm_operator_count; ++i)
        writes.push_back({fm_rhythm_operators[i].reg, fm_rhythm_operators[i].value});
    writes.push_back({0xBD, 0x20});
    return writes;
}

std::vector<OplWrite> opl_silence_writes() {
    std::vector<OplWrite> writes = opl_reset_writes();
    // After the whole reset sequence, 3Fh sets the greatest attenuation and the zeros from B0h
    // clear the key-on bits.
    for (unsigned reg = 0x40; reg <= 0x4F; ++reg)
        writes.push_back({static_cast<uint8_t>(reg), 0x3F});
    for (unsigned reg = 0xB0; reg <= 0xBF; ++reg)
        writes.push_back({static_cast<uint8_t>(reg), 0x00});
    return writes;
}
