// The speaker's sound, measured on rendered samples: the driver runs through
// the real port bus and PIT model on the virtual clock, the render is read
// back from its WAV file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/program_harness.h"
#include "machine/pc/clock.h"
#include "machine/pc/exit_chain.h"
#include "frontends/posix/output_file.h"
#include "frontends/render/audio_render.h"
#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/ports.h"
#include "synth/sound_stream.h"
#include "synth/speaker_synth.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"
#include "support/signal.h"

namespace {

// Renders the PC speaker to a WAV file and checks the samples for onset, pitch, level, silence and
// aliasing. The fixture opens the render on a temporary path; a test then strikes notes or writes
// PIT ports, lets delay_ms move the clock on, and calls finish, which closes the file and returns
// its samples. Event times become sample indices through at_ms, so a measuring loop must use the
// same spacing as the loop that played. The last test drives SpeakerSynth directly, without clock
// or file.
constexpr int lookahead = speaker_blep_half;

// Multiplies before dividing, so 1 ms gives 44 samples and 202 ms gives 8908 (8908.2 cut down)
// without the error growing with time.
uint64_t at_ms(uint64_t ms) {
    return ms * 44100 / 1000;
}

// The divisor loses its fraction before the pitch is worked out, so this is the pitch a whole
// count gives, 4186.6 Hz for note 60, and not the note's nominal frequency.
double pit_hz_for_note(uint16_t note) {
    uint32_t divisor = speaker_timer_clock_hz / speaker_note_frequency(note);
    return static_cast<double>(pit_input_hz) / divisor;
}

class SpeakerSound : public ::testing::Test {
  protected:
    std::string path;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/velkaro_synth_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/out.wav";
        use_render_host(OplCore::none);
        std::string error;
        ASSERT_TRUE(audio_render_open(path, error)) << error;
        speaker_reset();
    }

    // Runs after finish as well, so both close calls must stand being made a second time.
    void TearDown() override {
        audio_render_close();
        output_file_close_all(false);
        // The file goes first, because a directory can be removed only when it is empty.
        std::remove(path.c_str());
        std::remove(path.substr(0, path.rfind('/')).c_str());
    }

    // Closes the render and reads it back, full scale = 1.0.
    std::vector<float> finish() {
        // Both closes come before sf_open, so that the header and the last samples are on disk
        // when the file is read.
        audio_render_close();
        EXPECT_EQ(output_file_close_all(true), "");
        SF_INFO info{};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr);
        // EXPECT_NE lets the function go on, and ASSERT cannot be used where a value is returned,
        // so this return keeps a null handle from the reads below.
        if (file == nullptr)
            return {};
        // Sizing by frames and reading the same number of items holds for a mono file; with two
        // channels it would read half.
        std::vector<float> samples(static_cast<size_t>(info.frames));
        sf_read_float(file, samples.data(), info.frames);
        sf_close(file);
        return samples;
    }
};

// Straight to the ports, for divisors no note of the driver gives.
void raw_tone(uint16_t divisor) {
    // Opens the gate and the speaker data bit first, so the tone begins as soon as the count is
    // complete.
    port_write(port_speaker_gate, 3);
    port_write(port_pit_control, speaker_timer_control);
    // Low byte, then high byte: 2712 is 0A98h and goes out as 98h, 0Ah. A divisor of 0 counts as
    // 65536.
    port_write(port_pit_channel2, divisor & 0xFF);
    port_write(port_pit_channel2, divisor >> 8);
}

TEST_F(SpeakerSound, NoteStartsAtItsTimeAndStopsAtNoteOff) {
    delay_ms(100);
    speaker_note_on(0, 60, 100);
    delay_ms(200);
    speaker_note_off(0, 60, 0);
    delay_ms(100);
    auto x = finish();
    // The file runs on past the clock's 400 ms (17640 samples) by half a step table, room for the
    // tail of an edge at the very end.
    ASSERT_EQ(x.size(), at_ms(400) + speaker_blep_half);
    // nothing before the band-limited step's pre-ringing, half level at its time
    EXPECT_TRUE(all_zero(x, 0, at_ms(100) - lookahead));
    // The band-limited step passes half its height at the edge itself, so a threshold of 0.4 finds
    // the edge to within a sample.
    size_t onset = first_above(x, 0, 0.4 * speaker_amplitude);
    EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(at_ms(100)), 1.0);
    EXPECT_TRUE(all_zero(x, at_ms(300) + lookahead + 1, x.size()));
    EXPECT_GT(rms(x, at_ms(290), at_ms(300)), 0.2);
}

TEST_F(SpeakerSound, PitchIsTheTimerClockOverTheDivisor) {
    const uint16_t notes[] = {0, 30, 48, 60, 69, 79, 84};
    for (uint16_t note : notes) {
        speaker_note_on(0, note, 100);
        delay_ms(500);
        speaker_note_off(0, note, 0);
        delay_ms(100);
    }
    auto x = finish();
    for (size_t i = 0; i < std::size(notes); ++i) {
        // A note takes 500 ms of sound and 100 ms of silence, so note i starts at 600 * i ms: note
        // 48, the third, at 1200 ms or sample 52920. The window leaves out 20 ms at both ends to
        // keep clear of the edges.
        uint64_t start = at_ms(600 * i);
        double hz = measured_hz(x, start + at_ms(20), start + at_ms(480));
        double expected = pit_hz_for_note(notes[i]);
        EXPECT_NEAR(hz, expected, expected * 0.005) << "note " << notes[i];
    }
}

TEST_F(SpeakerSound, CountsWithoutANoteGiveTheirPitch) {
    const uint16_t divisors[] = {0 /* 65536: 18.2 Hz */, 1000, 12345};
    for (uint16_t divisor : divisors) {
        raw_tone(divisor);
        delay_ms(1000);
        speaker_tone_off();
    }
    auto x = finish();
    for (size_t i = 0; i < std::size(divisors); ++i) {
        // The PIT takes a count of 0 as 65536, so the expected pitch must do the same instead of
        // dividing by zero. At 18.2 Hz the one-second window holds about 18 periods.
        double expected = pit_input_hz / (divisors[i] == 0 ? 65536.0 : divisors[i]);
        double hz = measured_hz(x, at_ms(1000 * i), at_ms(1000 * i + 1000));
        EXPECT_NEAR(hz, expected, expected * 0.005) << "divisor " << divisors[i];
    }
}

TEST_F(SpeakerSound, NewCountAppliesAtItsTime) {
    raw_tone(2712); // 440 Hz
    delay_ms(200);
    // a count without a control byte, as the driver's key pressure does
    port_write(port_pit_channel2, 1356 & 0xFF);
    // 1356 is 054Ch; 4Ch has gone out above and 05h completes the count. Half the old divisor puts
    // the tone an octave up.
    port_write(port_pit_channel2, 1356 >> 8);
    delay_ms(200);
    auto x = finish();
    EXPECT_NEAR(measured_hz(x, at_ms(10), at_ms(200)), pit_input_hz / 2712.0, 0.5);
    // the first crossing after the change may still end the old half period
    EXPECT_NEAR(measured_hz(x, at_ms(202), at_ms(400)), pit_input_hz / 1356.0, 1.0);
}

TEST_F(SpeakerSound, EveryWayOfSilencingEndsTheSoundAtOnce) {
    struct Stop {
        const char *name;
        std::function<void()> silence;
    };
    // The note off names channel 2 and note 99 although channel 0, note 72 sounds: a note off ends
    // the tone whatever it names. The exit chain stands last, so no note is struck after it has
    // run.
    const std::vector<Stop> stops = {
        {"note off", [] { speaker_note_off(2, 99, 0); }},
        {"speaker_silence", [] { speaker_silence(); }},
        {"exit chain", [] { run_exit_chain(); }},
    };
    ASSERT_TRUE(select_output_device(device_flag_speaker));
    for (size_t i = 0; i < stops.size(); ++i) {
        output.device.note_on(0, 72, 100);
        delay_ms(150);
        stops[i].silence();
        delay_ms(150);
    }
    auto x = finish();
    for (size_t i = 0; i < stops.size(); ++i) {
        // A round is 150 ms of tone and 150 ms of silence, so the second stop is at 450 ms, sample
        // 19845. Both windows keep lookahead samples away from an edge, because the band-limited
        // step already rings before it.
        uint64_t stop = at_ms(300 * i + 150);
        EXPECT_GT(rms(x, stop - at_ms(20), stop - lookahead), 0.5 * speaker_amplitude) << stops[i].name;
        EXPECT_TRUE(all_zero(x, stop + lookahead + 1, stop + at_ms(150) - lookahead))
            << stops[i].name;
    }
}

TEST_F(SpeakerSound, TonesAboveNyquistComeOutNearSilent) {
    // divisors 18 (66 kHz) to 54 (22.1 kHz, just above Nyquist), odd ones
    // too; the top notes as well
    const uint16_t divisors[] = {18, 19, 22, 25, 28, 33, 35, 40, 47, 50, 52, 54};
    const uint16_t notes[] = {96, 100, 104, 107, 120};
    for (uint16_t divisor : divisors) {
        speaker_tone_off();
        raw_tone(divisor);
        delay_ms(500);
    }
    for (uint16_t note : notes) {
        speaker_note_on(0, note, 100);
        delay_ms(500);
    }
    auto x = finish();
    size_t tones = std::size(divisors) + std::size(notes);
    // Divisors and notes share one index in playing order: tones 0 to 11 are the divisors, and
    // note 96 is tone 12, starting at 6000 ms.
    for (size_t i = 0; i < tones; ++i) {
        uint64_t start = at_ms(500 * i);
        // The tiny addend keeps the logarithm finite when the window holds nothing but zeros.
        double level = dbfs(rms(x, start, start + at_ms(500)) + 1e-12);
        EXPECT_LT(level, -50.0) << "tone " << i;
    }
}

TEST_F(SpeakerSound, MidNoteHasOnlyItsHarmonics) {
    speaker_note_on(0, 60, 100); // 4186.6 Hz
    delay_ms(500);
    auto x = finish();
    constexpr size_t n = 8192;
    auto power = power_spectrum(x, at_ms(50), n);
    double f0 = pit_hz_for_note(60);
    double harmonic = 0, total = 0;
    // Starts at bin 1 so that a constant offset counts neither as harmonic nor as alias.
    for (size_t bin = 1; bin < power.size(); ++bin) {
        double hz = static_cast<double>(bin) * rate / n;
        double nearest = std::round(hz / f0) * f0;
        total += power[bin];
        // Bins are 5.4 Hz apart, so 8 bins allow about 43 Hz around a harmonic for the spread of
        // its peak. Below half of f0 the nearest multiple is 0, and that power counts as stray.
        if (nearest > 0 && std::fabs(hz - nearest) < 8 * rate / n)
            harmonic += power[bin];
    }
    // a plain square wave folds about -12 dB of its power back as aliases
    EXPECT_LT(10 * std::log10((total - harmonic) / total), -50.0);
}

TEST_F(SpeakerSound, PeakLevelIsAboutMinus12dBFS) {
    const uint16_t notes[] = {0, 48, 60, 75};
    for (uint16_t note : notes) {
        speaker_note_on(0, note, 100);
        delay_ms(300);
    }
    auto x = finish();
    for (size_t i = 0; i < std::size(notes); ++i) {
        // The limits of -13 and -10.5 dB stand for peaks of about 0.224 and 0.299 of full scale.
        double level = dbfs(peak(x, at_ms(300 * i), at_ms(300 * i + 300)));
        // a high note keeps only its fundamental, 4/pi of the square's amplitude
        EXPECT_GT(level, -13.0) << "note " << notes[i];
        EXPECT_LT(level, -10.5) << "note " << notes[i];
    }
}

// The synth alone: an event stamped before what was already rendered plays
// at the next samples instead of being lost.
TEST(SpeakerSynth, LateEventPlaysAtOnce) {
    SpeakerSynth synth;
    speaker_synth_reset(synth, 44100);
    std::vector<float> x(2048);
    // The chunk size has to divide 1024, or the chunks would not end exactly where the late events
    // are sent in.
    for (size_t at = 0; at < 1024; at += speaker_max_chunk)
        speaker_synth_render(synth, &x[at], speaker_max_chunk);
    // Stamp 10 lies well before the 1024 samples already rendered; the gate and the count are both
    // late.
    speaker_synth_event(synth, SoundEventKind::speaker_gate, 3, 10);
    speaker_synth_event(synth, SoundEventKind::speaker_divisor, 2712, 10);
    for (size_t at = 1024; at < x.size(); at += speaker_max_chunk)
        speaker_synth_render(synth, &x[at], speaker_max_chunk);
    EXPECT_TRUE(all_zero(x, 0, 1024));
    size_t onset = first_above(x, 0, 0.4 * speaker_amplitude);
    // Allows one chunk of delay plus the full width of the step.
    EXPECT_LE(onset, 1024u + speaker_max_chunk + 2 * lookahead);
    EXPECT_GT(rms(x, 1400, 2048), 0.2);
}

} // namespace
