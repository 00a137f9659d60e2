/*
 * Turns two kinds of FM instrument file into the driver's bank table, each with a quick check and
 * a full read. A read expects its check to have accepted the same bytes: the IBK one relies on the
 * length covering the header, and the AIL one would take an index without entries as a bank that
 * lacks everything. Both start from a copy of the default bank, replace the instruments the file
 * supplies, and assign the caller's bank last, so a failed read leaves it alone.
 */
#include "formats/bank_ibk.h"

#include <cstring>

#include "formats/bank_file.h"
#include "machine/drivers/fm_gm_drums.h"

namespace {

constexpr std::size_t ibk_header_bytes = 4;
constexpr std::size_t ibk_instrument_bytes = 16;
constexpr std::size_t ibk_name_bytes = 9;
constexpr std::size_t ibk_instruments = 128;
// 4 + 128 * (16 + 9) = 3204 bytes.
constexpr std::size_t ibk_bytes = ibk_header_bytes + ibk_instruments * (ibk_instrument_bytes + ibk_name_bytes);

constexpr std::size_t ail_entry_bytes = 6; // patch, bank, offset (32 bits)
constexpr uint8_t ail_drum_bank = 127;
constexpr uint16_t ail_two_operator_bytes = 14; // length, transpose, 11 registers
constexpr uint16_t ail_four_operator_bytes = 25; // and a second pair's 11
constexpr std::size_t ail_registers = 11;         // a pair's

// Of the values a signed byte can hold, only -128 changes: it becomes -127.
int8_t clamped(int value) { return static_cast<int8_t>(value < -127 ? -127 : value > 127 ? 127 : value); }

// The top byte is widened to unsigned first: shifted as an int, 80h or more would reach the sign
// bit.
uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

// The index's entries up to its FFh FFh; 0 when there is none within the bytes.
std::size_t ail_index_entries(const uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + 2 <= size; at += ail_entry_bytes) {
        // The end mark is tested before the range check below, which would refuse its FFh bytes,
        // and it needs two bytes where an entry needs six. A mark at the very start gives 0, the
        // same as no index.
        if (data[at] == 0xFF && data[at + 1] == 0xFF)
            return at / ail_entry_bytes;
        if (at + ail_entry_bytes > size || data[at] > 127 || data[at + 1] > 127)
            return 0;
    }
    return 0;
}

// A timbre's registers: modulator 20h 40h 60h 80h E0h, C0h, then the carrier's.
FmPatch ail_patch(const uint8_t* r) {
    // The table interleaves the pair, modulator then carrier for each register, with the C0h byte
    // they share (r[5]) last.
    return {r[0], r[6], r[1], r[7], r[2], r[8], r[3], r[9], r[4], r[10], r[5]};
}

} // namespace

bool bank_ibk_recognised(const uint8_t* data, std::size_t size) {
    return size >= ibk_header_bytes && std::memcmp(data, "IBK\x1A", ibk_header_bytes) == 0;
}

bool bank_ibk_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice) {
    if (size < ibk_bytes) {
        // A file of 100 bytes gives 96 / 16, instrument 6; one of 2070 gives (2066 - 2048) / 9,
        // the name of instrument 2.
        std::size_t at = size - ibk_header_bytes, instruments_end = ibk_instruments * ibk_instrument_bytes;
        why = "IBK bank: cut short at byte " + std::to_string(size) + " of " + std::to_string(ibk_bytes) + ", in " +
              (at < instruments_end ? "instrument " + std::to_string(at / ibk_instrument_bytes)
                                    : "instrument " + std::to_string((at - instruments_end) / ibk_name_bytes) + "'s name");
        return false;
    }
    GmBank read = gm_default_bank();
    for (std::size_t i = 0; i < ibk_instruments; ++i) {
        const uint8_t* p = data + ibk_header_bytes + i * ibk_instrument_bytes;
        GmInstrument instrument;
        // bytes 0-10 are the registers in the table's own order; a rhythm
        // instrument (byte 11) plays as a melodic one, as every program does
        std::memcpy(&instrument.voices[0].patch, p, sizeof(FmPatch));
        // The byte is signed: FFh is one down, not 255 up.
        instrument.voices[0].note_offset = static_cast<int8_t>(p[12]);
        instrument.writes_waveforms = true;
        read.melodic[i] = instrument;
    }
    notice = bank_missing_notice(0, static_cast<int>(fm_percussion_count));
    bank = read;
    return true;
}

// The timbres follow the index at once: the nearest begins where it ends.
bool bank_ail_recognised(const uint8_t* data, std::size_t size) {
    std::size_t entries = ail_index_entries(data, size);
    if (entries == 0)
        return false;
    // Two entries take 2 * 6 + 2 = 14 bytes, so the smallest offset has to be 14. This equality
    // serves in place of a signature; the offsets themselves may come in any order.
    std::size_t index_end = entries * ail_entry_bytes + 2;
    uint32_t nearest = UINT32_MAX;
    for (std::size_t i = 0; i < entries; ++i) {
        uint32_t offset = le32(data + i * ail_entry_bytes + 2);
        nearest = offset < nearest ? offset : nearest;
    }
    return nearest == index_end;
}

bool bank_ail_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice) {
    std::size_t entries = ail_index_entries(data, size);
    GmBank read = gm_default_bank();
    bool program_read[fm_melodic_count] = {}, drum_read[fm_percussion_count] = {};
    for (std::size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = data + i * ail_entry_bytes;
        uint8_t patch = entry[0], bank_number = entry[1];
        uint32_t offset = le32(entry + 2);
        std::string where = "AIL timbre " + std::to_string(i) + " (bank " + std::to_string(bank_number) + ", patch " +
                            std::to_string(patch) + ") at byte " + std::to_string(offset);
        // The first test keeps the subtraction from wrapping; the second makes sure the two length
        // bytes can be read.
        if (offset > size || size - offset < 2) {
            why = where + ": it begins past the file's end (" + std::to_string(size) + " bytes)";
            return false;
        }
        uint16_t length = static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
        if (length != ail_two_operator_bytes && length != ail_four_operator_bytes) {
            why = where + ": its length " + std::to_string(length) + " is neither 14 (2-op) nor 25 (4-op)";
            return false;
        }
        // The length counts its own two bytes, so it is measured from offset itself.
        if (size - offset < length) {
            why = where + ": its " + std::to_string(length) + " bytes run past the file's end (" +
                  std::to_string(size) + " bytes)";
            return false;
        }
        // Bank and note are looked at after the bounds, so a damaged timbre fails the whole read
        // even when its entry would be skipped.
        bool drum = bank_number == ail_drum_bank;
        if (bank_number != 0 && !drum)
            continue; // another bank's program: General MIDI has bank 0 only
        // The percussion table has slots for these notes only; another patch would index outside
        // it.
        if (drum && (patch < fm_first_drum_note || patch > fm_last_drum_note))
            continue;
        const uint8_t* timbre = data + offset;
        GmInstrument instrument;
        // The registers start after the length (2 bytes) and the transpose (1).
        instrument.voices[0].patch = ail_patch(timbre + 3);
        instrument.writes_waveforms = true;
        if (length == ail_four_operator_bytes) { // the second pair's registers follow the first's
            instrument.voices[1].patch = ail_patch(timbre + 3 + ail_registers);
            instrument.voice_count = 2;
            instrument.four_operator = true;
        }
        if (drum) {
            // a drum's transpose byte is the note it sounds at (0: its own)
            instrument.fixed_pitch = true;
            // Patch 38 sounds at 38 with a transpose of 0, and at 50 with a transpose of 50.
            instrument.fixed_note = timbre[2] != 0 ? timbre[2] & 0x7F : patch;
            GmInstrument& slot = read.percussion[patch - fm_first_drum_note];
            // The group is fetched before the slot is overwritten. A second entry for the same
            // note replaces the first and still finds the group there.
            instrument.drum_group = slot.drum_group;
            slot = instrument;
            drum_read[patch - fm_first_drum_note] = true;
        } else {
            instrument.voices[0].note_offset = clamped(static_cast<int8_t>(timbre[2]));
            read.melodic[patch] = instrument;
            program_read[patch] = true;
        }
    }
    // Counting from the flags, not while reading, keeps a patch listed twice from counting twice.
    int programs = 0, drums = 0;
    for (bool was : program_read)
        programs += !was;
    for (bool was : drum_read)
        drums += !was;
    notice = bank_missing_notice(programs, drums);
    bank = read;
    return true;
}
