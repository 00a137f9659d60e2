// OP2 banks: Debian's freedoom GENMIDI, read from its WAD, plays each
// program's and each drum's bytes into the chip as the lump holds them;
// damaged lumps and WADs are refused with a line saying what and where.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/bank_file.h"
#include "formats/bank_op2.h"
#include "support/program_harness.h"
#include "support/run_binary.h"
#include "support/smf_builder.h"

namespace {

const char *const freedoom_wad = "/usr/share/games/doom/freedoom2.wad";
// Register offsets of the modulators of voices 0 to 8 within a set. Each carrier is 3 above its
// modulator: voice 4 uses 09h and 0Ch.
const uint8_t map_modulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
// The rate the chip's phase counters step at, which note_heard needs to turn an F-number into
// hertz.
constexpr double chip_hz = 49715.9;

// A file that cannot be opened gives no bytes.
Bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The top byte is widened to unsigned before its shift; as an int, 80h or more would be shifted
// into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The test's own walk of the WAD's directory: the GENMIDI lump's bytes.
Bytes genmidi_of(const Bytes &wad) {
    // The header holds the lump count at byte 4 and the directory's offset at byte 8. A directory
    // entry is 16 bytes: offset, size and an eight-byte name.
    uint32_t count = le32(&wad[4]), directory = le32(&wad[8]);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = &wad[directory + 16 * i];
        // All eight bytes are compared, the closing zero too, so a longer name that starts with
        // GENMIDI does not match.
        if (std::memcmp(entry + 8, "GENMIDI\0", 8) == 0)
            return Bytes(wad.begin() + le32(entry), wad.begin() + le32(entry) + le32(entry + 4));
    }
    // Without the lump the result is empty, which the caller's size check catches.
    return {};
}

// A PWAD of one lump: header, the lump, the directory.
Bytes wad_of(const Bytes &lump, const char *name = "GENMIDI") {
    // The zero fill also pads a name shorter than eight characters. For an 11908-byte lump the
    // directory is at 11920 and the file ends at 11936.
    Bytes wad(12 + lump.size() + 16, 0);
    std::memcpy(wad.data(), "PWAD", 4);
    put32(&wad[4], 1);
    put32(&wad[8], static_cast<uint32_t>(12 + lump.size()));
    std::memcpy(&wad[12], lump.data(), lump.size());
    uint8_t *entry = &wad[12 + lump.size()];
    put32(entry, 12);
    put32(entry + 4, static_cast<uint32_t>(lump.size()));
    std::memcpy(entry + 8, name, std::strlen(name) < 8 ? std::strlen(name) : 8);
    return wad;
}

// The registers of one voice (0-17, an OPL3's second set 9-17) when its
// key went on.
struct KeyOn {
    // Holds a copy of both register sets, so what later instruments write cannot change what this
    // note was keyed with.
    int voice;
    uint8_t reg[512];
    // Picks the register set from the voice: for voice 10, at(0xA0, 1) reads register 1A1h.
    uint8_t at(int base, int offset = 0) const { return reg[(voice < 9 ? 0 : 0x100) + base + offset]; }
};

// An OPL3's register writes from the port log: 388h/389h the first set,
// 38Ah/38Bh the second.
std::vector<KeyOn> key_ons(const std::vector<PortAccess> &log) {
    std::vector<KeyOn> found;
    // A running image of the chip, brought up to date by each data write in the log.
    uint8_t reg[512] = {};
    // Each set keeps its own latched address, because the two port pairs may be written in turn.
    uint8_t address[2] = {};
    for (const PortAccess &a : log) {
        if (!a.is_write || a.port < 0x388 || a.port > 0x38B)
            continue;
        int high = a.port >= 0x38A;
        // Even ports latch an address and odd ports write data to it. B2h at 38Ah, then 31h at
        // 38Bh, sets register 1B2h and keys voice 9 + 2 = 11.
        if ((a.port & 1) == 0) {
            address[high] = a.value;
            continue;
        }
        int r = high << 8 | address[high];
        // Must be read before the new value is stored, or no key-on would ever look like a change.
        bool was_on = (reg[r] & 0x20) != 0;
        reg[r] = a.value;
        int low = r & 0xFF;
        // The upper bound keeps BDh out, whose bit 5 is no voice's key. A write that leaves the
        // key down is not a second note.
        if (low >= 0xB0 && low <= 0xB8 && (a.value & 0x20) && !was_on) {
            found.push_back({low - 0xB0 + 9 * high, {}});
            // Copied after the store, so the image includes the write that keyed the voice.
            std::memcpy(found.back().reg, reg, sizeof reg);
        }
    }
    return found;
}

double note_heard(const KeyOn &k) {
    // The ten-bit F-number has its top two bits in B0h, below the block. The frequency is F-number
    // * rate / 2^(20 - block), then turned into a MIDI note: 345 in block 4 is about 261.7 Hz, or
    // note 60.0.
    unsigned fnumber = (k.at(0xB0, k.voice % 9) & 3u) << 8 | k.at(0xA0, k.voice % 9);
    unsigned block = k.at(0xB0, k.voice % 9) >> 2 & 7u;
    return 69 + 12 * std::log2(fnumber * chip_hz / std::pow(2.0, 20 - block) / 440);
}

} // namespace

TEST(BankOp2, FreedoomsGenmidiPlaysEachInstrumentAsTheLumpHoldsIt) {
    if (!std::filesystem::exists(freedoom_wad))
        GTEST_SKIP() << freedoom_wad << " is missing: make test installs the freedoom package";
    Bytes wad = read_bytes(freedoom_wad);
    Bytes lump = genmidi_of(wad);
    // Everything indexed below lies inside a lump of this size, so a wrong size has to stop the
    // test here.
    ASSERT_EQ(lump.size(), op2_lump_bytes);
    GmBank bank;
    std::string why, notice;
    ASSERT_TRUE(bank_file_read(wad.data(), wad.size(), bank, why, notice)) << why;
    EXPECT_EQ(notice, "") << "an OP2 bank holds every instrument";

    // every program at middle C, then every drum, at full loudness so the
    // levels are the lump's own
    Smf smf(96);
    // Controller 7, the channel volume, at 127 on the melodic channel and on the drum channel.
    Bytes body = join({delta(0), raw({0xB0, 7, 127}), delta(0), raw({0xB9, 7, 127})});
    // Each note ends before the next begins, so the key-ons arrive in the lump's own order:
    // programs 0 to 127, then drums 35 to 81. The checks below depend on that order.
    for (int program = 0; program < 128; ++program)
        body = join({body, delta(0), program_change(0, static_cast<uint8_t>(program)), delta(0),
                     note_on(0, 60, 127), delta(4), note_off(0, 60, 0)});
    for (int note = 35; note <= 81; ++note)
        body = join({body, delta(0), note_on(9, static_cast<uint8_t>(note), 127), delta(4),
                     note_off(9, static_cast<uint8_t>(note), 0)});
    smf.track_body(join({body, delta(0), end_of_track()}));
    reset_program_state();
    harness.settings.general_midi = true;
    harness.settings.gm_bank = &bank;
    harness.settings.chip = OplChip::opl3; // a double voice's two voices, in either set
    ASSERT_EQ(run_song(smf.bytes(), 4), 0);
    std::vector<KeyOn> keys = key_ons(harness.port_log);

    // next walks the key-ons in step with the instruments and moves on by one or two for each.
    size_t next = 0, doubles = 0;
    for (size_t i = 0; i < op2_instruments; ++i) {
        SCOPED_TRACE("instrument " + std::to_string(i));
        // Eight bytes of magic, then 36 an instrument: 4 of flags, fine tune and fixed note, and
        // two voices of 16. Drum 35 is instrument 128, at byte 4616.
        const uint8_t *entry = &lump[8 + 36 * i];
        // Bit 0 fixes the pitch and bit 2 adds the second voice.
        bool fixed = (entry[0] & 1) != 0, twice = (entry[0] & 4) != 0;
        doubles += twice;
        for (int second = 0; second <= int{twice}; ++second) {
            SCOPED_TRACE(second ? "its second voice" : "its first voice");
            ASSERT_LT(next, keys.size());
            const KeyOn &k = keys[next++];
            const uint8_t *voice = entry + 4 + 16 * second;
            uint8_t m = map_modulator[k.voice % 9], c = static_cast<uint8_t>(m + 3);
            // Pairs of what the chip got and what the lump holds. Register 40h joins two lump
            // bytes, the scaling bits and the level. Of C0h only the low four bits are compared,
            // since the output bits above them are checked on their own.
            const uint8_t expected[][2] = {
                {k.at(0x20, m), voice[0]},  {k.at(0x60, m), voice[1]}, {k.at(0x80, m), voice[2]},
                {k.at(0xE0, m), voice[3]},  {k.at(0x40, m), uint8_t(voice[4] | voice[5])},
                {uint8_t(k.at(0xC0, k.voice % 9) & 0x0F), uint8_t(voice[6] & 0x0F)},
                {k.at(0x20, c), voice[7]},  {k.at(0x60, c), voice[8]}, {k.at(0x80, c), voice[9]},
                {k.at(0xE0, c), voice[10]}, {k.at(0x40, c), uint8_t(voice[11] | voice[12])},
            };
            for (size_t r = 0; r < std::size(expected); ++r)
                EXPECT_EQ(expected[r][0], expected[r][1]) << "register " << r << " of the voice";
            EXPECT_EQ(k.at(0xC0, k.voice % 9) & 0x30, 0x30) << "centred, whatever the lump's bits 4-5";
            // A signed little-endian note offset: F4h FFh is -12.
            int offset = static_cast<int16_t>(voice[14] | voice[15] << 8);
            // A program was played at note 60 and a drum at its own note: instrument 131 is 131 -
            // 128 + 35 = 38.
            int key = i < 128 ? 60 : static_cast<int>(i - 128 + 35);
            // the fine tune, in 1/64 semitone from 128, moves the second voice
            double detune = second ? (entry[2] - 128) / 64.0 : 0;
            // The F-number is a whole number, so the pitch can only come close. A fixed note
            // replaces the played key, but the offset and fine tune are still added.
            EXPECT_NEAR(note_heard(k), (fixed ? entry[3] : key) + offset + detune, 0.05) << "fixed " << fixed;
        }
    }
    EXPECT_EQ(next, keys.size()) << "a key-on for no voice of the lump's";
    EXPECT_GT(doubles, 0u) << "the lump has double voices to check";
}

TEST(BankOp2, DamagedBanksAreRefusedWithWhatAndWhere) {
    // Zeros behind the right magic are accepted, bare and inside a WAD. These two reads show that
    // each refusal below comes from its own damage.
    Bytes lump(op2_lump_bytes, 0);
    std::memcpy(lump.data(), "#OPL_II#", 8);
    GmBank bank;
    std::string why, notice;
    ASSERT_TRUE(bank_file_read(lump.data(), lump.size(), bank, why, notice)) << why;
    Bytes wad = wad_of(lump);
    ASSERT_TRUE(bank_file_read(wad.data(), wad.size(), bank, why, notice)) << why;

    struct Damage {
        const char *what;
        Bytes bytes;
        const char *said;
    };
    std::vector<Damage> damages;
    for (size_t i = 0; i < 8; ++i) {
        Bytes b = lump;
        // Flips a single bit, in each byte of the magic in turn.
        b[i] ^= 0x20;
        damages.push_back({"the lump's magic", b, "not a bank file"});
    }
    for (size_t i = 0; i < 4; ++i) {
        Bytes b = wad;
        b[i] ^= 0x20;
        damages.push_back({"the WAD's id", b, "not a bank file"});
    }
    // A copy of the good WAD with one 32-bit field replaced.
    auto wad_with = [&](size_t at, uint32_t value) {
        Bytes b = wad;
        put32(&b[at], value);
        return b;
    };
    // The one directory entry, at 12 + 11908 = 11920; its offset field comes first and its size 4
    // bytes later.
    size_t entry = 12 + lump.size();
    // A second entry would take the directory to 11920 + 32 = 11952, past the file's 11936 bytes.
    damages.push_back({"lump count", wad_with(4, 2), "WAD directory of 2 lumps at byte 11920 runs past"});
    damages.push_back({"lump count < 0", wad_with(4, 0x80000000u), "is negative"});
    // One byte too far: 11921 + 16 = 11937.
    damages.push_back({"directory offset", wad_with(8, 11921), "runs past the file's end"});
    damages.push_back({"directory offset < 0", wad_with(8, 0xFFFFFFF0u), "is negative"});
    // 30 + 11908 = 11938, two bytes past the end.
    damages.push_back({"lump offset", wad_with(entry, 30), "WAD lump GENMIDI at byte 30, 11908 bytes, runs past"});
    damages.push_back({"lump size", wad_with(entry + 4, 11925), "runs past the file's end"});
    // This size fits inside the WAD, so the refusal has to come from reading the lump itself.
    damages.push_back({"lump size short", wad_with(entry + 4, 100), "WAD lump GENMIDI at byte 12: cut short at byte 100"});
    damages.push_back({"lump name", wad_of(lump, "GENMIDX"), "the WAD holds no GENMIDI lump"});
    Bytes not_op2 = lump;
    not_op2[0] = 'X';
    damages.push_back({"lump content", wad_of(not_op2), "WAD lump GENMIDI at byte 12: no \"#OPL_II#\""});
    Bytes fixed_note = lump;
    // Instrument 140 is drum 140 - 128 + 35 = 47. Its flags are byte 0 of the entry and its fixed
    // note byte 3.
    fixed_note[8 + 36 * 140] = 1;   // fixed pitch
    fixed_note[8 + 36 * 140 + 3] = 200;
    damages.push_back({"fixed note", fixed_note, "instrument 140 (drum note 47): its fixed note 200 is past 127"});
    for (const Damage &d : damages) {
        // Starts as a known bank, so the comparison at the end shows that a refused file changed
        // nothing in it.
        GmBank untouched = gm_default_bank();
        why.clear();
        EXPECT_FALSE(bank_file_read(d.bytes.data(), d.bytes.size(), untouched, why, notice)) << d.what;
        EXPECT_NE(why.find(d.said), std::string::npos) << d.what << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << d.what;
        EXPECT_EQ(std::memcmp(&untouched, &gm_default_bank(), sizeof untouched), 0) << d.what << " changed the bank";
    }
    for (const Bytes *whole : {&lump, &wad}) {
        for (size_t cut = 0; cut < whole->size(); ++cut) {
            why.clear();
            ASSERT_FALSE(bank_file_read(whole->data(), cut, bank, why, notice)) << "cut at " << cut;
            ASSERT_FALSE(why.empty()) << "cut at " << cut;
            // From 8 bytes on the bare lump's magic is whole, so the message must give the length
            // found and the length expected. Shorter cuts and cut WADs need only some reason.
            if (cut >= 8 && whole == &lump) {
                ASSERT_NE(why.find("cut short at byte " + std::to_string(cut) + " of 11908"), std::string::npos)
                    << why;
            }
        }
    }
}

TEST(BankOp2, TheOptionNeedsGeneralMidiAndABadFilePlaysNothing) {
    Bytes lump(op2_lump_bytes, 0);
    std::memcpy(lump.data(), "#OPL_II#", 8);
    std::string good = write_temp_file("good.op2", lump);
    // 5000 bytes end inside instrument (5000 - 8) / 36 = 138, which is drum 45, as the message
    // below must say.
    lump.resize(5000);
    std::string cut = write_temp_file("cut.wad-or-not", lump);
    Smf smf(96);
    smf.track({delta(0), note_on(0, 60, 100), delta(48), note_off(0, 60, 0), delta(0), end_of_track()});
    std::string song = write_temp_file("song.mid", smf.bytes());
    std::string log = write_temp_file("log.txt", {});
    std::string wav = write_temp_file("out.wav", {});
    // Creating the file gave a usable path; with the file removed, finding it later means the
    // player rendered something.
    std::filesystem::remove(wav);

    // Without --gm the option is a usage error, with exit code 2 rather than the 1 of a bad file.
    BinaryRun usage = run_binary("--bank " + good + " --screen none " + song);
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_NE(usage.err.find("--bank"), std::string::npos);
    EXPECT_NE(usage.err.find("it needs --gm"), std::string::npos);

    BinaryRun bad = run_binary("--gm -d fm --bank " + cut + " --screen none -o " + wav + " --port-log " + log + " " + song);
    EXPECT_EQ(bad.exit_code, 1);
    // The whole error output is compared, so any extra line would fail too.
    EXPECT_EQ(bad.err, "velkaro: " + cut + ": OP2 bank: cut short at byte 5000 of 11908, in instrument 138 (drum note 45)\n");
    EXPECT_EQ(read_whole_file(log), "") << "something was played";
    EXPECT_FALSE(std::filesystem::exists(wav)) << "something was rendered";

    // The same command with the good bank: it shows that the silence above came from the bank and
    // not from the other options.
    BinaryRun played = run_binary("--gm -d fm --bank " + good + " --screen none -o " + wav + " --port-log " + log + " " + song);
    EXPECT_EQ(played.exit_code, 0) << played.err;
    EXPECT_NE(read_whole_file(log), "");
    EXPECT_TRUE(std::filesystem::exists(wav));
}
