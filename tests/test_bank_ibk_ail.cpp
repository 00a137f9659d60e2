// IBK banks and AIL global timbre libraries written here from their public
// layouts and read back: registers, transposes, drum notes, 4-op timbres,
// what a bank lacks taken from the default bank with one notice; damaged
// files and every cut refused with a line saying what and where.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bank_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size is passed apart from the bytes so that a test can offer a cut file without copying it.
bool read(const Bytes &file, size_t size, GmBank &bank, std::string &why, std::string &notice) {
    return bank_file_read(file.data(), size, bank, why, notice);
}

// Builds 4 + 128 * 16 + 128 * 9 = 3204 bytes. Each register byte depends on both program and
// register, so a swapped or shifted field shows: program 7's fourth byte is 7 + 3 * 16 = 55.
Bytes ibk_file() {
    Bytes b = {'I', 'B', 'K', 0x1A};
    for (int i = 0; i < 128; ++i) {
        for (int r = 0; r < 11; ++r)
            b.push_back(static_cast<uint8_t>(i + r * 16));
        b.push_back(0);                                    // melodic
        // Only program 7 is transposed; -12 is stored as F4h.
        b.push_back(static_cast<uint8_t>(i == 7 ? -12 : 0)); // transpose
        b.push_back(0);                                    // drum pitch
        b.push_back(0);
        b.push_back(0);
    }
    b.resize(b.size() + 128 * 9, 0);
    return b;
}

// In bank 127 the patch is the drum's note and the transpose the note it sounds at, where 0 keeps
// the drum's own note.
struct Timbre {
    uint8_t patch, bank, transpose;
    bool four_operator = false;
};

// The index (patch, bank, offset) and its FFh FFh, then each timbre:
// its length, transpose, modulator 20h 40h 60h 80h E0h, C0h, carrier's five.
Bytes ail_file(const std::vector<Timbre> &timbres) {
    Bytes b;
    // Offsets count from the file's start, so the first timbre lies just past the index: three
    // timbres put it at 3 * 6 + 2 = 20.
    size_t at = timbres.size() * 6 + 2;
    Bytes body;
    for (const Timbre &t : timbres) {
        // Taken before the body grows, so it points at this timbre's own length field.
        uint32_t offset = static_cast<uint32_t>(at + body.size());
        b.insert(b.end(), {t.patch, t.bank, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16),
                           uint8_t(offset >> 24)});
        // Two bytes of length and one of transpose come before the registers: 3 + 11 = 14, or 3 +
        // 22 = 25 with a second operator pair.
        uint8_t length = t.four_operator ? 25 : 14;
        body.insert(body.end(), {length, 0, t.transpose});
        for (int r = 0; r < length - 3; ++r)
            body.push_back(static_cast<uint8_t>(t.patch + r * 8 + t.bank));
    }
    b.insert(b.end(), {0xFF, 0xFF});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

} // namespace

TEST(BankIbk, ProgramsReadBackAndTheDrumsAreTheDefaults) {
    Bytes file = ibk_file();
    GmBank bank;
    std::string why, notice;
    ASSERT_TRUE(read(file, file.size(), bank, why, notice)) << why;
    // The 47 drums are notes 35 to 81.
    EXPECT_EQ(notice, "it lacks 47 drums: the default bank's play for them");
    for (int i = 0; i < 128; ++i) {
        const FmPatch &p = bank.melodic[i].voices[0].patch;
        // A program's record starts at 4 + 16 * i, and FmPatch holds its registers in the order of
        // the record's first 11 bytes, so they compare directly.
        EXPECT_EQ(std::memcmp(&p, &file[4 + 16 * i], sizeof p), 0) << "program " << i;
        EXPECT_TRUE(bank.melodic[i].writes_waveforms);
    }
    EXPECT_EQ(bank.melodic[7].voices[0].note_offset, -12);
    EXPECT_EQ(std::memcmp(&bank.percussion, &gm_default_bank().percussion, sizeof bank.percussion), 0);

    Bytes damaged = file;
    damaged[3] = 0x1B;
    EXPECT_FALSE(read(damaged, damaged.size(), bank, why, notice));
    EXPECT_NE(why.find("not a bank file"), std::string::npos) << why;
    // Cuts start at 4 so that the magic stays whole and the file is still taken for an IBK bank;
    // the message must begin with the format's name, hence position 0.
    for (size_t cut = 4; cut < file.size(); ++cut) {
        why.clear();
        ASSERT_FALSE(read(file, cut, bank, why, notice)) << "cut at " << cut;
        ASSERT_EQ(why.find("IBK bank: cut short at byte " + std::to_string(cut) + " of 3204, in instrument "), 0u)
            << why;
    }
}

TEST(BankAil, TimbresReadBackByBankAndPatch) {
    std::vector<Timbre> timbres;
    // Program 50 is left out to be missed, 3 is an octave up and 20 has four operators.
    for (uint8_t p = 0; p < 128; ++p)
        if (p != 50)
            timbres.push_back({p, 0, static_cast<uint8_t>(p == 3 ? 12 : 0), p == 20});
    timbres.push_back({50, 1, 0}); // a variation bank: not General MIDI's
    // Drum 40 is the one left out; drum 38 is told to sound at note 60.
    for (uint8_t note = 35; note <= 81; ++note)
        if (note != 40)
            timbres.push_back({note, 127, static_cast<uint8_t>(note == 38 ? 60 : 0)});
    Bytes file = ail_file(timbres);
    GmBank bank;
    std::string why, notice;
    ASSERT_TRUE(read(file, file.size(), bank, why, notice)) << why;
    // One of each is missing, so this also checks the singular wording.
    EXPECT_EQ(notice, "it lacks 1 program and 1 drum: the default bank's play for them");
    const GmInstrument &four = bank.melodic[20];
    EXPECT_TRUE(four.four_operator);
    EXPECT_EQ(four.voice_count, 2);
    // the second pair's 11 registers follow the first's, from 20 + 88 in the file's order
    const int b = 20 + 88;
    // FmPatch alternates modulator and carrier, while the file holds the modulator's five, C0h,
    // then the carrier's five. The carrier's 20h is therefore the seventh byte, 6 * 8 = 48 further
    // on.
    const FmPatch second = {b, b + 48, b + 8, b + 56, b + 16, b + 64, b + 24, b + 72, b + 32, b + 80, b + 40};
    EXPECT_EQ(std::memcmp(&four.voices[1].patch, &second, sizeof second), 0);
    EXPECT_FALSE(bank.melodic[9].four_operator);
    const FmPatch &p = bank.melodic[9].voices[0].patch;
    // modulator 20h 40h 60h 80h E0h at 9+0..32, C0h 9+40, carrier 9+48..80
    const FmPatch want = {9, 9 + 48, 9 + 8, 9 + 56, 9 + 16, 9 + 64, 9 + 24, 9 + 72, 9 + 32, 9 + 80, 9 + 40};
    EXPECT_EQ(std::memcmp(&p, &want, sizeof p), 0);
    EXPECT_EQ(bank.melodic[3].voices[0].note_offset, 12);
    EXPECT_EQ(std::memcmp(&bank.melodic[50], &gm_default_bank().melodic[50], sizeof(GmInstrument)), 0);
    // The percussion array starts at note 35, so drum 38 is at index 3.
    EXPECT_EQ(bank.percussion[38 - 35].fixed_note, 60);
    EXPECT_EQ(bank.percussion[36 - 35].fixed_note, 36);
    EXPECT_EQ(bank.percussion[36 - 35].drum_place, 0);
    // The first register byte is patch + bank: 36 + 127 = 163.
    EXPECT_EQ(bank.percussion[36 - 35].voices[0].patch.modulator_characteristic, 36 + 127);
    EXPECT_EQ(std::memcmp(&bank.percussion[40 - 35], &gm_default_bank().percussion[40 - 35], sizeof(GmInstrument)),
              0);
}

TEST(BankAil, DamagedLibrariesAreRefusedWithWhatAndWhere) {
    Bytes file = ail_file({{0, 0, 0}, {1, 0, 0}, {36, 127, 0}});
    // The index ends at byte 20, and the 14-byte timbres start at 20, 34 and 48, making 62 bytes
    // in all.
    const size_t index_end = 3 * 6 + 2, second = index_end + 14;
    struct Damage {
        const char *what;
        size_t at;
        uint8_t value;
        const char *said;
    };
    // Byte 9 is the second byte of timbre 1's offset, so a 1 there makes 34 + 256 = 290. A length
    // of 25 at byte 48 would end at 73, past 62. The last three rows spoil what the format is
    // recognised by, so their message names no timbre.
    const Damage damages[] = {
        {"length", index_end, 13, "AIL timbre 0 (bank 0, patch 0) at byte 20: its length 13 is neither 14"},
        {"offset past the end", 6 + 3, 1, "AIL timbre 1 (bank 0, patch 1) at byte 290: it begins past the file's end"},
        {"a 4-op length in a 2-op place", second + 14, 25, "AIL timbre 2 (bank 127, patch 36) at byte 48: its 25 bytes run past"},
        {"the terminator", 18, 0x00, "not a bank file"},
        {"the first offset", 2, 21, "not a bank file"},
        {"a bank past 127", 1, 200, "not a bank file"},
    };
    for (const Damage &d : damages) {
        Bytes b = file;
        b[d.at] = d.value;
        GmBank bank;
        std::string why, notice;
        EXPECT_FALSE(read(b, b.size(), bank, why, notice)) << d.what;
        EXPECT_NE(why.find(d.said), std::string::npos) << d.what << ": " << why;
    }
    // Every length from empty to one byte short must be refused, and with a reason.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        GmBank bank;
        std::string why, notice;
        ASSERT_FALSE(read(file, cut, bank, why, notice)) << "cut at " << cut;
        ASSERT_FALSE(why.empty());
    }
}
