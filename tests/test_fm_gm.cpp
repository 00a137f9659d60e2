// The FM driver for General MIDI at the register level: the chip's
// registers as the writes leave them (a shadow of all 256), checked after
// each note, controller and bend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/drivers/fm_banks.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"
#include "support/opl_log.h"
#include "support/program_harness.h"

namespace {

// Each voice's modulator as the OPL2 register map lays them out; its
// carrier is 3 above.
const uint8_t map_modulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
// The OPL2's sample rate, its 3.579545 MHz clock divided by 72; hz() needs it to turn an F-number
// into a frequency.
constexpr double chip_hz = 49715.9;

// The signed distance in cents, 100 to a semitone: positive when hz lies above want.
double cents(double hz, double want) { return 1200 * std::log2(hz / want); }
// Takes a fractional note, so a bent pitch can be asked for directly: 58.5 lies halfway between 58
// and 59.
double gm_hz(double note) { return 440 * std::pow(2.0, (note - 69) / 12); }
// The attenuation steps 40 log10(v / 127) asks for, in 0.75 dB.
int curve_steps(double v) { return static_cast<int>(std::lround(-40 * std::log10(v / 127) / 0.75)); }

// The helpers on, off, cc and bend each make one driver call and then look(), so writes holds what
// that call wrote and reg the state the chip was left in. Tests find a note by its sounding pitch,
// not by asking the driver which voice it chose.
class FmGm : public ::testing::Test {
  protected:
    std::vector<PortAccess> log;
    std::vector<OplWrite> writes; // since the last look
    // Builds up over the whole test and is never cleared, so a register keeps its last written
    // value as on the chip.
    uint8_t reg[256] = {};

    void SetUp() override {
        opl_test_start(&log, true);
        fm_detect();
        fm_gm_reset();
        // Takes in the writes of detection and reset, so reg starts from the state they leave and
        // the first note's writes stand alone.
        look();
    }

    void look() {
        writes = opl_writes(log);
        log.clear();
        // Later writes replace earlier ones: a key turned off and on again within one call shows
        // only in writes, not in reg.
        for (const OplWrite &w : writes)
            reg[w.reg] = w.value;
    }

    void on(uint16_t channel, uint16_t note, uint16_t velocity = 127) {
        fm_gm_note_on(channel, note, velocity);
        look();
    }
    void off(uint16_t channel, uint16_t note) {
        fm_gm_note_off(channel, note, 64);
        look();
    }
    void cc(uint16_t channel, uint16_t controller, uint16_t value) {
        fm_gm_control_change(channel, controller, value);
        look();
    }
    // The value has 14 bits: 0 is fully down, 8192 the centre and 16383 fully up.
    void bend(uint16_t channel, uint16_t value) {
        fm_gm_pitch_bend(channel, value, 0);
        look();
    }

    // Bit 5 of registers B0h-B8h is the voice's key. Rhythm drums sound through BDh instead and do
    // not count here.
    bool keyed(int voice) const { return (reg[0xB0 + voice] & 0x20) != 0; }
    // F-number * rate / 2^(20 - block): F-number 580 in block 4 gives 580 * 49715.9 / 65536, about
    // 440 Hz. The key bit is not looked at, so this also works for a released voice or a rhythm
    // voice.
    double hz(int voice) const {
        unsigned fnumber = (reg[0xB0 + voice] & 3u) << 8 | reg[0xA0 + voice];
        unsigned block = reg[0xB0 + voice] >> 2 & 7u;
        return fnumber * chip_hz / std::pow(2.0, 20 - block);
    }
    // The low six bits of the level register, in steps of 0.75 dB: 0 is loudest and 63 quietest.
    // The upper two bits are key scaling and are masked off.
    int carrier_attenuation(int voice) const { return reg[0x43 + map_modulator[voice]] & 0x3F; }
    int modulator_attenuation(int voice) const { return reg[0x40 + map_modulator[voice]] & 0x3F; }
    bool rhythm_mode() const { return (reg[0xBD] & 0x20) != 0; }
    // the voice keyed at this note's pitch, or -1
    int voice_at(double note) const {
        // Five cents is far less than a semitone, so neighbouring notes cannot be confused. A bent
        // note must be asked for at its bent pitch, and if two voices share a pitch the lower one
        // is returned.
        for (int v = 0; v < 9; ++v)
            if (keyed(v) && std::fabs(cents(hz(v), gm_hz(note))) < 5)
                return v;
        return -1;
    }
    int keyed_count() const {
        int n = 0;
        for (int v = 0; v < 9; ++v)
            n += keyed(v);
        return n;
    }
    // a write turned this voice's key off since the last look
    bool keyed_off_since(int voice) const {
        // Must look through the writes: after a new attack on the same voice reg shows the key on
        // again.
        for (const OplWrite &w : writes)
            if (w.reg == 0xB0 + voice && (w.value & 0x20) == 0)
                return true;
        return false;
    }
};

TEST_F(FmGm, NotesSoundAtGeneralMidiPitch) {
    for (uint16_t note : {21, 33, 57, 60, 69, 81, 96, 108}) {
        on(0, note);
        int v = voice_at(note);
        ASSERT_GE(v, 0) << "note " << note << " not at " << gm_hz(note) << " Hz";
        EXPECT_LT(std::fabs(cents(hz(v), gm_hz(note))), 2.0) << "note " << note;
        // From 512 up, one F-number step is at most about 3.4 cents, so rounding to the nearest
        // stays within the 2 cents allowed above.
        EXPECT_GE((reg[0xB0 + v] & 3u) << 8 | reg[0xA0 + v], 512u) << "F-number below full precision";
        off(0, note);
    }
    on(0, 69);
    EXPECT_NEAR(hz(voice_at(69)), 440, 0.5);
}

TEST_F(FmGm, NineVoicesThenTheRhythmSectionTakesThree) {
    for (uint16_t i = 0; i < 9; ++i)
        on(0, 48 + i);
    EXPECT_EQ(keyed_count(), 9);
    EXPECT_FALSE(rhythm_mode());
    for (int v = 6; v < 9; ++v)
        EXPECT_GE(voice_at(48 + v), 0);

    on(gm_drum_channel, 41); // a tom: a rhythm instrument
    EXPECT_TRUE(rhythm_mode());
    EXPECT_TRUE(reg[0xBD] & opl_rhythm_tom_tom);
    for (int v = 6; v < 9; ++v)
        EXPECT_FALSE(keyed(v)) << "voice " << v << " still keyed beside the rhythm section";
    EXPECT_EQ(keyed_count(), 6);

    int oldest = voice_at(48);
    on(0, 72); // a seventh melodic note: the oldest of 0-5 gives way
    EXPECT_EQ(voice_at(72), oldest);
    EXPECT_LT(oldest, 6);
    EXPECT_EQ(keyed_count(), 6);
    for (int v = 6; v < 9; ++v)
        EXPECT_FALSE(keyed(v));
}

// The rhythm section gives its voices back only once its drums have rung
// out (3 s on the program's clock without a strike).
TEST_F(FmGm, AQuietRhythmSectionGivesItsVoicesBack) {
    on(gm_drum_channel, 36);
    // Fills voices 0-5, so the next note must either steal one of them or get a voice back from
    // the rhythm section.
    for (uint16_t i = 0; i < 6; ++i)
        on(0, 60 + i);
    delay_ms(2000);
    look();
    on(0, 70);
    EXPECT_TRUE(rhythm_mode()) << "a drum may still ring";
    EXPECT_LT(voice_at(70), 6);
    // Brings the time since the kick from 2000 to 3000 ms, the point at which the section may be
    // given up.
    delay_ms(1000);
    look();
    on(0, 71);
    EXPECT_FALSE(rhythm_mode());
    EXPECT_GE(voice_at(71), 6);
    // Six notes still sound on voices 0-5, and note 71 adds one on a voice given back.
    EXPECT_EQ(keyed_count(), 7);
}

TEST_F(FmGm, AReleasedVoiceIsTakenFirstThenTheOldest) {
    for (uint16_t i = 0; i < 9; ++i)
        on(0, 60 + i);
    int released = voice_at(64);
    off(0, 64);
    EXPECT_FALSE(keyed(released));
    on(0, 40);
    EXPECT_EQ(voice_at(40), released);
    int oldest = voice_at(60);
    on(0, 41); // the channel's notes alike: the oldest goes
    EXPECT_EQ(voice_at(41), oldest);
    EXPECT_EQ(voice_at(60), -1);
}

TEST_F(FmGm, AReStruckNoteRetakesItsVoiceAndItsNoteOffLeavesNothingSounding) {
    on(0, 60);
    int v = voice_at(60);
    on(0, 60, 90);
    EXPECT_EQ(voice_at(60), v);
    EXPECT_TRUE(keyed_off_since(v)) << "no new attack";
    EXPECT_EQ(keyed_count(), 1);
    // Two note ons but a single note off: the second strike must not have left another voice
    // keyed.
    off(0, 60);
    EXPECT_EQ(keyed_count(), 0) << "a drone";
    // the same note on another channel is another voice
    on(0, 60);
    on(1, 60);
    EXPECT_EQ(keyed_count(), 2);
    off(1, 60);
    EXPECT_EQ(keyed_count(), 1);
}

TEST_F(FmGm, NoteOffReleasesItsOwnVoice) {
    on(0, 60);
    on(0, 64);
    on(1, 67);
    int v64 = voice_at(64);
    // Note 67 sounds on channel 1 only, so a note off on channel 0 must not reach it.
    off(0, 67); // another channel's note: nothing
    EXPECT_EQ(keyed_count(), 3);
    off(0, 64);
    EXPECT_FALSE(keyed(v64));
    EXPECT_GE(voice_at(60), 0);
    EXPECT_GE(voice_at(67), 0);
}

// Velocity, volume and expression each on 40 log10(v / 127), added on the
// carrier; under connection 1 (program 78) on the modulator too.
TEST_F(FmGm, LoudnessFollowsTheCurveOfVelocityVolumeAndExpression) {
    for (uint8_t program : {0, 78}) {
        SCOPED_TRACE(program);
        const FmPatch &p = gm_default_bank().melodic[program].voices[0].patch;
        bool additive = p.feedback_connection & 1;
        int carrier = p.carrier_level & 0x3F, modulator = p.modulator_level & 0x3F;
        output.channel_program[2] = program;
        on(2, 60, 127);
        int v = voice_at(60);
        for (int volume : {127, 100, 80, 64, 40, 20, 1}) {
            cc(2, 7, volume);
            EXPECT_EQ(carrier_attenuation(v), std::min(63, carrier + curve_steps(volume))) << volume;
            EXPECT_EQ(modulator_attenuation(v),
                      additive ? std::min(63, modulator + curve_steps(volume)) : modulator)
                << volume;
        }
        cc(2, 7, 0);
        EXPECT_EQ(carrier_attenuation(v), 63);
        cc(2, 7, 127);
        cc(2, 11, 64);
        EXPECT_EQ(carrier_attenuation(v), carrier + curve_steps(64));
        cc(2, 11, 127);
        on(2, 62, 64);
        EXPECT_EQ(carrier_attenuation(voice_at(62)), carrier + curve_steps(64));
        cc(2, 7, 100);
        cc(2, 11, 100);
        on(2, 64, 100); // the three in decibels, rounded once
        EXPECT_NEAR(carrier_attenuation(voice_at(64)), carrier + 3 * -40 * std::log10(100 / 127.0) / 0.75, 0.5);
        EXPECT_EQ(reg[0x43 + map_modulator[v]] & 0xC0, p.carrier_level & 0xC0) << "key scaling kept";
        cc(2, 120, 0);
        cc(2, 121, 0);
        cc(2, 7, 127);
    }
}

TEST_F(FmGm, TheSustainPedalHoldsReleasedNotesUntilItLifts) {
    cc(0, 64, 127);
    on(0, 60);
    on(1, 64);
    int v = voice_at(60);
    off(0, 60);
    EXPECT_TRUE(keyed(v)) << "released under the pedal";
    off(1, 64); // another channel's pedal is up
    EXPECT_EQ(voice_at(64), -1);
    on(0, 62);
    // 64 and above is pedal down, so 63 is the highest value that lifts it. Note 60 ends here, as
    // its key is already up.
    cc(0, 64, 63); // below 64: up
    EXPECT_FALSE(keyed(v));
    EXPECT_GE(voice_at(62), 0) << "a note still held by its key stays";
    off(0, 62);
    EXPECT_EQ(keyed_count(), 0);
}

TEST_F(FmGm, BendFollowsTheRangeOfRpn0) {
    struct Case {
        bool set_range;
        uint8_t semitones, cents_value;
        uint16_t bend;
        double shift;
    };
    // The shift is the range times (bend - 8192) / 8192: range 12 with bend 12288 gives 12 * 4096
    // / 8192 = 6 semitones. Fully up falls one part in 8192 short of the range, as 16383 is 8191
    // above the centre.
    const Case cases[] = {
        {false, 0, 0, 16383, 2 * 8191 / 8192.0}, // the default range
        {false, 0, 0, 0, -2},
        {true, 12, 0, 16383, 12 * 8191 / 8192.0},
        {true, 12, 0, 0, -12},
        {true, 12, 0, 8192 + 4096, 6},
        {true, 1, 50, 16383, 1.5 * 8191 / 8192.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bend);
        fm_gm_reset();
        look();
        if (c.set_range) {
            // Controllers 101 and 100 select RPN 0 and must come before data entry: 6 then sets
            // the semitones and 38 the cents.
            cc(0, 101, 0);
            cc(0, 100, 0);
            cc(0, 6, c.semitones);
            cc(0, 38, c.cents_value);
        }
        on(0, 57);
        int v = voice_at(57);
        bend(0, c.bend);
        // The bend retunes the sounding voice, and the key bit shares a register with the block
        // and the upper F-number bits, so it must be kept.
        EXPECT_TRUE(keyed(v));
        EXPECT_LT(std::fabs(cents(hz(v), gm_hz(57 + c.shift))), 2.0) << hz(v);
        bend(0, 8192);
        EXPECT_LT(std::fabs(cents(hz(v), gm_hz(57))), 2.0);
    }
    // the null RPN: data entry no longer moves the range
    cc(0, 101, 127);
    cc(0, 100, 127);
    cc(0, 6, 24);
    on(0, 60);
    bend(0, 0);
    // The last case left a range of 1.5 semitones, so a full bend down lands on 58.5; had the 24
    // been taken, it would land on 36.
    EXPECT_LT(std::fabs(cents(hz(voice_at(60 - 1.5)), gm_hz(60 - 1.5))), 2.0);
}

TEST_F(FmGm, ModulationTurnsOnVibratoOnBothOperators) {
    on(0, 60);
    int v = voice_at(60);
    uint8_t m = 0x20 + map_modulator[v], c = m + 3;
    EXPECT_FALSE(reg[m] & 0x40);
    cc(0, 1, 90);
    EXPECT_TRUE(reg[m] & 0x40);
    EXPECT_TRUE(reg[c] & 0x40);
    EXPECT_TRUE(reg[0xBD] & opl_rhythm_vibrato_depth);
    on(0, 64);
    EXPECT_TRUE(reg[0x20 + map_modulator[voice_at(64)]] & 0x40) << "a new note under the wheel";
    cc(0, 1, 0);
    EXPECT_FALSE(reg[m] & 0x40);
    EXPECT_EQ(reg[c], gm_default_bank().melodic[0].voices[0].patch.carrier_characteristic);
}

TEST_F(FmGm, AllSoundOffCutsTheChannelAtOnceEvenUnderThePedal) {
    cc(0, 64, 127);
    on(0, 60);
    on(0, 64);
    off(0, 64);
    on(1, 67);
    // Note 64 is found although its key is up, because the pedal still holds it; both voices must
    // be looked up before the cut.
    int a = voice_at(60), b = voice_at(64);
    cc(0, 120, 0);
    for (int v : {a, b}) {
        EXPECT_FALSE(keyed(v));
        // The low four bits are the release rate and Fh is the fastest; with the key off alone the
        // note would die away at its patch's own rate.
        EXPECT_EQ(reg[0x83 + map_modulator[v]] & 0x0F, 0x0F) << "release not fast";
    }
    EXPECT_GE(voice_at(67), 0);
}

TEST_F(FmGm, AllNotesOffKeepsWhatThePedalHolds) {
    on(0, 60);
    // With the pedal up this acts as a note off for each sounding note of the channel.
    cc(0, 123, 0);
    EXPECT_EQ(keyed_count(), 0);
    cc(0, 64, 127);
    on(0, 62);
    cc(0, 123, 0);
    EXPECT_GE(voice_at(62), 0) << "the pedal is down";
    // Note 62 was marked released by the second 123, so lifting the pedal ends it with no note off
    // of its own.
    cc(0, 64, 0);
    EXPECT_EQ(keyed_count(), 0);
}

TEST_F(FmGm, ResetAllControllersLeavesVolumeAlone) {
    const int carrier = gm_default_bank().melodic[0].voices[0].patch.carrier_level & 0x3F;
    cc(0, 7, 64);
    cc(0, 11, 32);
    cc(0, 1, 127);
    cc(0, 64, 127);
    cc(0, 101, 0);
    cc(0, 100, 0);
    on(0, 60);
    bend(0, 16383);
    on(0, 48);
    off(0, 48);
    int held = voice_at(48 + 2 * 8191 / 8192.0);
    ASSERT_GE(held, 0);
    cc(0, 121, 0);
    int v = voice_at(60);
    ASSERT_GE(v, 0) << "bend not back to the centre";
    EXPECT_EQ(carrier_attenuation(v), carrier + curve_steps(64)) << "expression back to 127, volume kept";
    EXPECT_FALSE(reg[0x20 + map_modulator[v]] & 0x40) << "modulation 0";
    EXPECT_FALSE(keyed(held)) << "sustain off";
    cc(0, 6, 12); // RPN null: no range change
    bend(0, 16383);
    EXPECT_LT(std::fabs(cents(hz(v), gm_hz(60 + 2 * 8191 / 8192.0))), 2.0);
}

// A drum keeps its key on at the chip as it rings, so it is no voice keyed
// off: a drum needing a voice takes the ringing drum's, and the held notes
// keep theirs.
TEST_F(FmGm, ADrumOnAMelodicVoiceTakesTheRingingDrumsVoice) {
    for (uint16_t i = 0; i < 8; ++i)
        on(0, 36 + i);
    on(gm_drum_channel, 56); // the cowbell, on a melodic voice at note 61's pitch
    int cowbell = voice_at(61);
    ASSERT_GE(cowbell, 0);
    off(gm_drum_channel, 56);
    EXPECT_TRUE(keyed(cowbell)) << "a drum rings out as struck";
    on(gm_drum_channel, 60); // the high bongo
    EXPECT_EQ(voice_at(61), -1);
    EXPECT_TRUE(keyed(cowbell)) << "the bongo on the cowbell's voice";
    for (uint16_t i = 0; i < 8; ++i)
        EXPECT_GE(voice_at(36 + i), 0) << "held note " << 36 + i;
}

// Which rhythm instrument of the chip (0: a melodic voice) each General
// MIDI drum strikes, by its name.
TEST_F(FmGm, EachDrumNotePlaysItsOwnInstrument) {
    const struct {
        uint16_t note;
        uint8_t bit;
    } drums[] = {
        {35, opl_rhythm_bass_drum}, {36, opl_rhythm_bass_drum}, {38, 0},
        {40, 0},                    {42, 0},                    {44, 0},
        {46, 0},                    {41, opl_rhythm_tom_tom},   {50, opl_rhythm_tom_tom},
        {49, opl_rhythm_top_cymbal}, {51, opl_rhythm_top_cymbal}, {57, opl_rhythm_top_cymbal},
        {56, 0},                    {60, 0},                    {76, 0},
        {81, 0},
    };
    for (uint8_t program : {0, 25, 127}) { // every program of channel 10 plays drums
        output.channel_program[gm_drum_channel] = program;
        for (const auto &d : drums) {
            SCOPED_TRACE(d.note);
            fm_gm_reset();
            look();
            on(gm_drum_channel, d.note, 100);
            if (d.bit != 0) {
                EXPECT_EQ(reg[0xBD] & 0x1F, d.bit);
                EXPECT_EQ(keyed_count(), 0);
            } else {
                EXPECT_EQ(keyed_count(), 1) << "a melodic voice";
                EXPECT_EQ(reg[0xBD] & 0x1F, 0);
                int v = 0;
                while (!keyed(v))
                    ++v;
                double first = hz(v);
                on(gm_drum_channel, d.note, 60);
                EXPECT_DOUBLE_EQ(hz(v), first) << "a drum at its fixed pitch";
            }
        }
    }
    for (uint16_t note : {0, 34, 82, 127}) { // outside 35-81: silent
        on(gm_drum_channel, note);
        EXPECT_TRUE(writes.empty()) << note;
    }
}

TEST_F(FmGm, TomsRiseAndTheKickIsLow) {
    double last = 0;
    for (uint16_t tom : {41, 43, 45, 47, 48, 50}) {
        on(gm_drum_channel, tom);
        // The voice's key bit stays off for a rhythm drum, but its frequency registers still set
        // the pitch, and hz() reads those.
        EXPECT_GT(hz(8), last) << tom; // voice 8 sets the tom-tom's pitch
        last = hz(8);
    }
    on(gm_drum_channel, 36);
    EXPECT_LT(hz(6), 80);
}

TEST_F(FmGm, ARhythmStrikeRetriggersAndLoudnessFollowsVelocity) {
    cc(gm_drum_channel, 7, 127); // from General MIDI's 100
    on(gm_drum_channel, 41, 127);
    int loud = reg[0x52] & 0x3F; // the tom-tom's operator
    on(gm_drum_channel, 41, 64);
    int seen_off = 0;
    for (const OplWrite &w : writes)
        if (w.reg == 0xBD && !(w.value & opl_rhythm_tom_tom))
            ++seen_off;
    EXPECT_GE(seen_off, 1) << "no new attack";
    EXPECT_TRUE(reg[0xBD] & opl_rhythm_tom_tom);
    EXPECT_EQ((reg[0x52] & 0x3F) - loud, curve_steps(64));
    cc(gm_drum_channel, 7, 64);
    on(gm_drum_channel, 41, 127);
    EXPECT_EQ((reg[0x52] & 0x3F) - loud, curve_steps(64));
}

// The default bank plays its hats on melodic voices; a bank that puts them
// on the rhythm section's hi-hat (the driver as written's entries) is cut
// there.
TEST_F(FmGm, AClosedHiHatCutsTheOpenOne) {
    GmBank bank = gm_default_bank();
    for (uint16_t note : {42, 46}) {
        const FmPercussionPatch &entry = fm_percussion_bank[note - 35];
        GmInstrument &hat = bank.percussion[note - 35];
        hat.voices[0].patch = entry.patch;
        hat.fixed_note = entry.extra[1];
        hat.drum_place = entry.extra[0];
        hat.drum_group = entry.extra[2];
    }
    gm_bank_state.bank = &bank;
    on(gm_drum_channel, 46);
    uint8_t open_release = reg[0x91] & 0x0F; // the hi-hat is voice 7's modulator
    on(gm_drum_channel, 42);
    bool cut = false;
    for (const OplWrite &w : writes)
        cut = cut || (w.reg == 0xBD && !(w.value & opl_rhythm_hi_hat));
    EXPECT_TRUE(cut);
    EXPECT_TRUE(reg[0xBD] & opl_rhythm_hi_hat);
    EXPECT_GT(reg[0x91] & 0x0F, open_release) << "the closed hat decays faster";
    gm_bank_state.bank = nullptr;
}

TEST_F(FmGm, ExclusiveGroupsOnMelodicVoicesCutEachOther) {
    for (auto [first, second] : {std::pair{71, 72}, {73, 74}, {78, 79}, {80, 81}}) {
        SCOPED_TRACE(first);
        fm_gm_reset();
        look();
        on(gm_drum_channel, first);
        int v = 0;
        while (!keyed(v))
            ++v;
        // Puts a newer melodic note on another voice, so the cut must pick out the drum of the
        // same group and leave this note sounding.
        on(0, 60); // between them, a melodic note
        on(gm_drum_channel, second);
        // Two voices: the melodic note and the second drum. A third would mean the first drum was
        // not cut.
        EXPECT_EQ(keyed_count(), 2) << "the first of the group still rings";
        EXPECT_TRUE(keyed_off_since(v));
        on(gm_drum_channel, 56); // a cowbell is in no group: both ring
        EXPECT_EQ(keyed_count(), 3);
    }
}

} // namespace
