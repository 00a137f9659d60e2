// FM driver chip access: the exact port pattern of a register write,
// detection with and without a chip, reset and silence.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/pc/clock.h"
#include "machine/pc/opl2.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "support/opl_log.h"

namespace {

// Builds an expected port write, to compare with a log entry; expected reads are spelled out with
// false in the first field.
PortAccess W(uint16_t port, uint8_t value) {
    return {true, port, value};
}

// Each test starts with an empty log and no chip on the bus, then attaches the OPL2 model, a
// scripted port or nothing. The log holds reads as well as writes, so a test can check single
// accesses or, through opl_writes, whole register writes.
class FmChip : public ::testing::Test {
  protected:
    std::vector<PortAccess> log;

    void SetUp() override {
        log.clear();
        opl_test_start(&log, false); // each test attaches its chip, or none
    }

    // Compares raw bytes, so each field of each map entry and voice must be FFh, the empty state
    // fm_detect leaves.
    bool all_bytes_ff() const {
        const auto *map = reinterpret_cast<const uint8_t *>(fm.fm_voice_map);
        const auto *voices = reinterpret_cast<const uint8_t *>(fm.fm_voices);
        for (size_t i = 0; i < sizeof fm.fm_voice_map; ++i)
            if (map[i] != 0xFF)
                return false;
        for (size_t i = 0; i < sizeof fm.fm_voices; ++i)
            if (voices[i] != 0xFF)
                return false;
        return true;
    }

    // the status reads that are not delay reads: they follow a data write's delay
    std::vector<uint8_t> status_reads() const {
        std::vector<uint8_t> values;
        // Starts at 1 because each entry is judged by the one before it. A delay read of 388h
        // follows another access to 388h; a status read follows the last of the 36 reads of 389h.
        for (size_t i = 1; i < log.size(); ++i)
            if (!log[i].is_write && log[i].port == port_opl_address &&
                log[i - 1].port == port_opl_data)
                values.push_back(log[i].value);
        return values;
    }
};

TEST_F(FmChip, RegisterWriteIsAddressSixReadsValueThirtySixReads) {
    opl2_attach();
    opl_write(0xB0, 0x35);
    // 1 address write + 6 reads + 1 data write + 36 reads = 44 accesses; the tests below use 44 as
    // the stride of one register write.
    ASSERT_EQ(log.size(), 44u);
    EXPECT_EQ(log[0], W(0x388, 0xB0));
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(log[i], (PortAccess{false, 0x388, 0x00}));
    EXPECT_EQ(log[7], W(0x389, 0x35));
    for (int i = 8; i < 44; ++i)
        EXPECT_EQ(log[i], (PortAccess{false, 0x389, 0xFF}));
}

TEST_F(FmChip, DetectionFindsTheEmulatedChipThroughItsTimer) {
    opl2_attach();
    // Neither 7 nor 10h is 00h or FFh, so clearing or filling these fields during detection would
    // show below.
    fm.fm_stamp_counter = 7;
    fm.fm_rhythm_shadow = 0x10;
    ASSERT_TRUE(fm_detect());
    const std::vector<OplWrite> want = {{0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF},
                                        {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}};
    EXPECT_EQ(opl_writes(log), want);
    // first status between the second and third writes, second after the wait
    EXPECT_EQ(log[2 * 44], (PortAccess{false, 0x388, 0x00}));
    // Four writes and the first status read come before it: 4 * 44 + 1 = 177.
    EXPECT_EQ(log[4 * 44 + 1], (PortAccess{false, 0x388, 0xC0}));
    EXPECT_EQ(status_reads(), (std::vector<uint8_t>{0x00, 0xC0}));
    EXPECT_EQ(clock_now_ms(), 80u) << "the wait runs on the program clock";
    EXPECT_TRUE(all_bytes_ff());
    EXPECT_EQ(fm.fm_stamp_counter, 7);
    EXPECT_EQ(fm.fm_rhythm_shadow, 0x10);
    // The closing 60h and 80h to register 04h stop the timer and clear its flag, so detection
    // leaves no timer running.
    EXPECT_EQ(opl2.timer1.flag, false);
    EXPECT_EQ(opl2.timer1.started, false);
}

TEST_F(FmChip, DetectionWithoutAChipFailsAndStillEmptiesTheMap) {
    ASSERT_FALSE(fm_detect()); // nothing at 388h: every read gives FFh
    // Detection does not stop at the bad first status: all six writes still go out.
    EXPECT_EQ(opl_writes(log).size(), 6u);
    EXPECT_TRUE(all_bytes_ff());
}

// A chip whose status is scripted: one value before the detection's wait,
// another after it.
uint8_t scripted_status[2];
uint8_t scripted_read(uint16_t port) {
    if (port != port_opl_address)
        return 0xFF;
    // The clock reads 80 once the detection's wait is over, so the time alone selects the first or
    // second status.
    return scripted_status[clock_now_ms() < 80 ? 0 : 1];
}

TEST_F(FmChip, OnlyZeroThenExactlyC0UnderTheMaskMeansPresent) {
    struct Case {
        uint8_t first, second;
        bool present;
    };
    // The mask is E0h: 1Fh gives 00h and DFh gives C0h, so that pair passes, while E0h stays E0h
    // and fails.
    const Case cases[] = {
        {0x00, 0xC0, true},  {0x1F, 0xDF, true},  {0x00, 0xE0, false},
        {0x00, 0x40, false}, {0x00, 0x80, false}, {0x20, 0xC0, false},
        {0x80, 0xC0, false}, {0x00, 0x00, false}, {0xFF, 0xFF, false},
    };
    for (const Case &c : cases) {
        // Starts afresh for each case: with the clock left at 80 from the case before, the first
        // read would already give the second value.
        SetUp();
        scripted_status[0] = c.first;
        scripted_status[1] = c.second;
        port_attach({port_opl_address, port_opl_data, scripted_read, nullptr});
        EXPECT_EQ(fm_detect(), c.present) << int(c.first) << " then " << int(c.second);
        EXPECT_TRUE(all_bytes_ff());
    }
}

TEST_F(FmChip, ResetAndSilenceWriteTheirWholeSequences) {
    opl2_attach();
    // Set beforehand so that the zero checked below can only come from the reset.
    fm.fm_rhythm_shadow = 0x1F;
    fm_reset();
    EXPECT_EQ(opl_writes(log), opl_reset_writes());
    EXPECT_EQ(opl_reset_writes().size(), 246u + fm_rhythm_operator_count + 1);
    EXPECT_EQ(fm.fm_rhythm_shadow, 0);
    // Bit 5 of register 01h lets the operators use waveforms other than the sine.
    EXPECT_EQ(opl2.registers[0x01], 0x20);
    EXPECT_EQ(opl2.registers[0xBD], 0x20) << "rhythm mode on";

    log.clear();
    fm_silence();
    // The second call must repeat the full sequence, even though the chip is already silent.
    fm_silence();
    std::vector<OplWrite> twice = opl_silence_writes();
    std::vector<OplWrite> once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(opl_writes(log), twice);
    // 43h is the carrier level of voice 0, and 3Fh its greatest attenuation.
    EXPECT_EQ(opl2.registers[0x43], 0x3F);
    // the silence's level sweep stops at 4Fh: 50h keeps what the reset gave it
    uint8_t bass_drum_modulator = 0x00;
    for (size_t i = 0; i < fm_rhythm_operator_count; ++i)
        if (fm_rhythm_operators[i].reg == 0x50)
            bass_drum_modulator = fm_rhythm_operators[i].value;
    EXPECT_EQ(opl2.registers[0x50], bass_drum_modulator);
}

TEST_F(FmChip, ResetAndSilenceLeaveTheVoicesAndTheCounterAlone) {
    opl2_attach();
    fm_detect();
    // Planted after fm_detect, which would fill the map and the voices with FFh.
    fm.fm_voice_map[3][61] = 2;
    fm.fm_voices[2] = {3, 60, 5};
    fm.fm_stamp_counter = 5;
    fm_reset();
    fm_silence();
    EXPECT_EQ(fm.fm_voice_map[3][61], 2);
    EXPECT_EQ(fm.fm_voices[2].owner_channel, 3);
    EXPECT_EQ(fm.fm_stamp_counter, 5);
}

} // namespace
