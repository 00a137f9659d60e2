/*
 * Takes a song's bytes apart into chunks and events, makes one random change and puts the bytes
 * back together. parse_song fills a Song, apply or cross_songs alters it, and write_song joins it
 * up again behind the size limit in write_within. Events keep their delta, length and status form
 * as they were read, and whatever does not read as an event or a chunk stays in a tail or trailer,
 * so an unchanged song is written back byte for byte. Stored lengths and the header's track count
 * are separate from the data they describe: a change settles them afterwards or leaves them wrong
 * on purpose. Randomness comes from the caller's Rng, so the order of draws is part of the result.
 */
#include "smf_mutator.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace smf_mutator {
namespace {

// Four id bytes and a 32-bit big-endian length.
constexpr std::size_t chunk_header_bytes = 8;
constexpr std::size_t header_body_bytes = 6; // format, track count, division
// Longer runs of continuation bytes are left in the tail unread: the
// player reads any number, but no song has them.
constexpr std::size_t longest_quantity = 10;

// Gives 0 to count - 1. A count of 0 also gives 0, which avoids a division by zero but is no valid
// index into an empty list, so callers that index check for emptiness first.
uint32_t below(Rng& rng, uint32_t count) {
    return count == 0 ? 0 : static_cast<uint32_t>(rng() % count);
}

bool one_in(Rng& rng, uint32_t count) {
    return below(rng, count) == 0;
}

template <class T, std::size_t N>
T pick(Rng& rng, const T (&choices)[N]) {
    return choices[below(rng, N)];
}

uint8_t random_byte(Rng& rng) {
    return static_cast<uint8_t>(below(rng, 256));
}

// Data bytes are 0-7F; now and then one that is not, which the player reads
// as data all the same.
uint8_t data_byte(Rng& rng) {
    // Half of the random bytes fall below 80h anyway, so about one byte in 32 is outside the data
    // range.
    return one_in(rng, 16) ? random_byte(rng) : static_cast<uint8_t>(below(rng, 128));
}

void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

uint32_t big_endian_32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void put_big_endian_16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

// A variable-length quantity, padded with leading 80h bytes to min_bytes.
Bytes quantity(uint64_t value, std::size_t min_bytes = 1) {
    // Groups are collected lowest first and reversed on output. 200 is C8h: groups 48h and 01h,
    // written as 81 48; with min_bytes 3 it becomes 80 81 48. The do-while gives a value of 0 its
    // one byte.
    Bytes groups;
    do {
        groups.push_back(static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    // Zero groups added here are the most significant ones after the reversal, so the padding
    // leaves the value alone.
    while (groups.size() < min_bytes)
        groups.push_back(0);
    Bytes out(groups.rbegin(), groups.rend());
    // The last byte must stay without the high bit: that is what ends the quantity for a reader.
    for (std::size_t n = 0; n + 1 < out.size(); ++n)
        out[n] |= 0x80;
    return out;
}

uint64_t value_of(const Bytes& quantity_bytes) {
    uint64_t value = 0;
    // Ten bytes carry 70 bits, more than fit. The value sticks at UINT64_MAX instead of wrapping,
    // so an oversized length still compares as larger than the data left.
    for (uint8_t byte : quantity_bytes)
        value = value > (UINT64_MAX >> 7) ? UINT64_MAX : (value << 7) | (byte & 0x7F);
    return value;
}

// The bytes are kept as read, not just their value, so that a padded quantity is written back in
// the same form. On failure position has already moved; read_track puts it back.
bool read_quantity(const uint8_t* data, std::size_t size, std::size_t& position, Bytes& bytes) {
    bytes.clear();
    while (position < size && bytes.size() < longest_quantity) {
        uint8_t byte = data[position++];
        bytes.push_back(byte);
        if (byte < 0x80)
            return true;
    }
    return false;
}

// Program change (C0h) and channel pressure (D0h) carry one data byte, the other channel messages
// two. Meant for channel statuses only.
std::size_t data_bytes(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// One event at position; false (position anywhere) when the bytes there do
// not make a whole one. Running status as files have it: channel messages
// set it, meta and sysex events cancel it.
bool read_event(const uint8_t* data, std::size_t size, std::size_t& position, uint8_t& running,
                Event& event) {
    if (!read_quantity(data, size, position, event.delta) || position >= size)
        return false;
    // A byte below 80h is not consumed here: it is the first data byte of an event under running
    // status. event.status then holds the status in force, so later code can use it whether or not
    // the byte was written.
    if (data[position] >= 0x80) {
        event.status = data[position++];
        event.has_status = true;
    } else if (running != 0) {
        event.status = running;
        event.has_status = false;
    } else {
        return false;
    }
    Layout layout = layout_of(event.status);
    if (layout == Layout::channel) {
        std::size_t count = data_bytes(event.status);
        // position never exceeds size, so the subtraction cannot wrap; position + count would need
        // an overflow check of its own.
        if (size - position < count)
            return false;
        event.data.assign(data + position, data + position + count);
        position += count;
        running = event.status;
        return true;
    }
    // Every status from F0h up other than F0h and F7h has this layout, so a type byte is read
    // after F1h or FEh just as after FFh.
    if (layout == Layout::meta) {
        if (position >= size)
            return false;
        event.meta_type = data[position++];
    }
    // The comparison is made in 64 bits, before the cast to size_t below, so a huge length is
    // rejected rather than cut down to a small one.
    if (!read_quantity(data, size, position, event.length) || value_of(event.length) > size - position)
        return false;
    auto count = static_cast<std::size_t>(value_of(event.length));
    event.data.assign(data + position, data + position + count);
    position += count;
    running = 0;
    return true;
}

// Splits a track into the events that read whole and a tail holding everything from the first one
// that does not. Each successful read consumes at least a delta byte, so the loop ends.
void read_track(const uint8_t* data, std::size_t size, Chunk& chunk) {
    std::size_t position = 0;
    uint8_t running = 0;
    while (position < size) {
        std::size_t start = position;
        Event event;
        if (!read_event(data, size, position, running, event)) {
            // The failed read may have stopped in the middle of the event. The tail has to begin
            // at its delta, or those bytes would be lost on writing.
            position = start;
            break;
        }
        chunk.events.push_back(std::move(event));
    }
    chunk.tail.assign(data + position, data + size);
}

void write_event(Bytes& out, const Event& event) {
    append(out, event.delta);
    if (event.has_status)
        out.push_back(event.status);
    Layout layout = layout_of(event.status);
    if (layout == Layout::meta)
        out.push_back(event.meta_type);
    // The stored length bytes are written even where they disagree with the data;
    // change_meta_length depends on that.
    if (layout != Layout::channel)
        append(out, event.length);
    append(out, event.data);
}

Bytes track_body(const Chunk& chunk) {
    Bytes body;
    for (const Event& event : chunk.events)
        write_event(body, event);
    append(body, chunk.tail);
    return body;
}

// A track's body field is left empty by parse_song, so its size is found by writing out its events
// and tail.
std::size_t body_size(const Chunk& chunk) {
    return chunk.is_track ? track_body(chunk).size() : chunk.body.size();
}

// With Lengths::mostly_fixed the old length survives one time in eight; Lengths::kept leaves it
// alone without drawing from rng. Call it after the change, since it measures the chunk as it is
// now.
void settle_length(Chunk& chunk, Lengths lengths, Rng& rng) {
    bool keep = lengths == Lengths::kept || (lengths == Lengths::mostly_fixed && one_in(rng, 8));
    if (!keep)
        chunk.length = static_cast<uint32_t>(body_size(chunk));
}

// ---- events -------------------------------------------------------------

constexpr uint8_t meta_types[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0A,
                                  0x20, 0x21, 0x2F, 0x51, 0x54, 0x58, 0x59, 0x7F};

Bytes some_text(Rng& rng) {
    static constexpr uint8_t odd_bytes[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0xB0, 0xFF};
    // Up to 16 characters, and possibly none. Three in four are printable, 20h to 7Eh; the others
    // come from odd_bytes.
    Bytes text(below(rng, 17));
    for (uint8_t& byte : text)
        byte = one_in(rng, 4) ? pick(rng, odd_bytes) : static_cast<uint8_t>(' ' + below(rng, 95));
    return text;
}

// Data as the meta type has it, now and then some random bytes instead.
Bytes meta_data(uint8_t type, Rng& rng) {
    if (one_in(rng, 8)) {
        Bytes data(below(rng, 9));
        for (uint8_t& byte : data)
            byte = random_byte(rng);
        return data;
    }
    switch (type) {
    case 0x2F:
        return {};
    case 0x51: {
        // Microseconds per quarter note in three bytes, high byte first: 500000 is 120 beats a
        // minute, and 60000000 / 240 = 250000 is 240. The rest are zero, very small values and the
        // largest that fits.
        static constexpr uint32_t tempos[] = {500000, 0, 1, 999, 1000, 0xFFFFFF, 60000000 / 240};
        uint32_t tempo = one_in(rng, 3) ? below(rng, 0x1000000) : pick(rng, tempos);
        return {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8), static_cast<uint8_t>(tempo)};
    }
    case 0x58:
        return {data_byte(rng), static_cast<uint8_t>(below(rng, 8)), 24, 8};
    case 0x59:
        return {random_byte(rng), static_cast<uint8_t>(below(rng, 2))};
    case 0x54:
        return {data_byte(rng), data_byte(rng), data_byte(rng), data_byte(rng), data_byte(rng)};
    case 0x20:
    case 0x21:
        return {static_cast<uint8_t>(below(rng, 16))};
    case 0x00:
        return {random_byte(rng), random_byte(rng)};
    default:
        return some_text(rng);
    }
}

// The status is written out because running status only ever stands for a channel message. The
// length is taken last, from the data just made, so the two agree.
void make_meta(Event& event, uint8_t type, Rng& rng) {
    event.has_status = true;
    event.status = 0xFF;
    event.meta_type = type;
    event.data = meta_data(type, rng);
    event.length = quantity(event.data.size());
}

void make_sysex(Event& event, Rng& rng) {
    event.has_status = true;
    event.status = one_in(rng, 4) ? 0xF7 : 0xF0;
    event.data.assign(below(rng, 8), 0);
    for (uint8_t& byte : event.data)
        byte = data_byte(rng);
    // The closing F7h counts as data, so it goes in before the length is taken: F0h with three
    // data bytes gets a length of 4.
    if (event.status == 0xF0)
        event.data.push_back(0xF7);
    event.length = quantity(event.data.size());
}

// Data bytes the message kind looks at, then as many as it takes.
void fill_channel_data(Event& event, Rng& rng) {
    static constexpr uint8_t controllers[] = {0x00, 0x01, 0x06, 0x07, 0x0A, 0x0B, 0x20, 0x40,
                                              0x64, 0x65, 0x66, 0x78, 0x79, 0x7B, 0x7F};
    static constexpr uint8_t velocities[] = {0, 1, 64, 100, 127};
    // The size depends on the status, so the status must be set first. The kinds handled by name
    // below all take two bytes, which makes data[1] valid; C0h and D0h, with one, go to the
    // default loop.
    event.data.resize(data_bytes(event.status));
    switch (event.status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
        // Half the notes lie between 36 and 83, which makes it likelier that separate events hit
        // the same note.
        event.data[0] = one_in(rng, 2) ? static_cast<uint8_t>(36 + below(rng, 48)) : data_byte(rng);
        event.data[1] = one_in(rng, 2) ? pick(rng, velocities) : data_byte(rng);
        break;
    case 0xB0:
        event.data[0] = one_in(rng, 4) ? data_byte(rng) : pick(rng, controllers);
        event.data[1] = data_byte(rng);
        break;
    default:
        for (uint8_t& byte : event.data)
            byte = data_byte(rng);
        break;
    }
}

// Turns any event into a channel message, whatever it was before: the old type and length are
// cleared and the data is remade. The delta is left as it is.
void make_channel(Event& event, uint8_t status, Rng& rng) {
    event.has_status = true;
    event.status = status;
    event.meta_type = 0;
    event.length.clear();
    fill_channel_data(event, rng);
}

uint8_t some_channel_status(Rng& rng) {
    uint8_t channel = one_in(rng, 4) ? 9 : static_cast<uint8_t>(below(rng, 16)); // 9: the drums
    // The kind is 0 to 6, so the result runs from 80h to EFh and never reaches the system
    // statuses. Kind 1 on channel 9 gives 99h.
    return static_cast<uint8_t>(0x80 + 0x10 * below(rng, 7) + channel);
}

Bytes some_delta(Rng& rng, const Bytes& old) {
    static constexpr uint32_t past_31_bits[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    uint64_t value = value_of(old);
    switch (below(rng, 8)) {
    case 0:
        return {0};
    case 1:
        return quantity(1 + below(rng, 0x7F));
    case 2:
        // From 80h to 3FFFh, the values that need exactly two bytes; the next case covers three
        // and four bytes, 4000h to 0FFFFFFFh.
        return quantity(0x80 + below(rng, 0x3F80));
    case 3:
        return quantity(0x4000 + below(rng, 0x0FFFC000));
    case 4:
        return quantity(0x0FFFFFFF); // the longest four-byte quantity
    case 5:
        return quantity(pick(rng, past_31_bits)); // five bytes; the player's delta is signed
    case 6:
        // A delta of 5 padded to three bytes is 80 80 05. A value that already needs more bytes
        // than asked for comes out in its shortest form.
        return quantity(value, 2 + below(rng, 3)); // the same value, not in its shortest form
    default: {
        uint64_t step = 1 + below(rng, 16);
        // The step down stops at zero: a delta of 3 with a step of 10 becomes 0 instead of
        // wrapping to a huge value.
        return quantity(one_in(rng, 2) ? value + step : value - std::min(value, step));
    }
    }
}

// The running status in force before events[index].
uint8_t running_before(const Chunk& chunk, std::size_t index) {
    // Events without a status byte hold the one they were read with, so each event's status can be
    // used directly. Meta and sysex events reset the result to 0, as read_event does.
    uint8_t running = 0;
    for (std::size_t n = 0; n < index; ++n)
        running = layout_of(chunk.events[n].status) == Layout::channel ? chunk.events[n].status : 0;
    return running;
}

// A change at `index` may take away the running status the next event
// reads with; writing that one's status out keeps its meaning, mostly.
void keep_next_status(Chunk& chunk, std::size_t index, Rng& rng) {
    // index may be one past the last event, when the change was at the end of the track; then
    // there is nothing to keep.
    if (index < chunk.events.size() && !chunk.events[index].has_status && !one_in(rng, 4))
        chunk.events[index].has_status = true;
}

// Needs at least one event in the track; apply picks its tracks so. The same holds for
// change_delta and delete_event.
bool change_event_kind(Chunk& chunk, Rng& rng) {
    std::size_t index = below(rng, static_cast<uint32_t>(chunk.events.size()));
    Event& event = chunk.events[index];
    bool channel = layout_of(event.status) == Layout::channel;
    switch (below(rng, 4)) {
    case 0: { // another message on the same channel
        uint32_t kind = below(rng, 7);
        uint32_t to = channel ? event.status & 0x0F : below(rng, 16);
        make_channel(event, static_cast<uint8_t>(0x80 + 0x10 * kind + to), rng);
        break;
    }
    case 1: // the same message on another channel
        if (channel) {
            uint8_t to = one_in(rng, 3) ? 9 : static_cast<uint8_t>(below(rng, 16));
            // Only the channel bits change and the data stays. The status has to be written out,
            // since the one running before the event may name another channel.
            event.status = static_cast<uint8_t>((event.status & 0xF0) | to);
            event.has_status = true;
        } else {
            make_channel(event, some_channel_status(rng), rng);
        }
        break;
    case 2: // another meta type; a meta event keeps its data half the time
        if (event.status == 0xFF && one_in(rng, 2))
            event.meta_type = one_in(rng, 4) ? random_byte(rng) : pick(rng, meta_types);
        else
            make_meta(event, one_in(rng, 8) ? random_byte(rng) : pick(rng, meta_types), rng);
        break;
    default: // sysex, or a system status the player reads as a meta event
        if (one_in(rng, 4)) {
            make_meta(event, pick(rng, meta_types), rng);
            // Gives F1h to FEh. F7h is moved to F8h because it has the sysex layout, and
            // write_event would then leave out the type byte that make_meta has set.
            event.status = static_cast<uint8_t>(0xF1 + below(rng, 14));
            if (event.status == 0xF7)
                event.status = 0xF8;
        } else {
            make_sysex(event, rng);
        }
        break;
    }
    keep_next_status(chunk, index + 1, rng);
    return true;
}

bool change_delta(Chunk& chunk, Rng& rng) {
    Event& event = chunk.events[below(rng, static_cast<uint32_t>(chunk.events.size()))];
    event.delta = some_delta(rng, event.delta);
    return true;
}

// A status byte dropped (the same as the one running, mostly: the meaning
// stays; otherwise the data is read under another status) or written out.
bool change_running_status(Chunk& chunk, Rng& rng) {
    std::vector<std::size_t> drop_same, drop_other, write_out;
    uint8_t running = 0;
    for (std::size_t n = 0; n < chunk.events.size(); ++n) {
        const Event& event = chunk.events[n];
        bool channel = layout_of(event.status) == Layout::channel;
        if (!event.has_status)
            write_out.push_back(n);
        else if (channel)
            (event.status == running ? drop_same : drop_other).push_back(n);
        running = channel ? event.status : 0;
    }
    // drop_same stands twice, so the search starts there half the time. An empty group passes the
    // turn to the next one round: a start at write_out with nothing in it goes on to drop_other,
    // then to drop_same.
    std::vector<std::size_t>* groups[] = {&drop_same, &drop_same, &write_out, &drop_other};
    uint32_t first = below(rng, 4);
    for (uint32_t n = 0; n < 4; ++n) {
        std::vector<std::size_t>& group = *groups[(first + n) % 4];
        if (group.empty())
            continue;
        Event& event = chunk.events[group[below(rng, static_cast<uint32_t>(group.size()))]];
        // Only the flag flips; event.status keeps the old value. If C0h is dropped after a 90h
        // event, a reader takes two data bytes instead of one, and the second is the next event's
        // delta.
        event.has_status = !event.has_status;
        return true;
    }
    return false;
}

bool change_meta_length(Chunk& chunk, Rng& rng) {
    std::vector<std::size_t> candidates;
    for (std::size_t n = 0; n < chunk.events.size(); ++n)
        if (layout_of(chunk.events[n].status) != Layout::channel)
            candidates.push_back(n);
    if (candidates.empty())
        return false;
    Event& event = chunk.events[candidates[below(rng, static_cast<uint32_t>(candidates.size()))]];
    static constexpr uint32_t huge[] = {0x80, 0x3FFF, 0x4000, 0xFFFF, 0x0FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
    uint64_t size = event.data.size();
    switch (below(rng, 6)) {
    case 0: // agrees, in the shortest form or padded
        event.length = quantity(size, one_in(rng, 4) ? 2 + below(rng, 3) : 1);
        break;
    case 1: // reaches past its data
        // The data itself does not grow, so a reader takes the first one to four bytes of what
        // follows as part of this event.
        event.length = quantity(size + 1 + below(rng, 4));
        break;
    case 2: // falls short of it
        event.length = quantity(size - std::min<uint64_t>(size, 1 + below(rng, 4)));
        break;
    case 3:
        event.length = quantity(pick(rng, huge));
        break;
    case 4: // more data, the length agreeing
        for (uint32_t n = 1 + below(rng, 8); n > 0; --n) {
            // The + 1 allows a place after the last byte, and makes the insertion valid for empty
            // data.
            uint32_t at = below(rng, static_cast<uint32_t>(event.data.size() + 1));
            event.data.insert(event.data.begin() + at, random_byte(rng));
        }
        event.length = quantity(event.data.size());
        break;
    default: // less data, the length agreeing
        event.data.resize(below(rng, static_cast<uint32_t>(event.data.size() + 1)));
        event.length = quantity(event.data.size());
        break;
    }
    return true;
}

Event some_event(const Chunk& chunk, Rng& rng) {
    Event event;
    // The usual delta is 0 to 96 ticks. It is set before the kind is chosen, because the make
    // functions leave the delta alone.
    event.delta = one_in(rng, 4) ? some_delta(rng, {0}) : quantity(below(rng, 97));
    switch (below(rng, 6)) {
    case 0:
        if (!chunk.events.empty()) { // a copy of one the track has, standing alone
            // Assigning the copy overwrites the whole event, so the fresh delta is put aside
            // first; half the time it replaces the copied one.
            Bytes delta = std::move(event.delta);
            event = chunk.events[below(rng, static_cast<uint32_t>(chunk.events.size()))];
            event.has_status = true;
            if (one_in(rng, 2))
                event.delta = std::move(delta);
            break;
        }
        [[fallthrough]];
    case 1:
    case 2:
        make_channel(event, some_channel_status(rng), rng);
        break;
    case 3:
        make_meta(event, one_in(rng, 8) ? random_byte(rng) : pick(rng, meta_types), rng);
        break;
    case 4:
        make_meta(event, 0x2F, rng); // end of track, here rather than last
        break;
    default:
        make_sysex(event, rng);
        break;
    }
    return event;
}

bool insert_event(Chunk& chunk, Rng& rng) {
    std::size_t index = below(rng, static_cast<uint32_t>(chunk.events.size() + 1));
    Event event = some_event(chunk, rng);
    // Leaving the status out is harmless to the meaning only when the same one is already running,
    // for example a 90h event placed after another 90h event.
    if (layout_of(event.status) == Layout::channel && running_before(chunk, index) == event.status &&
        one_in(rng, 2))
        event.has_status = false;
    chunk.events.insert(chunk.events.begin() + static_cast<std::ptrdiff_t>(index), std::move(event));
    // The event that stood at index is now at index + 1 and may have relied on a status that the
    // new event replaces or cancels.
    keep_next_status(chunk, index + 1, rng);
    return true;
}

bool delete_event(Chunk& chunk, Rng& rng) {
    std::size_t index = below(rng, static_cast<uint32_t>(chunk.events.size()));
    // An event without its own status byte does not alter the running status, so removing it
    // cannot affect the next one. This comes before the erase, while the next event is still at
    // index + 1.
    if (chunk.events[index].has_status)
        keep_next_status(chunk, index + 1, rng);
    chunk.events.erase(chunk.events.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

// ---- chunks -------------------------------------------------------------

std::vector<std::size_t> tracks_of(const Song& song) {
    std::vector<std::size_t> tracks;
    for (std::size_t n = 0; n < song.chunks.size(); ++n)
        if (song.chunks[n].is_track)
            tracks.push_back(n);
    return tracks;
}

// Finds the first MThd chunk wherever it stands, with at least the six bytes that callers write
// into. The pointer is into song.chunks and holds only until that list changes.
Chunk* header_of(Song& song) {
    for (Chunk& chunk : song.chunks)
        if (std::memcmp(chunk.id, "MThd", 4) == 0 && chunk.body.size() >= header_body_bytes)
            return &chunk;
    return nullptr;
}

// After tracks came or went the header's count follows, mostly.
void settle_track_count(Song& song, Rng& rng) {
    Chunk* header = header_of(song);
    // Body bytes 2 and 3 hold the count. The tracks are counted here, so the call must come after
    // the insertion or removal.
    if (header != nullptr && !one_in(rng, 4))
        put_big_endian_16(header->body.data() + 2, static_cast<uint32_t>(tracks_of(song).size()));
}

std::size_t pick_one(const std::vector<std::size_t>& indices, Rng& rng) {
    return indices[below(rng, static_cast<uint32_t>(indices.size()))];
}

// Where a chunk may go: anywhere after the first (the header's place).
std::size_t some_place(const Song& song, Rng& rng) {
    std::size_t first = std::min<std::size_t>(1, song.chunks.size());
    // With three chunks this gives 1, 2 or 3, the last meaning the end. An empty song gives 0.
    return first + below(rng, static_cast<uint32_t>(song.chunks.size() - first + 1));
}

bool swap_tracks(Song& song, Rng& rng) {
    // now and then any two chunks, the header among them
    std::vector<std::size_t> indices = tracks_of(song);
    if (indices.size() < 2 || one_in(rng, 8)) {
        indices.clear();
        for (std::size_t n = 0; n < song.chunks.size(); ++n)
            indices.push_back(n);
    }
    if (indices.size() < 2)
        return false;
    std::size_t a = below(rng, static_cast<uint32_t>(indices.size()));
    // The offset from a is 1 to size - 1, so b always differs from a. With three entries and a =
    // 2, b is 0 or 1.
    std::size_t b = (a + 1 + below(rng, static_cast<uint32_t>(indices.size() - 1))) % indices.size();
    std::swap(song.chunks[indices[a]], song.chunks[indices[b]]);
    return true;
}

bool copy_track(Song& song, Rng& rng) {
    std::vector<std::size_t> tracks = tracks_of(song);
    if (tracks.empty())
        return false;
    // A separate copy is needed because the insertion may move the chunks in memory.
    Chunk copy = song.chunks[pick_one(tracks, rng)];
    song.chunks.insert(song.chunks.begin() + static_cast<std::ptrdiff_t>(some_place(song, rng)), std::move(copy));
    settle_track_count(song, rng);
    return true;
}

bool drop_track(Song& song, Rng& rng) {
    std::vector<std::size_t> tracks = tracks_of(song);
    if (tracks.empty())
        return false;
    song.chunks.erase(song.chunks.begin() + static_cast<std::ptrdiff_t>(pick_one(tracks, rng)));
    settle_track_count(song, rng);
    return true;
}

bool change_header(Song& song, Rng& rng) {
    Chunk* header = header_of(song);
    if (header == nullptr)
        return false;
    uint8_t* body = header->body.data();
    auto tracks = static_cast<uint32_t>(tracks_of(song).size());
    switch (below(rng, 4)) {
    case 0: {
        // Right, too high by one to three, one too low (but not below zero), none, the largest, or
        // random.
        uint32_t counts[] = {tracks, tracks + 1 + below(rng, 3), tracks - std::min(tracks, 1u), 0, 0xFFFF,
                             below(rng, 0x10000)};
        put_big_endian_16(body + 2, pick(rng, counts));
        break;
    }
    case 1: {
        uint32_t formats[] = {0, 1, 2, below(rng, 0x10000)};
        put_big_endian_16(body, pick(rng, formats));
        break;
    }
    case 2: { // ticks per quarter, or SMPTE frames and ticks per frame
        // A set high bit selects SMPTE: the high byte is the negative frame rate and the low byte
        // the ticks per frame. E728h is E7h = -25 and 28h = 40, so 25 frames of 40 ticks.
        uint32_t divisions[] = {1, 24, 96, 480, 0x7FFF, 0, 0xE728, 0xE250, 0x8000 | below(rng, 0x8000), 0xFFFF};
        put_big_endian_16(body + 4, pick(rng, divisions));
        break;
    }
    default: // a longer header body, or back to six bytes
        if (header->body.size() > header_body_bytes && one_in(rng, 2))
            header->body.resize(header_body_bytes);
        else
            for (uint32_t n = 1 + below(rng, 4); n > 0; --n)
                header->body.push_back(random_byte(rng));
        // One time in four the old length stays, and a reader then takes any added bytes as the
        // start of the next chunk.
        if (!one_in(rng, 4))
            header->length = static_cast<uint32_t>(header->body.size());
        break;
    }
    return true;
}

bool change_chunk_length(Song& song, Rng& rng) {
    if (song.chunks.empty())
        return false;
    Chunk& chunk = song.chunks[below(rng, static_cast<uint32_t>(song.chunks.size()))];
    auto size = static_cast<uint32_t>(body_size(chunk));
    // Only the length field will change, never the body. A length that is too short makes a reader
    // look for the next chunk inside this one; one that is too long swallows the chunks after it.
    uint32_t lengths[] = {size + 1 + below(rng, 4), size - std::min(size, 1 + below(rng, 4)), size, 0, 0xFFFF,
                          0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, static_cast<uint32_t>(rng())};
    chunk.length = pick(rng, lengths);
    return true;
}

// Carries out one mutation and returns false, with the song unchanged, when there is nothing it
// can work on. The lengths choice matters only for event-level mutations; the others handle
// lengths and the track count themselves.
bool apply(Song& song, Mutation mutation, Lengths lengths, Rng& rng) {
    if (is_event_level(mutation)) {
        std::vector<std::size_t> tracks;
        // Inserting works on a track with no events. The other event mutations pick an existing
        // one, so empty tracks are left out for them.
        for (std::size_t n = 0; n < song.chunks.size(); ++n)
            if (song.chunks[n].is_track && (mutation == Mutation::insert_event || !song.chunks[n].events.empty()))
                tracks.push_back(n);
        if (tracks.empty())
            return false;
        Chunk& chunk = song.chunks[pick_one(tracks, rng)];
        bool changed = false;
        switch (mutation) {
        case Mutation::event_kind:
            changed = change_event_kind(chunk, rng);
            break;
        case Mutation::delta:
            changed = change_delta(chunk, rng);
            break;
        case Mutation::running_status:
            changed = change_running_status(chunk, rng);
            break;
        case Mutation::meta_length:
            changed = change_meta_length(chunk, rng);
            break;
        case Mutation::insert_event:
            changed = insert_event(chunk, rng);
            break;
        default:
            changed = delete_event(chunk, rng);
            break;
        }
        if (changed)
            settle_length(chunk, lengths, rng);
        return changed;
    }
    switch (mutation) {
    case Mutation::track_order:
        return swap_tracks(song, rng);
    case Mutation::track_copy:
        return copy_track(song, rng);
    case Mutation::track_drop:
        return drop_track(song, rng);
    case Mutation::header:
        return change_header(song, rng);
    default:
        return change_chunk_length(song, rng);
    }
}

// bytes is replaced only when the result fits, so the callers' song stays intact after a refusal.
bool write_within(const Song& song, std::size_t max_size, Bytes& bytes) {
    Bytes out = write_song(song);
    if (out.size() > max_size)
        return false;
    bytes = std::move(out);
    return true;
}

} // namespace

Layout layout_of(uint8_t status) {
    if (status < 0xF0)
        return Layout::channel;
    return status == 0xF0 || status == 0xF7 ? Layout::sysex : Layout::meta;
}

// Fails only on input too short for one chunk header. Any longer input gives at least one chunk,
// whatever its id.
bool parse_song(const uint8_t* data, std::size_t size, Song& song) {
    song = {};
    if (size < chunk_header_bytes)
        return false;
    std::size_t position = 0;
    while (size - position >= chunk_header_bytes) {
        Chunk chunk;
        std::memcpy(chunk.id, data + position, sizeof chunk.id);
        chunk.length = big_endian_32(data + position + 4);
        position += chunk_header_bytes;
        // chunk.length keeps the declared value while the body takes only what is there: FFFFFFFFh
        // with 20 bytes left reads 20 and is still written back as FFFFFFFFh.
        std::size_t body = std::min<std::size_t>(chunk.length, size - position);
        chunk.is_track = std::memcmp(chunk.id, "MTrk", 4) == 0;
        if (chunk.is_track)
            read_track(data + position, body, chunk);
        else
            chunk.body.assign(data + position, data + position + body);
        position += body;
        song.chunks.push_back(std::move(chunk));
    }
    // Fewer than eight bytes are left here, too few for another header.
    song.trailer.assign(data + position, data + size);
    return true;
}

Bytes write_song(const Song& song) {
    Bytes out;
    for (const Chunk& chunk : song.chunks) {
        out.insert(out.end(), chunk.id, chunk.id + sizeof chunk.id);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(chunk.length >> shift));
        append(out, chunk.is_track ? track_body(chunk) : chunk.body);
    }
    append(out, song.trailer);
    return out;
}

bool is_event_level(Mutation mutation) {
    // Relies on the order of the enumerators: the event mutations must come first, with
    // delete_event the last of them.
    return mutation <= Mutation::delete_event;
}

bool mutate_song(Bytes& song, Mutation mutation, Lengths lengths, std::size_t max_size, Rng& rng) {
    Song parsed;
    if (!parse_song(song.data(), song.size(), parsed) || !apply(parsed, mutation, lengths, rng))
        return false;
    return write_within(parsed, max_size, song);
}

bool mutate_song(Bytes& song, std::size_t max_size, Rng& rng) {
    Song parsed;
    if (!parse_song(song.data(), song.size(), parsed))
        return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Each attempt starts from the parsed original, so a change that came out too large leaves
        // no trace in the next one.
        Song changed = parsed;
        // The cast needs the enumerators to run from 0 to mutation_count - 1 without gaps.
        auto mutation = static_cast<Mutation>(below(rng, mutation_count));
        if (apply(changed, mutation, Lengths::mostly_fixed, rng) && write_within(changed, max_size, song))
            return true;
    }
    return false;
}

bool cross_songs(Bytes& song, const Bytes& other, std::size_t max_size, Rng& rng) {
    Song ours, theirs;
    if (!parse_song(song.data(), song.size(), ours) || !parse_song(other.data(), other.size(), theirs))
        return false;
    std::vector<std::size_t> our_tracks = tracks_of(ours), their_tracks = tracks_of(theirs);
    if (their_tracks.empty())
        return false;
    const Chunk& given = theirs.chunks[pick_one(their_tracks, rng)];
    // Without a track of our own only adding is possible, since the other two cases pick from
    // our_tracks.
    switch (our_tracks.empty() ? 1 : below(rng, 3)) {
    case 0: // one of our tracks replaced by theirs
        ours.chunks[pick_one(our_tracks, rng)] = given;
        break;
    case 1: // theirs added
        ours.chunks.insert(ours.chunks.begin() + static_cast<std::ptrdiff_t>(some_place(ours, rng)), given);
        settle_track_count(ours, rng);
        break;
    default: { // the first events of one of ours, then the last of theirs
        Chunk& chunk = ours.chunks[pick_one(our_tracks, rng)];
        // Both cuts may fall at either end, so all or none of either track's events can be taken.
        // The first event taken from theirs may lack a status byte and is then read under the
        // status our part leaves running.
        chunk.events.resize(below(rng, static_cast<uint32_t>(chunk.events.size() + 1)));
        std::size_t from = below(rng, static_cast<uint32_t>(given.events.size() + 1));
        chunk.events.insert(chunk.events.end(), given.events.begin() + static_cast<std::ptrdiff_t>(from),
                            given.events.end());
        // The tail follows the last event, which now comes from their track, so our own is
        // replaced with it.
        chunk.tail = given.tail;
        settle_length(chunk, Lengths::mostly_fixed, rng);
        break;
    }
    }
    return write_within(ours, max_size, song);
}

} // namespace smf_mutator
