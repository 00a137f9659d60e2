// --port-log: the speaker driver's whole port sequence with its clock times,
// through the built program, rendered and in real time; two OPL3s' ports.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_binary.h"
#include "support/smf_builder.h"
#include "support/vgm_reader.h"

namespace {

// Division 96 at the initial 600 ms a quarter: 48 ticks are 300 ms.
std::string speaker_song() {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100),   // 4186 Hz: divisor 285 = 011Dh
               delta(48), note_off(0, 60, 0),   // 300 ms
               delta(48), note_on(0, 69, 100),  // 600 ms; 7040 Hz: divisor 169 = 00A9h
               delta(0), note_on(9, 36, 100),   // 1046 Hz: divisor 1140 = 0474h
               delta(48), note_off(9, 36, 0),   // 900 ms: channel 9 leaves the tone on
               delta(48), note_off(0, 69, 0),   // 1200 ms
               delta(0), end_of_track()});
    return write_temp_file("speaker.mid", smf.bytes());
}

// Every tone-off reads 61h and writes it back with bits 0-1 clear; a tone
// after one sets them again, then the control byte and the divisor.
std::string expected_log(const std::string& end_us) {
    return
    "0 R 061 00\n0 W 061 00\n"                                   // selection: the reset
    "0 R 061 00\n0 W 061 00\n"                                   // note on 60: tone off
    "0 R 061 00\n0 W 061 03\n0 W 043 B6\n0 W 042 1D\n0 W 042 01\n" // and its tone
    "300000 R 061 03\n300000 W 061 00\n"                         // note off
    "600000 R 061 00\n600000 W 061 00\n"                         // note on 69
    "600000 R 061 00\n600000 W 061 03\n600000 W 043 B6\n600000 W 042 A9\n600000 W 042 00\n"
    "600000 R 061 03\n600000 W 061 00\n"                         // note on 36, channel 9
    "600000 R 061 00\n600000 W 061 03\n600000 W 043 B6\n600000 W 042 74\n600000 W 042 04\n"
    "1200000 R 061 03\n1200000 W 061 00\n"                       // note off 69
    + end_us + " R 061 00\n" + end_us + " W 061 00\n"           // the end: silence
    + end_us + " R 061 00\n" + end_us + " W 061 00\n";          // the exit procedure's silence
}

TEST(PortLog, SpeakerSequenceWithItsTimes) {
    std::string song = speaker_song();
    std::string log = write_temp_file("speaker.log", {});
    BinaryRun rendered = run_binary("--render " + write_temp_file("speaker.wav", {}) + " --port-log " +
                                    log + " " + song);
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    // a render rings out after the song: quiet for 50 ms, checked every 10 ms
    EXPECT_EQ(read_whole_file(log), expected_log("1260000"));
    // real time, on standard output: the same lines, nothing else there
    BinaryRun played = run_binary("--no-audio --screen none --port-log - " + song);
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(played.out, expected_log("1200000"));
}

TEST(PortLog, StandardOutputNeedsNoScreen) {
    BinaryRun refused = run_binary("--render " + write_temp_file("x.wav", {}) + " --port-log - " +
                                   speaker_song());
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("--screen none"), std::string::npos) << refused.err;
}

} // namespace

// Two OPL3s: the second chip's every access in the log as the driver makes
// it, 38Ch-38Fh beside 388h-38Bh: each register write an address, six delay
// reads, the data and 36 more; the data writes of both chips are the
// capture's writes, one for one, in order.
TEST(PortLog, TwoChipsEveryAccessOfTheSecondChipsPorts) {
    Smf smf(96);
    Bytes body;
    auto add = [&body](const Bytes& event) { body.insert(body.end(), event.begin(), event.end()); };
    for (uint8_t i = 0; i < 30; ++i) {
        add(delta(0));
        add(note_on(static_cast<uint8_t>(i % 4), static_cast<uint8_t>(36 + 2 * i), 100));
    }
    add(delta(96));
    add(end_of_track());
    smf.track_body(body);
    std::string song = write_temp_file("two_chips.mid", smf.bytes());
    std::string log = write_temp_file("two_chips.log", {}), vgm = write_temp_file("two_chips.vgm", {});
    BinaryRun run = run_binary("--gm -d fm --chips 2 --screen none --render /dev/null --port-log " + log +
                               " --capture " + vgm + " " + song);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, int> count; // "W 38C" and so on
    std::vector<std::pair<unsigned, unsigned>> data_writes; // the port's chip and set, the value
    std::istringstream lines(read_whole_file(log));
    std::string time, kind, port, value;
    while (lines >> time >> kind >> port >> value) {
        ++count[kind + " " + port];
        unsigned number = std::stoul(port, nullptr, 16);
        if (kind == "W" && number >= 0x388 && number <= 0x38F && number % 2 == 1)
            data_writes.emplace_back((number - 0x389) / 2, std::stoul(value, nullptr, 16));
    }
    for (const char* address : {"38C", "38E"}) {
        std::string data = address == std::string("38C") ? "38D" : "38F";
        EXPECT_GT(count["W " + std::string(address)], 0) << address;
        EXPECT_EQ(count["W " + data], count["W " + std::string(address)]) << address;
        EXPECT_EQ(count["R " + std::string(address)], 6 * count["W " + std::string(address)]) << address;
        EXPECT_EQ(count["R " + data], 36 * count["W " + data]) << data;
    }
    VgmFile capture = read_vgm(read_whole_file(vgm));
    ASSERT_EQ(capture.writes.size(), data_writes.size());
    for (std::size_t i = 0; i < data_writes.size(); ++i) {
        EXPECT_EQ(capture.writes[i].reg >> 8, data_writes[i].first) << i;
        EXPECT_EQ(capture.writes[i].value, data_writes[i].second) << i;
    }
}
