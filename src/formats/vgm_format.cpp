#include "formats/vgm_format.h"

#include <algorithm>

#include "machine/pc/clock.h"

namespace {

constexpr uint32_t vgm_version = 0x151;
constexpr uint32_t gd3_version = 0x100;
constexpr uint32_t ym3812_clock_hz = 3579545;
constexpr uint32_t ymf262_clock_hz = 14318180;
constexpr int gd3_strings = 11; // track, game, system, author (each English, Japanese), date, converter, notes
constexpr uint16_t longest_wait = 0xFFFF;

// Header fields: offsets are relative to the field's own position.
constexpr std::size_t header_eof_offset = 0x04;
constexpr std::size_t header_version = 0x08;
constexpr std::size_t header_gd3_offset = 0x14;
constexpr std::size_t header_total_samples = 0x18;
constexpr std::size_t header_loop_offset = 0x1C;
constexpr std::size_t header_loop_samples = 0x20;
constexpr std::size_t header_data_offset = 0x34;
constexpr std::size_t header_ym3812_clock = 0x50;
constexpr std::size_t header_ymf262_clock = 0x5C;

// Low byte first by shifting, so the result does not depend on the host's byte order.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Code points from 10000h up become a surrogate pair: 1F600h less 10000h is F600h, whose upper ten
// bits give D83Dh and lower ten DE00h.
void append_utf16(std::vector<uint8_t>& out, char32_t code_point) {
    auto unit = [&out](uint32_t value) {
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>(value >> 8));
    };
    if (code_point < 0x10000) {
        unit(code_point);
        return;
    }
    code_point -= 0x10000;
    unit(0xD800 + (code_point >> 10));
    unit(0xDC00 + (code_point & 0x3FF));
}

// The next code point of well-formed UTF-8 at text[at], moving at past it;
// -1 where the bytes are not (an overlong form, a surrogate, a cut sequence).
int32_t next_utf8(const std::string& text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // The count of bytes that follow the lead: C2h-DFh one, E0h-EFh two, F0h-F4h three. Stray
    // continuation bytes, C0h, C1h and leads above F4h give -1.
    int extra = lead >= 0xF0 ? (lead <= 0xF4 ? 3 : -1) : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || text.size() - at <= static_cast<std::size_t>(extra))
        return -1;
    // The mask keeps the lead's payload bits: 1Fh, 0Fh or 07h for one, two or three following
    // bytes.
    int32_t code = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        uint8_t next = byte(at + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80)
            return -1;
        code = code << 6 | (next & 0x3F);
    }
    // Indexed by the number of following bytes: a code that would have fitted a shorter form is
    // refused, so E0h 80h 80h, which decodes to 0, fails against 800h.
    static const int32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    // The position moves only on success; after -1 it still points at the bad lead byte.
    at += static_cast<std::size_t>(extra) + 1;
    return code;
}

// The song's bytes as the tag's text: UTF-8 where they are valid UTF-8,
// else Latin-1 (players that read the tag expect Unicode, not the screen's
// code page). 00h shows as a blank, so no string ends early.
std::u32string tag_text(const std::string& text) {
    std::u32string utf8, latin1;
    bool valid = true;
    // One bad sequence rejects the UTF-8 reading of the whole text, so a string is never a mix of
    // the two encodings.
    for (std::size_t at = 0; at < text.size();) {
        int32_t code = next_utf8(text, at);
        if (code < 0) {
            valid = false;
            break;
        }
        utf8.push_back(static_cast<char32_t>(code));
    }
    // The cast to uint8_t comes first, so a byte such as E9h becomes code point E9h even where
    // char is signed.
    for (char byte : text)
        latin1.push_back(static_cast<uint8_t>(byte));
    std::u32string& chosen = valid ? utf8 : latin1;
    for (char32_t& code : chosen)
        if (code == 0)
            code = U' ';
    return chosen;
}

// The text as UTF-16LE with its ending 0 word.
void append_gd3_string(std::vector<uint8_t>& out, const std::string& text) {
    for (char32_t code : tag_text(text))
        append_utf16(out, code);
    append_utf16(out, 0);
}

} // namespace

std::vector<uint8_t> vgm_gd3_tag(const std::string& track_name, const std::string& notes) {
    std::vector<uint8_t> strings;
    append_gd3_string(strings, track_name);
    // Fills the nine strings between the track name and the notes with empty ones. Each still adds
    // its ending 0 word, as the strings are told apart only by their order.
    for (int i = 1; i < gd3_strings - 1; ++i)
        append_gd3_string(strings, "");
    append_gd3_string(strings, notes);
    uint8_t head[12] = {'G', 'd', '3', ' '};
    put32(head + 4, gd3_version);
    // The length counts the strings alone, not the 12 bytes of the head.
    put32(head + 8, static_cast<uint32_t>(strings.size()));
    std::vector<uint8_t> tag(std::begin(head), std::end(head));
    tag.reserve(sizeof head + strings.size());
    for (uint8_t byte : strings)
        tag.push_back(byte);
    return tag;
}

void vgm_header(uint8_t (&header)[vgm_header_bytes], uint64_t file_bytes, uint64_t gd3_at,
                uint64_t end_samples, uint64_t loop_at, uint64_t loop_samples, bool ymf262, bool dual) {
    std::fill(std::begin(header), std::end(header), uint8_t{0});
    std::copy_n("Vgm ", 4, header);
    put32(header + header_eof_offset, static_cast<uint32_t>(file_bytes - header_eof_offset));
    put32(header + header_version, vgm_version);
    put32(header + header_gd3_offset, static_cast<uint32_t>(gd3_at - header_gd3_offset));
    // the field holds 27 hours; a longer capture says so much and no more
    put32(header + header_total_samples, static_cast<uint32_t>(std::min<uint64_t>(end_samples, UINT32_MAX)));
    if (loop_samples > 0) {
        put32(header + header_loop_offset, static_cast<uint32_t>(loop_at - header_loop_offset));
        put32(header + header_loop_samples, static_cast<uint32_t>(std::min<uint64_t>(loop_samples, UINT32_MAX)));
    }
    put32(header + header_data_offset, static_cast<uint32_t>(vgm_header_bytes - header_data_offset));
    if (ymf262)
        put32(header + header_ymf262_clock, ymf262_clock_hz | (dual ? vgm_dual_chip : 0));
    else
        put32(header + header_ym3812_clock, ym3812_clock_hz);
}

// Callers repeat this until samples is 0. It must not be 0 on entry, since the short form stores
// the count less one: 1 gives 70h and 16 gives 7Fh.
std::size_t vgm_wait_command(uint64_t& samples, uint8_t* out) {
    if (samples <= 16) {
        out[0] = static_cast<uint8_t>(vgm_wait_short + samples - 1);
        samples = 0;
        return 1;
    }
    // These two lengths have one-byte commands of their own, against three bytes for the general
    // wait.
    if (samples == 735 || samples == 882) {
        out[0] = samples == 735 ? vgm_wait_735 : vgm_wait_882;
        samples = 0;
        return 1;
    }
    // A longer wait is split: 70000 samples give a command of 65535 and leave 4465 for the next
    // call.
    auto count = static_cast<uint16_t>(std::min<uint64_t>(samples, longest_wait));
    out[0] = vgm_wait;
    out[1] = static_cast<uint8_t>(count & 0xFF);
    out[2] = static_cast<uint8_t>(count >> 8);
    samples -= count;
    return 3;
}


namespace {

// A time of the program clock as the body's sample, counted from the
// output's origin as the render counts it (in samples on both sides).
uint64_t stamp_samples(uint64_t time_ms) {
    uint64_t at = time_ms * vgm_rate_hz / 1000;
    return at - std::min(at, clock_output_origin_ms() * vgm_rate_hz / 1000);
}

// Every byte of the file passes through here, so file_bytes stays the true file position even
// after the writer has emptied pending.
void stream_append(VgmStream& stream, const uint8_t* bytes, std::size_t count) {
    stream.pending.insert(stream.pending.end(), bytes, bytes + count);
    stream.file_bytes += count;
}

void stream_wait_until(VgmStream& stream, uint64_t stamp) {
    // A stamp at or before the present position adds no wait, so at_samples never runs backwards.
    if (stamp <= stream.at_samples)
        return;
    uint64_t samples = stamp - stream.at_samples;
    uint8_t command[3];
    while (samples > 0)
        stream_append(stream, command, vgm_wait_command(samples, command));
    stream.at_samples = stamp;
    // Taken after the waits, so it points at the first write of the new stamp; a loop marked later
    // at the same stamp needs it.
    stream.stamp_at_bytes = stream.file_bytes;
}

} // namespace

void vgm_stream_start(VgmStream& stream, bool ymf262, bool dual) {
    stream = {};
    stream.ymf262 = ymf262;
    stream.dual = ymf262 && dual;
    // the header is laid last, when its offsets and length are known
    const uint8_t placeholder[vgm_header_bytes] = {};
    stream_append(stream, placeholder, sizeof placeholder);
}

void vgm_stream_write(VgmStream& stream, uint16_t reg, uint8_t value, uint64_t time_ms) {
    stream_wait_until(stream, stamp_samples(time_ms));
    static constexpr uint8_t ymf262_codes[4] = {vgm_ymf262_write_first, vgm_ymf262_write_second,
                                                vgm_ymf262_chip2_write_first, vgm_ymf262_chip2_write_second};
    uint8_t code = stream.ymf262 ? ymf262_codes[reg >> 8 & 3] : vgm_ym3812_write;
    const uint8_t command[3] = {code, static_cast<uint8_t>(reg & 0xFF), value};
    stream_append(stream, command, sizeof command);
}

void vgm_stream_mark_loop(VgmStream& stream, uint64_t time_ms) {
    uint64_t stamp = stamp_samples(time_ms);
    stream_wait_until(stream, stamp);
    stream.looped = true;
    stream.loop_at_bytes = stamp == stream.at_samples ? stream.stamp_at_bytes : stream.file_bytes;
    stream.loop_at_samples = stream.at_samples;
}

void vgm_stream_meta_text(VgmStream& stream, uint8_t type, const std::string& text) {
    constexpr uint8_t meta_copyright = 0x02, meta_track_name = 0x03;
    // The first text of each type is kept, even an empty one, which is why a flag is used and not
    // a test for an empty string.
    if (type == meta_track_name && !stream.have_track_name) {
        stream.track_name = text;
        stream.have_track_name = true;
    } else if (type == meta_copyright && !stream.have_notes) {
        stream.notes = text;
        stream.have_notes = true;
    }
}

void vgm_stream_finish(VgmStream& stream, uint64_t end_samples, uint8_t (&header)[vgm_header_bytes]) {
    stream_wait_until(stream, end_samples);
    stream_append(stream, &vgm_end, 1);
    uint64_t gd3_at = stream.file_bytes;
    std::vector<uint8_t> tag = vgm_gd3_tag(stream.track_name, stream.notes);
    stream_append(stream, tag.data(), tag.size());
    uint64_t loop_samples = stream.looped && end_samples > stream.loop_at_samples ? end_samples - stream.loop_at_samples : 0;
    vgm_header(header, stream.file_bytes, gd3_at, end_samples, stream.loop_at_bytes, loop_samples, stream.ymf262,
               stream.dual);
}

namespace {

void mark_the_loop(VgmStream& stream, const SongLoopState& loop) {
    // Runs before each captured write but acts once, at the first one after the song's loop has
    // started.
    if (loop.started && !stream.looped)
        vgm_stream_mark_loop(stream, loop.start_ms);
}

// Past the loop's first pass the writes are the next pass's or the song's
// after the loop, which the loop section must not hold. (The pass that
// meets the end mark plays nothing after it before a jump: playback's rule.)
bool past_the_pass(const SongLoopState& loop, uint64_t time_ms) {
    return loop.passes_done >= 1 && (loop.looped || time_ms > loop.first_end_ms);
}

} // namespace

bool vgm_stream_write_looping(VgmStream& stream, const SongLoopState& loop, uint16_t reg, uint8_t value,
                              uint64_t time_ms) {
    if (!loop.passes_named) {
        if (past_the_pass(loop, time_ms))
            return false;
        mark_the_loop(stream, loop);
    }
    vgm_stream_write(stream, reg, value, time_ms);
    return true;
}

uint64_t vgm_stream_capture_end(VgmStream& stream, const SongLoopState& loop, uint64_t end_samples) {
    if (loop.passes_named || loop.passes_done < 1) {
        stream.looped = false; // played to its end, or stopped inside its first pass: no loop to repeat
        return end_samples;
    }
    mark_the_loop(stream, loop);
    return stamp_samples(loop.first_end_ms);
}
