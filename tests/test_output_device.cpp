// Output device selection: which driver the flags install, the single reset,
// and the order of the exit procedures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "machine/pc/exit_chain.h"
#include "machine/pc/opl2.h"
#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_voices.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"

#include "support/program_harness.h"
#include "support/inspect.h"

namespace {

// The tests call select_output_device with various flags and check which driver it installs,
// whether the reset ran, and how the exit chain is linked. A replacement for port 61h and a
// stand-alone exit procedure both append to calls, so that list shows the order of speaker writes
// and exit steps. Each write also records the head of the exit chain at that moment. SetUp empties
// these shared records and builds a new port bus, on which an OPL2 exists only if a test attaches
// one.
std::vector<std::string> calls;
std::vector<ExitProcedure> exit_procedure_at_gate_write;
uint8_t gate_value = 0;

void earlier_exit() { calls.push_back("earlier exit procedure"); }

// Port 61h that notes each write, so the driver's reset and silence can be
// seen in order with the exit procedures.
uint8_t read_gate(uint16_t) { return gate_value; }
// Keeps the value for later reads, so code that changes single bits of the port sees its own
// earlier writes. A chain that loops back to the device's exit procedure would write here forever;
// the exception after 100 calls turns that into a failed test.
void write_gate(uint16_t, uint8_t value) {
    gate_value = value;
    calls.push_back("port 61h write");
    exit_procedure_at_gate_write.push_back(exit_chain.exit_procedure);
    if (calls.size() > 100)
        throw std::runtime_error("exit chain does not end");
}

class OutputDeviceSelection : public ::testing::Test {
protected:
    std::vector<PortAccess> log;

    void SetUp() override {
        reset_program_state();
        port_bus = {};
        calls.clear();
        log.clear();
        exit_procedure_at_gate_write.clear();
        gate_value = 0;
        port_attach({port_speaker_gate, port_speaker_gate, read_gate, write_gate});
        pit_speaker_attach();
        harness.port_sink = &log;
    }
};

bool touched_port(const std::vector<PortAccess>& log, uint16_t first, uint16_t last) {
    for (const PortAccess& access : log)
        if (access.port >= first && access.port <= last)
            return true;
    return false;
}

enum class Chosen { none, speaker, fm };

TEST_F(OutputDeviceSelection, FlagsChooseTheDevice) {
    struct Case {
        uint8_t flags;
        bool chip; // an OPL2 at 388h
        Chosen chosen;
    };
    // Bit 2 (value 4) asks for FM and bit 1 (value 2) for the speaker; the other bits do not
    // matter. FM wins if its chip answers, otherwise the speaker is used if it was asked for: 06h
    // gives FM with a chip and the speaker without one. F9h has neither bit, so nothing is
    // installed.
    const std::vector<Case> cases = {
        {0x00, true, Chosen::none},     {0x04, false, Chosen::none},   {0x04, true, Chosen::fm},
        {0x06, false, Chosen::speaker}, {0x06, true, Chosen::fm},      {0x02, true, Chosen::speaker},
        {0x03, true, Chosen::speaker},  {0xF9, true, Chosen::none},    {0xFF, true, Chosen::fm},
        {0x01, false, Chosen::none},    {0xFB, false, Chosen::speaker},
    };
    for (const Case& c : cases) {
        // Each row needs a bus without the chip of the row before, and an exit chain not yet taken
        // over.
        SetUp();
        if (c.chip)
            opl2_attach();
        exit_chain.exit_procedure = earlier_exit;
        // A marker: speaker_reset sets the count to 0, so a 3 that survives proves that this reset
        // did not run.
        speaker.speaker_note_count = 3;
        std::string what = "flags " + std::to_string(c.flags) + (c.chip ? " with a chip" : "");
        bool result = select_output_device(c.flags);
        EXPECT_EQ(result, c.chosen != Chosen::none) << what;
        // only flag 4 probes for the chip
        EXPECT_EQ(touched_port(log, port_opl_address, port_opl_data), (c.flags & 4) != 0) << what;
        if (c.chosen == Chosen::speaker) {
            EXPECT_EQ(output.device.reset, speaker_reset);
            EXPECT_EQ(output.device.silence, speaker_silence);
            EXPECT_EQ(output.device.note_on, speaker_note_on);
            EXPECT_EQ(output.device.note_off, speaker_note_off);
            EXPECT_EQ(output.device.key_pressure, speaker_key_pressure);
            EXPECT_EQ(speaker.speaker_note_count, 0u) << "reset ran";
        } else if (c.chosen == Chosen::fm) {
            EXPECT_EQ(output.device.reset, fm_reset);
            EXPECT_EQ(output.device.silence, fm_silence);
            EXPECT_EQ(output.device.note_on, fm_note_on);
            EXPECT_EQ(output.device.note_off, fm_note_off);
            EXPECT_EQ(output.device.key_pressure, fm_key_pressure);
            EXPECT_EQ(opl2.registers[0x01], 0x20) << "reset ran";
            EXPECT_EQ(speaker.speaker_note_count, 3u);
        }
        if (c.chosen != Chosen::none) {
            EXPECT_EQ(exit_chain.exit_procedure, device_exit_procedure);
            // The procedure found at the head is saved, so that it can still run after the
            // device's own.
            EXPECT_EQ(output.previous_exit_procedure, earlier_exit);
        } else {
            EXPECT_EQ(output.device.reset, nullptr) << what;
            EXPECT_EQ(output.device.silence, nullptr) << what;
            EXPECT_EQ(exit_chain.exit_procedure, earlier_exit) << what;
            EXPECT_EQ(speaker.speaker_note_count, 3u) << "no reset, " << what;
        }
    }
}

TEST_F(OutputDeviceSelection, ResetRunsOnceAfterTheExitProcedureIsInstalled) {
    ASSERT_TRUE(select_output_device(device_flag_speaker));
    // the speaker's reset is one tone-off: one write to port 61h
    EXPECT_EQ(calls, std::vector<std::string>{"port 61h write"});
    // One entry means one reset, and its value shows that the exit procedure was already in place
    // when the reset touched the port.
    EXPECT_EQ(exit_procedure_at_gate_write, std::vector<ExitProcedure>{device_exit_procedure});
    EXPECT_EQ(output.channel_program[0], 0);
}

TEST_F(OutputDeviceSelection, DeviceIsSilencedBeforeEarlierExitProceduresRun) {
    exit_chain.exit_procedure = earlier_exit;
    ASSERT_TRUE(select_output_device(device_flag_speaker));
    output.device.note_on(0, 60, 100);
    // Bits 0 and 1 of port 61h connect the timer to the speaker, so both set means a tone is
    // sounding.
    ASSERT_EQ(gate_value & 0x03, 0x03);
    // Drops the writes of the reset and the note, leaving only what the halt causes.
    calls.clear();
    EXPECT_EQ(halt_code_of([] { halt_program(0); }), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"port 61h write", "earlier exit procedure"}));
    EXPECT_EQ(gate_value & 0x03, 0);
    // The chain has been run to its end, with no procedure left to call.
    EXPECT_EQ(exit_chain.exit_procedure, nullptr);
}

TEST_F(OutputDeviceSelection, SecondSelectionKeepsTheExitChainFinite) {
    exit_chain.exit_procedure = earlier_exit;
    ASSERT_TRUE(select_output_device(device_flag_speaker));
    ASSERT_TRUE(select_output_device(device_flag_speaker));
    // At the second selection the head of the chain is already the device's procedure. Saving that
    // as the previous one would make it call itself without end, so the first saved value must
    // stay.
    EXPECT_EQ(output.previous_exit_procedure, earlier_exit);
    calls.clear();
    EXPECT_THROW(halt_program(0), Halt);
    // Although the device was selected twice, it is silenced once and the earlier procedure runs
    // once.
    EXPECT_EQ(calls, (std::vector<std::string>{"port 61h write", "earlier exit procedure"}));
}

} // namespace
