/*
 * Reads an instrument lump, bare or inside a WAD, into a bank table. The public read chooses the
 * path; the WAD path finds the lump in the directory and passes on its bytes alone, and both paths
 * end in read_lump, which fills a local table instrument by instrument. Either path puts its own
 * context in front of the reason read_lump gives. The caller's bank is assigned once every
 * instrument has been accepted, so a failure at any depth leaves it as it was.
 */
#include "formats/bank_op2.h"

#include <cstring>

#include "machine/drivers/fm_gm_drums.h"

namespace {

// The array also holds a closing zero; comparisons take op2_header_bytes (8), which leaves it out.
constexpr char op2_magic[] = "#OPL_II#";
constexpr std::size_t wad_header_bytes = 12;
constexpr std::size_t wad_entry_bytes = 16; // offset, size, name[8]
constexpr uint16_t flag_fixed_pitch = 0x01;
constexpr uint16_t flag_double_voice = 0x04;
constexpr std::size_t voice_bytes = 16;
// The two voices fill the rest of the instrument: 4 + 2 * 16 = 36 bytes.
constexpr std::size_t first_voice_at = 4; // flags (2), fine tune, fixed note

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

bool is_wad(const uint8_t* data, std::size_t size) {
    // Four bytes are enough to claim the input as a WAD; a header cut short after them is reported
    // by read_wad.
    return size >= 4 && (std::memcmp(data, "IWAD", 4) == 0 || std::memcmp(data, "PWAD", 4) == 0);
}
bool is_lump(const uint8_t* data, std::size_t size) {
    return size >= op2_header_bytes && std::memcmp(data, op2_magic, op2_header_bytes) == 0;
}

// Drums follow the programs, so index 128 is drum note 35 and index 174 is note 81.
std::string instrument_text(std::size_t index) {
    if (index < fm_melodic_count)
        return "instrument " + std::to_string(index) + " (program " + std::to_string(index) + ")";
    return "instrument " + std::to_string(index) + " (drum note " +
           std::to_string(index - fm_melodic_count + fm_first_drum_note) + ")";
}

// One operator's registers as the lump lays them out: 20h, 60h, 80h, E0h,
// the key scaling (40h's top two bits) and the level (40h's low six).
struct OperatorBytes {
    uint8_t character, attack_decay, sustain_release, waveform, level;
};
OperatorBytes operator_at(const uint8_t* p) {
    // Key scaling and level are separate bytes in the lump but share one register: 40h and 12h
    // become 52h.
    return {p[0], p[1], p[2], p[3], static_cast<uint8_t>((p[4] & 0xC0) | (p[5] & 0x3F))};
}

GmBankVoice voice_at(const uint8_t* p) {
    // The modulator takes bytes 0-5, the feedback and connection byte 6, the carrier 7-12; the
    // note offset sits at 14.
    OperatorBytes m = operator_at(p), c = operator_at(p + 7);
    GmBankVoice voice;
    voice.patch = {m.character, c.character, m.level, c.level, m.attack_decay, c.attack_decay,
                   m.sustain_release, c.sustain_release, m.waveform, c.waveform, p[6]};
    // beyond a semitone offset of +-127 every note is off the keyboard anyway
    int offset = static_cast<int16_t>(u16(p + 14));
    // Clamping comes before the narrowing cast, which would turn -300 into -44.
    voice.note_offset = static_cast<int8_t>(offset < -127 ? -127 : offset > 127 ? 127 : offset);
    return voice;
}

bool read_instrument(const uint8_t* p, std::size_t index, GmInstrument& instrument, std::string& why) {
    uint16_t flags = u16(p);
    instrument = {};
    instrument.fixed_pitch = (flags & flag_fixed_pitch) != 0;
    instrument.fixed_note = p[3];
    // The note is checked only when the flag puts it to use; otherwise the byte is stored as it
    // is.
    if (instrument.fixed_pitch && instrument.fixed_note > 127) {
        why = instrument_text(index) + ": its fixed note " + std::to_string(p[3]) + " is past 127";
        return false;
    }
    // in 1/64 semitone from 128; it moves the second voice only
    instrument.second_voice_cents = static_cast<int16_t>((p[2] - 128) * 100 / 64);
    instrument.voices[0] = voice_at(p + first_voice_at);
    // The second voice is filled in even for a single-voice instrument; voice_count tells whether
    // it belongs to it.
    instrument.voices[1] = voice_at(p + first_voice_at + voice_bytes);
    instrument.voice_count = (flags & flag_double_voice) != 0 ? 2 : 1;
    instrument.writes_waveforms = true;
    return true;
}

bool read_lump(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why) {
    // A lump from a WAD was chosen by its directory name alone, so its signature is tested here.
    if (!is_lump(data, size)) {
        why = "no \"#OPL_II#\" at its start";
        return false;
    }
    if (size < op2_lump_bytes) {
        // The instruments take 175 * 36 = 6300 bytes, so a lump of 6308 bytes ends just where the
        // name of instrument 0 should begin.
        std::size_t at = size < op2_header_bytes ? 0 : size - op2_header_bytes;
        std::size_t instruments_end = op2_instruments * op2_instrument_bytes;
        std::string part = at < instruments_end ? instrument_text(at / op2_instrument_bytes)
                                                : instrument_text((at - instruments_end) / op2_name_bytes) + "'s name";
        why = "cut short at byte " + std::to_string(size) + " of " + std::to_string(op2_lump_bytes) + ", in " + part;
        return false;
    }
    GmBank read;
    // The defaults lend their drum groups and nothing else: the lump supplies every instrument
    // itself.
    const GmBank& defaults = gm_default_bank();
    for (std::size_t i = 0; i < op2_instruments; ++i) {
        bool drum = i >= fm_melodic_count;
        GmInstrument& instrument = drum ? read.percussion[i - fm_melodic_count] : read.melodic[i];
        if (!read_instrument(data + op2_header_bytes + i * op2_instrument_bytes, i, instrument, why))
            return false;
        if (drum) // on a melodic voice; which notes cut each other is General MIDI's
            instrument.drum_group = defaults.percussion[i - fm_melodic_count].drum_group;
    }
    bank = read;
    return true;
}

// The last GENMIDI lump of the WAD's directory (a later lump replaces an earlier one).
bool read_wad(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why) {
    if (size < wad_header_bytes) {
        why = "WAD header cut short at byte " + std::to_string(size) + " of " + std::to_string(wad_header_bytes);
        return false;
    }
    uint32_t count = u32(data + 4), directory = u32(data + 8);
    if (count > 0x7FFFFFFF || directory > 0x7FFFFFFF) {
        why = "WAD header: lump count " + std::to_string(count) + " or directory offset " +
              std::to_string(directory) + " is negative";
        return false;
    }
    // Dividing the room left avoids multiplying a count taken from the file: 100 bytes after the
    // directory offset hold 6 whole entries. The first test keeps the subtraction from wrapping.
    if (directory > size || (size - directory) / wad_entry_bytes < count) {
        why = "WAD directory of " + std::to_string(count) + " lumps at byte " + std::to_string(directory) +
              " runs past the file's end (" + std::to_string(size) + " bytes)";
        return false;
    }
    const uint8_t* found = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + directory + i * wad_entry_bytes;
        // An eight-character name has no closing zero in the directory, so the ninth byte supplies
        // it for strcmp.
        char name[9] = {};
        std::memcpy(name, entry + 8, 8);
        if (std::strcmp(name, "GENMIDI") == 0)
            found = entry;
    }
    if (found == nullptr) {
        why = "the WAD holds no GENMIDI lump";
        return false;
    }
    uint32_t at = u32(found), length = u32(found + 4);
    // Of all the lumps, only the chosen one has its range checked; damage to others does not
    // matter here.
    if (at > size || size - at < length) {
        why = "WAD lump GENMIDI at byte " + std::to_string(at) + ", " + std::to_string(length) +
              " bytes, runs past the file's end (" + std::to_string(size) + " bytes)";
        return false;
    }
    // The lump is read with its own length as the limit, so byte positions in its reasons count
    // from the lump's start. The prefix tells where that start lies in the WAD.
    if (!read_lump(data + at, length, bank, why)) {
        why = "WAD lump GENMIDI at byte " + std::to_string(at) + ": " + why;
        return false;
    }
    return true;
}

} // namespace

bool bank_op2_recognised(const uint8_t* data, std::size_t size) {
    return is_wad(data, size) || is_lump(data, size);
}

bool bank_op2_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why) {
    // Reasons from read_wad already name the WAD, so they go out without the prefix used below.
    if (is_wad(data, size))
        return read_wad(data, size, bank, why);
    if (!read_lump(data, size, bank, why)) {
        why = "OP2 bank: " + why;
        return false;
    }
    return true;
}
