// Where a render and a capture start. As written the chip's detection (its
// timer test waits 80 ms on the program clock) is heard as the silence
// before the song; with --gm it comes before the output begins, so the
// song's first note sounds at the file's start. The program clock itself,
// which the host's waits, the live sound and the port log follow, keeps
// the detection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/pc/clock.h"
#include "support/program_harness.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"
#include "support/vgm_reader.h"
#include "support/wav_reader.h"
#include "synth/sound_stream.h"

namespace {

constexpr uint64_t detection_ms = 80;
constexpr std::size_t samples_per_ms = 441; // per 10 ms at 44,100 Hz

// The first note at tick 0, after a program change; a second one later.
Bytes first_note_song() {
    Smf smf(96);
    smf.track({delta(0), program_change(0, 0), delta(0), note_on(0, 60, 110), delta(96), note_off(0, 60, 0),
               delta(0), note_on(0, 67, 100), delta(96), note_off(0, 67, 0), delta(0), end_of_track()});
    return smf.bytes();
}

// The first sample above -50 dBFS, in tenths of a millisecond (a render's
// silence is exact zeros; the chips' first steps are far above this).
double onset_ms(const std::vector<int16_t>& x, int channels = 1) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > 100)
            return static_cast<double>(i / static_cast<std::size_t>(channels)) * 10 / samples_per_ms;
    return -1;
}

struct Outputs {
    std::vector<int16_t> wav; // channels interleaved
    int channels = 0;
    VgmFile vgm;
    std::string ports;
};

Outputs render(const std::string& options, bool capture) {
    std::string song = write_temp_file("start.mid", first_note_song());
    std::string wav = write_temp_file("start.wav", {}), vgm = write_temp_file("start.vgm", {});
    std::string ports = write_temp_file("start.ports", {});
    std::string taps = " --port-log " + ports + (capture ? " --capture " + vgm : "");
    BinaryRun run = run_binary(options + " --screen none -o " + wav + taps + " " + song);
    EXPECT_EQ(run.exit_code, 0) << options << ": " << run.err;
    WavSamples sound = read_wav_file(wav);
    return {sound.samples, sound.channels, capture ? read_vgm(read_whole_file(vgm)) : VgmFile{},
            read_whole_file(ports)};
}

// Each device that finds its way by the chip's detection: FM on both cores,
// and the speaker that auto falls back to when no chip answers it.
struct Device {
    const char* options;
    bool fm;
    int channels; // General MIDI's: stereo on an OPL3 only
};
constexpr Device devices[] = {
    {"-d fm --opl-core nuked", true, 2},
    {"-d fm --opl-core mame", true, 1},
    {"-d auto --opl-core none", false, 1},
};

TEST(SongStart, GeneralMidiRenderAndCaptureStartWithTheSong) {
    for (const Device& device : devices) {
        SCOPED_TRACE(device.options);
        Outputs gm = render(std::string("--gm ") + device.options, device.fm);
        ASSERT_FALSE(gm.wav.empty());
        EXPECT_EQ(gm.channels, device.channels);
        double onset = onset_ms(gm.wav, gm.channels);
        EXPECT_GE(onset, 0);
        EXPECT_LT(onset, 5) << "the first note sounds at the file's start";
        if (!device.fm)
            continue;
        ASSERT_FALSE(gm.vgm.writes.empty());
        EXPECT_EQ(gm.vgm.writes.front().at_samples, 0u);
        std::vector<VgmWrite> notes = vgm_key_ons(gm.vgm.writes);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].at_samples, 0u) << "the capture's first note at its start";
        EXPECT_EQ(notes[1].at_samples, 22050u) << "the song's own time kept: 500 ms later";
        EXPECT_EQ(gm.vgm.total_samples * static_cast<uint64_t>(gm.channels), gm.wav.size());
        if (std::string(device.options).find("nuked") != std::string::npos) { // the replay plays on Nuked
            EXPECT_TRUE(vgm_replay(gm.vgm.writes, gm.vgm.total_samples, gm_fm_level, gm.channels) == gm.wav)
                << "the capture replays as the render";
        }
    }
}

// As written the silence of the detection stays in the file, and in the capture.
TEST(SongStart, AsWrittenTheDetectionIsHeardFirst) {
    Outputs written = render("-d fm --opl-core nuked", true);
    EXPECT_NEAR(onset_ms(written.wav), detection_ms, 2);
    std::vector<VgmWrite> notes = vgm_key_ons(written.vgm.writes);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].at_samples, detection_ms * samples_per_ms / 10);
}

// The port log keeps the program clock's times with --gm too: the timer
// test's second status read (timer 1 expired) 80 ms after the first, the
// reset's writes after it.
TEST(SongStart, PortLogKeepsTheDetectionsTimes) {
    for (const char* options : {"-d fm", "--gm -d fm"}) {
        SCOPED_TRACE(options);
        std::string ports = render(options, false).ports;
        EXPECT_EQ(ports.substr(0, ports.find('\n')), "0 W 388 04");
        EXPECT_NE(ports.find("\n80000 R 388 C0\n"), std::string::npos);
        EXPECT_EQ(ports.find("\n0 R 388 C0\n"), std::string::npos);
    }
}

// In process: the host hears every sound event on the program clock (the
// live stream's stamps, which the real clock's waits line up with), while
// the output's origin is where the song started.
std::vector<uint64_t> key_on_times;

void record_key_ons(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    bool key_register = (value >> 8) >= 0xB0 && (value >> 8) <= 0xB8;
    if (kind == SoundEventKind::opl_write && key_register && (value & 0x20) != 0)
        key_on_times.push_back(time_ms);
}

TEST(SongStart, HostTimesStayOnTheProgramClock) {
    for (bool general_midi : {false, true}) {
        SCOPED_TRACE(general_midi);
        reset_program_state();
        key_on_times.clear();
        harness.settings.general_midi = general_midi;
        harness.sound = record_key_ons;
        harness.no_keys = true;
        ASSERT_EQ(run_song(first_note_song(), device_flag_fm), 0);
        ASSERT_FALSE(key_on_times.empty());
        EXPECT_EQ(key_on_times.front(), detection_ms);
        EXPECT_EQ(clock_output_origin_ms(), general_midi ? detection_ms : 0);
    }
}

} // namespace
