// --capture: wait commands, and a captured FM song read back by a reader
// of our own, replayed into the same chip core at its waits, against the
// render of the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frontends/taps/vgm_capture.h"
#include "synth/sound_stream.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"
#include "support/vgm_reader.h"
#include "support/wav_reader.h"

namespace {

// Checks the VGM capture from its single commands up to a whole file. vgm_wait_command and
// vgm_gd3_tag are called directly; the other tests run the built program. In the main one a single
// run writes both a WAV and a capture, read_body turns the capture into register writes stamped in
// samples, and replay feeds these to a fresh OplSynth whose output must equal the WAV sample for
// sample. The last test expects refused runs to leave no capture file.
TEST(VgmCapture, WaitCommands) {
    struct Case {
        uint64_t samples;
        Bytes commands;
    };
    // Waits of 1 to 16 samples take one byte, 70h to 7Fh; 735 and 882, a 60th and a 50th of a
    // second at 44100 Hz, have their own; others take 61h and a 16-bit count, low byte first.
    // 65536 + 882 is split into 65535 and 883, and 883 is 0373h, hence 61 73 03.
    const Case cases[] = {
        {1, {0x70}},
        {16, {0x7F}},
        {17, {0x61, 0x11, 0x00}},
        {735, {0x62}},
        {882, {0x63}},
        {883, {0x61, 0x73, 0x03}},
        {65535, {0x61, 0xFF, 0xFF}},
        {65536 + 882, {0x61, 0xFF, 0xFF, 0x61, 0x73, 0x03}},
        {2 * 65535 + 5, {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x74}},
    };
    for (const Case& c : cases) {
        Bytes commands;
        uint64_t left = c.samples;
        while (left > 0) {
            uint8_t command[3];
            // The call itself has to lower left by what the command covers, since nothing else
            // here does and the loop ends at 0.
            std::size_t length = vgm_wait_command(left, command);
            commands.insert(commands.end(), command, command + length);
        }
        EXPECT_EQ(commands, c.commands) << c.samples;
    }
}

// The 11 UTF-16LE strings of the GD3 tag, as UTF-16 units.
std::vector<std::u16string> read_gd3(const std::string& file, std::size_t at) {
    std::vector<std::u16string> strings(1);
    std::size_t end = at + 12 + vgm_u32_at(file, at + 8);
    for (std::size_t i = at + 12; i + 1 < end && i + 1 < file.size(); i += 2) {
        auto unit = static_cast<char16_t>(static_cast<uint8_t>(file[i]) | static_cast<uint8_t>(file[i + 1]) << 8);
        if (unit == 0)
            strings.emplace_back();
        else
            strings.back() += unit;
    }
    strings.pop_back(); // after the last ending 0 word
    return strings;
}

// Two tracks; the first track name and copyright met in playback order win:
// the name of track 1 (tick 0), the copyright of track 2 (tick 30, before 47).
std::string fm_song() {
    Smf smf(96);
    smf.track({delta(0), meta(0x03, {'S', 'p', 0xC3, 0xA5, 'r', ' ', 0xE2, 0x98, 0xBA}), // "Spår ☺" in UTF-8
               delta(0), program_change(0, 19),                         // church organ
               delta(0), note_on(0, 60, 100), delta(7), note_on(0, 64, 90),
               delta(40), note_off(0, 60, 0), delta(0), meta_text(0x02, "(c) first"),
               delta(30), note_off(0, 64, 0), delta(0), end_of_track()});
    smf.track({delta(10), meta_text(0x03, "Second"), delta(20), meta_text(0x02, "(c) second"),
               delta(5), note_on(1, 72, 120), delta(33), note_off(1, 72, 0), delta(0), end_of_track()});
    return write_temp_file("fm.mid", smf.bytes());
}

TEST(VgmCapture, ReplayedCaptureIsTheRender) {
    std::string wav = write_temp_file("fm.wav", {}), vgm = write_temp_file("fm.vgm", {});
    BinaryRun run = run_binary("-d fm --screen none --render " + wav + " --capture " + vgm + " " + fm_song());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string file = read_whole_file(vgm);
    ASSERT_GE(file.size(), vgm_header_bytes);
    EXPECT_EQ(file.substr(0, 4), "Vgm ");
    EXPECT_EQ(vgm_u32_at(file, 0x04), file.size() - 4);
    EXPECT_EQ(vgm_u32_at(file, 0x08), 0x151u);
    EXPECT_EQ(vgm_u32_at(file, 0x34), 0x4Cu);
    EXPECT_EQ(vgm_u32_at(file, 0x50), 3579545u);
    for (std::size_t field : {0x0Cu, 0x10u, 0x1Cu, 0x20u, 0x24u, 0x2Cu, 0x30u, 0x38u, 0x40u, 0x4Cu, 0x54u, 0x7Cu})
        EXPECT_EQ(vgm_u32_at(file, field), 0u) << field;

    VgmFile body = read_vgm(file);
    EXPECT_EQ(body.unknown, "");
    EXPECT_TRUE(body.ended);
    std::vector<int16_t> rendered = read_wav(wav);
    ASSERT_GT(rendered.size(), 44100u);
    EXPECT_EQ(vgm_u32_at(file, 0x18), rendered.size());
    EXPECT_EQ(body.samples, rendered.size());
    EXPECT_GT(body.writes.size(), 200u); // detection, reset, programs, notes, silence
    std::vector<int16_t> replayed = vgm_replay(body.writes, rendered.size(), 1.0f);
    EXPECT_GT(*std::max_element(replayed.begin(), replayed.end()), 2000); // it sounds
    EXPECT_TRUE(replayed == rendered);

    std::size_t gd3_at = 0x14 + vgm_u32_at(file, 0x14);
    ASSERT_LT(gd3_at + 12, file.size());
    EXPECT_EQ(file.substr(gd3_at, 4), "Gd3 ");
    EXPECT_EQ(vgm_u32_at(file, gd3_at + 4), 0x100u);
    EXPECT_EQ(gd3_at + 12 + vgm_u32_at(file, gd3_at + 8), file.size());
    std::vector<std::u16string> strings = read_gd3(file, gd3_at);
    std::vector<std::u16string> expected(11);
    expected[0] = u"Sp\u00E5r \u263A";
    expected[10] = u"(c) second";
    EXPECT_TRUE(strings == expected);
}

// A General MIDI song on the OPL3: twelve notes at once, so that voices of
// the second set sound; on two OPL3s thirty, so that the second chip's do.
// The capture is a YMF262's (its clock at 5Ch, none at 50h; 5Eh and 5Fh
// writes), for two a dual one's (AEh and AFh), and replays to the render.
TEST(VgmCapture, AnOpl3CaptureIsAYmf262sAndReplaysToTheRender) {
    struct Case {
        const char* options;
        uint8_t notes;
        bool dual;
    };
    for (const Case& c : {Case{"", 12, false}, Case{"--chips 2", 30, true}}) {
        Smf smf(96);
        Bytes body_bytes;
        auto add = [&body_bytes](const Bytes& event) { body_bytes.insert(body_bytes.end(), event.begin(), event.end()); };
        for (uint8_t i = 0; i < c.notes; ++i) {
            add(delta(i == 0 ? 0 : 2));
            add(note_on(static_cast<uint8_t>(i % 4), static_cast<uint8_t>(36 + 2 * i), 100));
        }
        add(delta(96));
        for (uint8_t i = 0; i < c.notes; ++i) {
            add(delta(0));
            add(note_off(static_cast<uint8_t>(i % 4), static_cast<uint8_t>(36 + 2 * i), 0));
        }
        add(delta(0));
        add(end_of_track());
        smf.track_body(body_bytes);
        std::string song = write_temp_file("opl3_chord.mid", smf.bytes());
        std::string wav = write_temp_file("opl3.wav", {}), vgm = write_temp_file("opl3.vgm", {});
        BinaryRun run = run_binary(std::string("--gm -d fm --screen none ") + c.options + " --render " + wav +
                                   " --capture " + vgm + " " + song);
        ASSERT_EQ(run.exit_code, 0) << c.options << run.err;
        std::string file = read_whole_file(vgm);
        ASSERT_GE(file.size(), vgm_header_bytes);
        EXPECT_EQ(vgm_u32_at(file, 0x08), 0x151u);
        VgmFile body = read_vgm(file);
        EXPECT_EQ(body.ymf262_hz, 14318180u);
        EXPECT_EQ(body.dual_ymf262, c.dual) << c.options;
        EXPECT_EQ(body.ym3812_hz, 0u);
        EXPECT_EQ(body.unknown, "");
        const uint8_t codes[4] = {0x5E, 0x5F, 0xAE, 0xAF};
        for (const VgmWrite& write : body.writes)
            ASSERT_EQ(static_cast<uint8_t>(file[write.at_byte]), codes[write.reg >> 8]) << write.at_byte;
        bool second_set_keyed = false, second_chip_keyed = false;
        for (const VgmWrite& write : vgm_key_ons(body.writes)) {
            second_set_keyed |= (write.reg & 0x100) != 0;
            second_chip_keyed |= write.reg > 0x1FF;
        }
        EXPECT_TRUE(second_set_keyed) << "the chord reaches voices 9-17";
        EXPECT_EQ(second_chip_keyed, c.dual) << "the chord reaches voices 18-35 on two chips";
        for (uint16_t mode : {0x105, 0x305})
            EXPECT_EQ(std::any_of(body.writes.begin(), body.writes.end(),
                                  [mode](const VgmWrite& w) { return w.reg == mode && w.value == 0x01; }),
                      mode == 0x105 || c.dual)
                << "OPL3 mode of chip " << (mode >> 9) + 1;
        WavSamples sound = read_wav_file(wav);
        std::vector<int16_t>& rendered = sound.samples;
        ASSERT_EQ(sound.channels, 2) << "an OPL3's render is stereo";
        ASSERT_GT(rendered.size(), 44100u);
        EXPECT_EQ(2 * body.samples, rendered.size());
        std::vector<int16_t> replayed = vgm_replay(body.writes, body.samples, gm_fm_level, 2);
        EXPECT_GT(*std::max_element(replayed.begin(), replayed.end()), 2000);
        EXPECT_TRUE(replayed == rendered) << c.options;
    }
}

// Two OPL3s are a dual YMF262: bit 30 of its clock, the second chip's writes
// AEh/AFh; the reader takes them back as registers 200h-3FFh. One OPL3 has
// no such bit.
TEST(VgmCapture, TwoChipsAreADualYmf262) {
    for (bool dual : {false, true}) {
        std::vector<uint16_t> regs = {0x020, 0x120};
        if (dual)
            regs.insert(regs.end(), {0x2B4, 0x3C8, 0x020});
        VgmStream stream;
        vgm_stream_start(stream, true, dual);
        for (std::size_t i = 0; i < regs.size(); ++i)
            vgm_stream_write(stream, regs[i], static_cast<uint8_t>(i + 1), 10 * i);
        uint8_t header[vgm_header_bytes];
        vgm_stream_finish(stream, 44100, header);
        std::string file(stream.pending.begin(), stream.pending.end());
        std::copy(std::begin(header), std::end(header), file.begin());
        VgmFile vgm = read_vgm(file);
        EXPECT_EQ(vgm.unknown, "");
        EXPECT_EQ(vgm.dual_ymf262, dual);
        EXPECT_EQ(vgm.ymf262_hz, 14318180u) << "the clock without the bit";
        EXPECT_EQ(vgm_u32_at(file, 0x5C), dual ? 0x40DA7A64u : 14318180u);
        ASSERT_EQ(vgm.writes.size(), regs.size()) << dual;
        const uint8_t codes[4] = {0x5E, 0x5F, 0xAE, 0xAF};
        for (std::size_t i = 0; i < regs.size(); ++i) {
            EXPECT_EQ(vgm.writes[i].reg, regs[i]);
            EXPECT_EQ(vgm.writes[i].value, i + 1);
            EXPECT_EQ(static_cast<uint8_t>(file[vgm.writes[i].at_byte]), codes[regs[i] >> 8]) << regs[i];
        }
    }
}

// The tag is read by other players as Unicode: the song's bytes as UTF-8
// where they are that, else as Latin-1; a 00h byte shows as a blank.
TEST(VgmCapture, TagTextsAreUtf8WhereValidElseLatin1) {
    struct Case {
        const char *name;
        std::string bytes;
        std::u16string text;
    };
    // Bytes that are not valid UTF-8 as a whole are taken one by one, so 82h becomes U+0082 and no
    // code page is guessed. The four-byte case needs two UTF-16 units. The last case gives its
    // length, as the literal would otherwise end at the 00h.
    const std::vector<Case> cases = {
        {"UTF-8", "Sp\xC3\xA5r 1", u"Sp\u00E5r 1"},
        {"four-byte UTF-8", "\xF0\x9F\x8E\xB9 la", u"\U0001F3B9 la"},
        {"Latin-1", "Sp\xE5r 1", u"Sp\u00E5r 1"},
        {"code page 437 bytes read as Latin-1", "Caf\x82", u"Caf\u0082"},
        {"an overlong form is not UTF-8", "\xC0\xAF", u"\u00C0\u00AF"},
        {"a surrogate is not UTF-8", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
        {"a cut sequence is not UTF-8", "ab\xE2\x98", u"ab\u00E2\u0098"},
        {"00h", std::string("a\0b", 3), u"a b"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> tag = vgm_gd3_tag(c.bytes, "");
        std::u16string first;
        // The first text begins after the 12-byte head and ends at the first 0 word.
        for (std::size_t at = 12; at + 1 < tag.size(); at += 2) {
            char16_t unit = static_cast<char16_t>(tag[at] | tag[at + 1] << 8);
            if (unit == 0)
                break;
            first.push_back(unit);
        }
        EXPECT_TRUE(first == c.text) << c.name;
    }
}

// The speaker cannot be captured; auto without a chip ends before playing.
TEST(VgmCapture, RefusedWithoutAnFmChip) {
    struct Case {
        std::string options;
        int exit_code;
        std::string in_error;
    };
    // Exit code 2 goes with options that do not fit together, 1 with a valid choice that finds no
    // FM chip.
    const Case cases[] = {
        {"", 2, "--port-log"},
        {"-d speaker", 2, "no PC speaker chip"},
        {"-d auto --opl-core none", 1, "no FM chip was found"},
        {"-d fm --opl-core none", 1, "no FM synthesizer detected"},
    };
    std::string song = fm_song();
    for (const Case& c : cases) {
        std::string vgm = write_temp_file("refused.vgm", {});
        // Removed so that the check after the run can tell whether the program created it.
        std::filesystem::remove(vgm);
        BinaryRun run = run_binary(c.options + " --screen none --no-audio --capture " + vgm + " " + song);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.options;
        EXPECT_NE(run.err.find(c.in_error), std::string::npos) << c.options << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(vgm)) << c.options;
    }
}

} // namespace
