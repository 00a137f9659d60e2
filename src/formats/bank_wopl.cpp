/*
 * Reads a bank in two stages. First the header is turned into a layout, and the input is refused
 * unless it is long enough for every bank the header counts; after that, entries are reached by
 * plain arithmetic with no further bounds checks. Then a copy of the default bank has its programs
 * and drums replaced by the entries that are not blank, and those left over are counted for the
 * notice. The caller's bank is assigned at the end, so a refused file leaves it unchanged.
 */
#include "formats/bank_wopl.h"

#include <cstring>

#include "formats/bank_file.h"
#include "machine/drivers/fm_gm_drums.h"

namespace {

constexpr char wopl_magic[] = "WOPL3-BANK"; // and its zero byte
// Ten characters and the zero byte, which is compared too.
constexpr std::size_t magic_bytes = 11;
// The version is at bytes 11-12, the two bank counts at 13-16 and the global flags at 17.
constexpr std::size_t header_bytes = 19;
constexpr std::size_t bank_meta_bytes = 34; // name[32], LSB, MSB: version 2 on
constexpr std::size_t bank_instruments = 128;
constexpr uint16_t newest_version = 3;
constexpr std::size_t name_bytes = 32;
constexpr std::size_t operator_bytes = 5; // 20h, 40h, 60h, 80h, E0h

constexpr uint8_t flag_four_operator = 0x01;
constexpr uint8_t flag_pseudo_four = 0x02;
constexpr uint8_t flag_blank = 0x04;
constexpr uint8_t deep_tremolo = 0x01; // the bank's global flags (byte 17)
constexpr uint8_t deep_vibrato = 0x02;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int8_t clamped_offset(const uint8_t* p) {
    int offset = static_cast<int16_t>(be16(p));
    // Without the limits, an offset of 200 would wrap to -56 in the cast.
    return static_cast<int8_t>(offset < -127 ? -127 : offset > 127 ? 127 : offset);
}

// A voice of two operators: the carrier's five bytes first, then the modulator's.
FmPatch patch_at(const uint8_t* carrier, uint8_t feedback_connection) {
    // The file's order is the reverse of the table's, which wants the modulator first for each
    // register.
    const uint8_t* modulator = carrier + operator_bytes;
    return {modulator[0], carrier[0], modulator[1], carrier[1], modulator[2], carrier[2],
            modulator[3], carrier[3], modulator[4], carrier[4], feedback_connection};
}

// Positions are bytes from the start of the input. Melodic banks come first at instruments_at,
// percussion banks right after them; total is the least size that holds them all.
struct Layout {
    uint16_t version, melodic_banks, percussion_banks;
    std::size_t instrument_bytes, instruments_at, total;
};

bool layout_of(const uint8_t* data, std::size_t size, Layout& layout, std::string& why) {
    if (size < header_bytes) {
        why = "WOPL bank: its header is cut short at byte " + std::to_string(size) + " of 19";
        return false;
    }
    // The version is little-endian, unlike the counts that follow it.
    layout.version = static_cast<uint16_t>(data[11] | data[12] << 8);
    if (layout.version == 0 || layout.version > newest_version) {
        why = "WOPL bank: version " + std::to_string(layout.version) + " (at byte 11) is not 1 to 3";
        return false;
    }
    layout.melodic_banks = be16(data + 13);
    layout.percussion_banks = be16(data + 15);
    // The four extra bytes of version 3 lie after the fields read_entry uses, so it needs no
    // version; only the step between entries changes.
    layout.instrument_bytes = layout.version >= 3 ? 66 : 62;
    std::size_t banks = std::size_t{layout.melodic_banks} + layout.percussion_banks;
    layout.instruments_at = header_bytes + (layout.version >= 2 ? banks * bank_meta_bytes : 0);
    // One bank of each kind in version 3: 19 + 2 * 34 = 87, then 87 + 2 * 128 * 66 = 16983 bytes.
    layout.total = layout.instruments_at + banks * bank_instruments * layout.instrument_bytes;
    if (size < layout.total) {
        std::string part = "the banks' names";
        // Below this point the cut lies in the names, and the subtraction would wrap.
        if (size >= layout.instruments_at) {
            std::size_t at = (size - layout.instruments_at) / layout.instrument_bytes;
            // With one melodic bank, entry 130 falls in bank 1, so it is reported as percussion
            // bank 0's instrument 2.
            std::size_t in_bank = at / bank_instruments;
            bool melodic = in_bank < layout.melodic_banks;
            part = std::string(melodic ? "melodic" : "percussion") + " bank " +
                   std::to_string(melodic ? in_bank : in_bank - layout.melodic_banks) + "'s instrument " +
                   std::to_string(at % bank_instruments);
        }
        why = "WOPL bank: cut short at byte " + std::to_string(size) + " of " + std::to_string(layout.total) +
              " (" + std::to_string(layout.melodic_banks) + " melodic and " +
              std::to_string(layout.percussion_banks) + " percussion banks), in " + part;
        return false;
    }
    return true;
}

// One instrument entry; false when it is blank (no sound). The pseudo-4-op
// flag comes with the 4-op one: two 2-op voices, not one of four operators.
bool read_entry(const uint8_t* p, bool drum, GmInstrument& instrument) {
    // After the name: note offsets at 0 and 2, velocity offset 4, detune 5, drum key 6, flags 7,
    // feedback and connection 8 and 9, then ten register bytes for each voice.
    const uint8_t* fields = p + name_bytes;
    uint8_t flags = fields[7];
    if (flags & flag_blank)
        return false;
    instrument.voices[0] = {patch_at(fields + 10, fields[8]), clamped_offset(fields)};
    instrument.voices[1] = {patch_at(fields + 10 + 2 * operator_bytes, fields[9]), clamped_offset(fields + 2)};
    // Flags 01h give two voices joined as four operators, 03h two separate voices, 00h a single
    // one.
    instrument.voice_count = (flags & (flag_four_operator | flag_pseudo_four)) ? 2 : 1;
    instrument.four_operator = (flags & flag_four_operator) && !(flags & flag_pseudo_four);
    instrument.writes_waveforms = true;
    instrument.velocity_offset = static_cast<int8_t>(fields[4]);
    // the layout gives the detune no unit: read as an OP2 fine tune's, 1/64 semitone
    instrument.second_voice_cents = static_cast<int16_t>(static_cast<int8_t>(fields[5]) * 100 / 64);
    // A key of 0 means none is given: the pitch stays unfixed here and the caller fills in the
    // drum's note.
    if (drum && fields[6] != 0) {
        instrument.fixed_pitch = true;
        instrument.fixed_note = fields[6] & 0x7F;
    }
    return true;
}

} // namespace

bool bank_wopl_recognised(const uint8_t* data, std::size_t size) {
    return size >= magic_bytes && std::memcmp(data, wopl_magic, magic_bytes) == 0;
}

bool bank_wopl_read(const uint8_t* data, std::size_t size, GmBank& bank, std::string& why, std::string& notice) {
    Layout layout;
    if (!layout_of(data, size, layout, why))
        return false;
    GmBank read = gm_default_bank();
    uint8_t global_flags = data[17];
    // The file decides both depths, replacing what the default bank had.
    read.depths = static_cast<uint8_t>(((global_flags & deep_tremolo) ? opl_rhythm_tremolo_depth : 0) |
                                       ((global_flags & deep_vibrato) ? opl_rhythm_vibrato_depth : 0));
    int missing_programs = 0, missing_drums = 0;
    const uint8_t* instruments = data + layout.instruments_at;
    for (std::size_t i = 0; i < fm_melodic_count; ++i) {
        GmInstrument instrument;
        // The count is tested first: with no melodic bank, this position already belongs to the
        // drums or to the end of the data. A blank or absent program keeps the default instrument.
        if (layout.melodic_banks > 0 && read_entry(instruments + i * layout.instrument_bytes, false, instrument))
            read.melodic[i] = instrument;
        else
            ++missing_programs;
    }
    // All melodic banks are skipped, not just the one used above.
    const uint8_t* drums = instruments + layout.melodic_banks * bank_instruments * layout.instrument_bytes;
    for (std::size_t i = 0; i < fm_percussion_count; ++i) {
        GmInstrument instrument;
        // A percussion bank is indexed by note from 0, the driver's table from its first drum:
        // slot 0 takes entry 35.
        std::size_t note = fm_first_drum_note + i;
        GmInstrument& drum = read.percussion[i];
        if (layout.percussion_banks > 0 && read_entry(drums + note * layout.instrument_bytes, true, instrument)) {
            // This has to come before the assignment below, which overwrites the default drum and
            // its group.
            instrument.drum_group = drum.drum_group; // which notes cut each other is General MIDI's
            if (!instrument.fixed_pitch) {
                instrument.fixed_pitch = true; // a drum without a key number sounds at its own note
                instrument.fixed_note = static_cast<uint8_t>(note);
            }
            drum = instrument; // on a melodic voice (drum_place 0)
        } else {
            ++missing_drums;
        }
    }
    notice = bank_missing_notice(missing_programs, missing_drums);
    bank = read;
    return true;
}
