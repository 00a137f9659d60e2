// WOPL banks written here from the format's public layout and read back:
// 2-op, pseudo-4-op and 4-op instruments, note and velocity offsets, drum
// key numbers, blank instruments and a bank without drums (the default
// bank's, with one notice), damaged headers and every cut refused; a 4-op
// instrument played by the player on an OPL3's pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bank_file.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

// offset1 and offset2 move the first and second voice, and detune only the second. In flags, bit 0
// asks for four operators, bit 1 makes them two separate voices and bit 2 marks a blank.
struct WoplInstrument {
    int16_t offset1 = 0, offset2 = 0;
    int8_t velocity = 0, detune = 0;
    uint8_t key = 0, flags = 0, fb1 = 0, fb2 = 0;
    uint8_t ops[4][5] = {}; // carrier 1, modulator 1, carrier 2, modulator 2: 20h 40h 60h 80h E0h
};

// High byte first: -12 is stored as FFh F4h.
void put_be16(Bytes &b, int value) {
    b.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
    b.push_back(static_cast<uint8_t>(value & 0xFF));
}

// An instrument takes 32 + 10 + 20 = 62 bytes, or 66 from version 3 on, so a reader with the wrong
// version would drift further with each instrument.
void put_instrument(Bytes &b, const WoplInstrument &in, int version) {
    b.resize(b.size() + 32, 0); // the name
    put_be16(b, in.offset1);
    put_be16(b, in.offset2);
    b.push_back(static_cast<uint8_t>(in.velocity));
    b.push_back(static_cast<uint8_t>(in.detune));
    b.push_back(in.key);
    b.push_back(in.flags);
    b.push_back(in.fb1);
    b.push_back(in.fb2);
    for (const auto &op : in.ops)
        b.insert(b.end(), op, op + 5);
    if (version >= 3)
        b.resize(b.size() + 4, 0); // the two delays
}

// A bank of `melodic` and `percussion` banks; `set(bank_index, i)` gives each instrument.
template <typename Set>
Bytes wopl(int version, int melodic, int percussion, Set set) {
    // The eleventh byte stays zero and ends the magic.
    Bytes b(11, 0);
    std::memcpy(b.data(), "WOPL3-BANK", 10);
    // The version is low byte first, unlike the bank counts after it. The header ends up 19 bytes
    // long: version at 11, counts at 13 and 15, global flags at 17.
    b.push_back(static_cast<uint8_t>(version));
    b.push_back(0);
    put_be16(b, melodic);
    put_be16(b, percussion);
    b.push_back(0x02); // deep vibrato, shallow tremolo
    b.push_back(0); // volume model
    // From version 2 on, each bank has a 34-byte entry ahead of all the instruments.
    if (version >= 2)
        for (int i = 0; i < melodic + percussion; ++i)
            b.resize(b.size() + 34, 0);
    // Melodic banks come first and the index runs on into the percussion ones: with one melodic
    // bank, set gets 1 for the first percussion bank.
    for (int bank = 0; bank < melodic + percussion; ++bank)
        for (int i = 0; i < 128; ++i)
            put_instrument(b, set(bank, i), version);
    return b;
}

// Gives the operator bytes values that tell operator, register and bank apart: program 5's carrier
// 1 starts at 5 and its modulator 1 at 21. The largest, 127 + 48 + 16 + 64 = 255, just fits a
// byte.
WoplInstrument numbered(int bank, int i) {
    WoplInstrument in;
    for (int op = 0; op < 4; ++op)
        for (int r = 0; r < 5; ++r)
            in.ops[op][r] = static_cast<uint8_t>(i + 16 * op + 4 * r + 64 * bank);
    in.fb1 = static_cast<uint8_t>(i & 0x0F);
    in.fb2 = 0x01;
    return in;
}

} // namespace

TEST(BankWopl, InstrumentsReadBackAsTheLayoutHoldsThem) {
    Bytes file = wopl(3, 1, 1, [](int bank, int i) {
        WoplInstrument in = numbered(bank, i);
        if (bank == 0 && i == 1) {
            in.offset1 = -12;
            in.offset2 = 7;
            in.velocity = -20;
            in.flags = 0x03; // pseudo-4-op, with the 4-op flag as editors write it: two voices
            in.detune = -32;
        }
        // Percussion instruments are placed by note number, so this is drum 38.
        if (bank == 1 && i == 38)
            in.key = 60;
        return in;
    });
    GmBank bank;
    std::string why, notice;
    ASSERT_TRUE(bank_file_read(file.data(), file.size(), bank, why, notice)) << why;
    EXPECT_EQ(notice, "");
    const GmInstrument &p = bank.melodic[5];
    // The file puts the carrier first and FmPatch the modulator, so each pair starts with the
    // value 16 higher.
    const FmPatch want = {5 + 16, 5, 5 + 16 + 4, 5 + 4, 5 + 16 + 8, 5 + 8, 5 + 16 + 12, 5 + 12, 5 + 16 + 16, 5 + 16, 5};
    EXPECT_EQ(std::memcmp(&p.voices[0].patch, &want, sizeof want), 0);
    EXPECT_TRUE(p.writes_waveforms);
    EXPECT_EQ(p.voice_count, 1);
    const GmInstrument &two = bank.melodic[1];
    EXPECT_EQ(two.voice_count, 2);
    EXPECT_FALSE(two.four_operator) << "pseudo-4-op: two voices of their own";
    EXPECT_EQ(two.second_voice_cents, -50) << "-32/64 semitone";
    EXPECT_EQ(two.voices[0].note_offset, -12);
    EXPECT_EQ(two.voices[1].note_offset, 7);
    EXPECT_EQ(two.velocity_offset, -20);
    // The second voice takes operators 2 and 3 of the file: the carrier at 16 * 2 and the
    // modulator at 16 * 3.
    EXPECT_EQ(two.voices[1].patch.carrier_characteristic, 1 + 32);
    EXPECT_EQ(two.voices[1].patch.modulator_characteristic, 1 + 48);
    EXPECT_EQ(two.voices[1].patch.feedback_connection, 1);
    const GmInstrument &snare = bank.percussion[38 - 35];
    EXPECT_TRUE(snare.fixed_pitch);
    EXPECT_EQ(snare.fixed_note, 60);
    EXPECT_EQ(snare.drum_place, 0) << "a bank file's drum plays on a melodic voice";
    // Percussion is bank index 1 here, which adds 64 to the drum's 38.
    EXPECT_EQ(snare.voices[0].patch.carrier_characteristic, 64 + 38);
    const GmInstrument &kick = bank.percussion[36 - 35];
    EXPECT_EQ(kick.fixed_note, 36) << "a drum without a key number plays at its own note";
    // The drum's group is expected to match the default bank's for the same note.
    EXPECT_EQ(bank.percussion[42 - 35].drum_group, gm_default_bank().percussion[42 - 35].drum_group);
    // The header's flag 02h, deep vibrato, becomes bit 40h.
    EXPECT_EQ(bank.depths, 0x40);
    // The remaining flag values, since 2 was checked just above. The two bits trade order: file
    // bit 0 becomes 80h and bit 1 becomes 40h, so 3 gives C0h.
    for (uint8_t flags : {0, 1, 3}) {
        file[17] = flags; // the global flags: deep tremolo 1, deep vibrato 2
        ASSERT_TRUE(bank_file_read(file.data(), file.size(), bank, why, notice)) << why;
        EXPECT_EQ(bank.depths, (flags & 1 ? 0x80 : 0) | (flags & 2 ? 0x40 : 0)) << int(flags);
    }
}

TEST(BankWopl, WhatTheBankLacksIsTheDefaultsWithOneNotice) {
    struct Case {
        const char *what;
        Bytes file;
        std::string notice;
    };
    // Programs 3 and 9 are blank, while 20 is a 4-op instrument and must not be counted as
    // lacking.
    auto blank_three = [](int, int i) {
        WoplInstrument in = numbered(0, i);
        in.flags = (i == 3 || i == 9) ? 0x04 : (i == 20 ? 0x01 : 0);
        return in;
    };
    // The rows go through versions 1, 2 and 3, and so through each layout of bank entries and
    // instrument sizes. In the last row the percussion bank has index 0, as no melodic bank comes
    // before it.
    const Case cases[] = {
        {"no drums, version 1", wopl(1, 1, 0, numbered), "it lacks 47 drums: the default bank's play for them"},
        {"blank programs and a 4-op one", wopl(2, 1, 0, blank_three),
         "it lacks 2 programs and 47 drums: the default bank's play for them"},
        {"no melodic bank", wopl(3, 0, 1, numbered), "it lacks 128 programs: the default bank's play for them"},
    };
    const GmBank &defaults = gm_default_bank();
    for (const Case &c : cases) {
        GmBank bank;
        std::string why, notice;
        ASSERT_TRUE(bank_file_read(c.file.data(), c.file.size(), bank, why, notice)) << c.what << ": " << why;
        EXPECT_EQ(notice, c.notice) << c.what;
        const GmInstrument &drum = bank.percussion[0];
        // Only the banks without drums are held against the default's first drum; the last case
        // brings its own.
        if (c.notice.find("drums") != std::string::npos) {
            EXPECT_EQ(std::memcmp(&drum, &defaults.percussion[0], sizeof drum), 0) << c.what;
        }
    }
    GmBank bank;
    std::string why, notice;
    Bytes blanks = wopl(2, 1, 0, blank_three);
    ASSERT_TRUE(bank_file_read(blanks.data(), blanks.size(), bank, why, notice));
    EXPECT_EQ(std::memcmp(&bank.melodic[3], &defaults.melodic[3], sizeof(GmInstrument)), 0);
    EXPECT_TRUE(bank.melodic[3].writes_waveforms) << "the default's instrument writes its own waveforms";
    EXPECT_TRUE(bank.melodic[4].writes_waveforms);
    // Bit 0 alone is a true 4-op instrument; with bit 1 as well, as in the test above, it is two
    // voices.
    EXPECT_EQ(bank.melodic[20].voice_count, 2) << "a 4-op instrument keeps its second pair";
    EXPECT_TRUE(bank.melodic[20].four_operator);
    EXPECT_EQ(bank.melodic[20].voices[1].patch.carrier_characteristic, 20 + 32);
    EXPECT_EQ(bank.melodic[20].voices[1].patch.feedback_connection, 1);
}

TEST(BankWopl, DamagedBanksAreRefusedWithWhatAndWhere) {
    const Bytes good = wopl(3, 1, 1, numbered);
    struct Damage {
        const char *what;
        size_t at;
        uint8_t value;
        const char *said;
    };
    // A raised bank count moves where the instruments start and has the file end early. Two
    // melodic banks start them at 19 + 3 * 34 = 121, and (16983 - 121) / 66 is 255: melodic bank
    // 1, instrument 127. Three percussion banks start them at 155, which gives 254: percussion
    // bank 0, instrument 126.
    const Damage damages[] = {
        {"magic", 3, 'X', "not a bank file"},
        {"magic's zero", 10, '!', "not a bank file"},
        {"version 0", 11, 0, "version 0 (at byte 11) is not 1 to 3"},
        {"version 4", 11, 4, "version 4 (at byte 11) is not 1 to 3"},
        {"melodic banks", 14, 2, "(2 melodic and 1 percussion banks), in melodic bank 1's instrument 127"},
        {"percussion banks", 16, 3, "(1 melodic and 3 percussion banks), in percussion bank 0's instrument 126"},
    };
    for (const Damage &d : damages) {
        Bytes b = good;
        b[d.at] = d.value;
        GmBank bank;
        std::string why, notice;
        EXPECT_FALSE(bank_file_read(b.data(), b.size(), bank, why, notice)) << d.what;
        EXPECT_NE(why.find(d.said), std::string::npos) << d.what << ": " << why;
    }
    for (size_t cut = 0; cut < good.size(); ++cut) {
        GmBank bank;
        std::string why, notice;
        ASSERT_FALSE(bank_file_read(good.data(), cut, bank, why, notice)) << "cut at " << cut;
        // With the 19 header bytes present the bank counts are known, so the message must give the
        // full size too. Shorter cuts need only be refused.
        if (cut >= 19) {
            ASSERT_NE(why.find("cut short at byte " + std::to_string(cut) + " of " + std::to_string(good.size())),
                      std::string::npos)
                << why;
        }
    }
}

// The player with --bank: a 4-op program joins pair 0 (104h, at 38Ah/38Bh)
// and keys the pair's first voice; no notice of a first pair.
TEST(BankWopl, AFourOpProgramPlaysOnAPairThroughThePlayer) {
    Bytes file = wopl(3, 1, 0, [](int bank, int i) {
        WoplInstrument in = numbered(bank, i);
        if (i == 0)
            in.flags = 0x01;
        return in;
    });
    Smf smf(96);
    // The song has no program change, so the note plays program 0, the one made 4-op above.
    smf.track({delta(0), note_on(0, 60, 100), delta(48), note_off(0, 60, 0), delta(0), end_of_track()});
    std::string bank = write_temp_file("four.wopl", file), song = write_temp_file("four.mid", smf.bytes());
    std::string log = write_temp_file("four.ports", {});
    BinaryRun run = run_binary("--gm -d fm --chip opl3 --bank " + bank + " --screen none --port-log " + log + " " + song);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("pair"), std::string::npos) << run.err;
    std::string ports = read_whole_file(log);
    // the value written after `address` at the data port, from `from` on; npos when none
    auto written = [&ports](const std::string &address, const std::string &data, size_t from, int &value) {
        size_t at = ports.find(" W " + address + "\n", from);
        if (at == std::string::npos)
            return at;
        size_t d = ports.find(" W " + data + " ", at);
        // The value's two hex digits follow the seven characters of the port text, as in " W 38B
        // ". No data write after the address gives -1.
        value = d == std::string::npos ? -1 : std::stoi(ports.substr(d + 7, 2), nullptr, 16);
        // Returning the data write's position lets the next search go on from there.
        return d;
    };
    int value = -1;
    size_t joined = written("38A 04", "38B", 0, value);
    // Register 104h may be written with other values first, so the search goes on until 01h, pair
    // 0's bit alone, or the log's end.
    while (joined != std::string::npos && value != 0x01)
        joined = written("38A 04", "38B", joined, value);
    ASSERT_NE(joined, std::string::npos) << "104h := 01h: pair 0 joined";
    // Searching from the join onward proves the order: voice 0's first B0h write after it must
    // carry the key-on bit.
    ASSERT_NE(written("388 B0", "389", joined, value), std::string::npos);
    EXPECT_EQ(value & 0x20, 0x20) << "voice 0 keyed after the join";
    // on an OPL2 the pair's first two operators play alone, said once
    run = run_binary("--gm -d fm --chip opl2 --bank " + bank + " --screen none -o /dev/null --format wav " + song);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("velkaro: on an OPL2 the bank's 4-op instruments play their first two operators alone "
                       "(--chip opl3 plays them whole)\n"), std::string::npos) << run.err;
}
