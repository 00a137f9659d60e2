/*
 * Makes one random change to the events of a track: an event's kind, delta, status byte, length or
 * data, or which events there are. The change functions draw their target with the Rng, edit the
 * Chunk in place and return whether they found something to change. The make_ helpers fill in
 * everything but the delta, so an event changed in kind keeps its time. An event's status field
 * holds the status it goes under even when has_status is false, which is how the running status
 * can be worked out here. The chunk's own length is not adjusted, whatever happens to the size of
 * its body.
 */
#include <algorithm>
#include <vector>

#include "smf_mutator_detail.h"

namespace smf_mutator::detail {
namespace {

constexpr uint8_t meta_types[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0A,
                                  0x20, 0x21, 0x2F, 0x51, 0x54, 0x58, 0x59, 0x7F};

// Up to 16 characters, possibly none: about a quarter come from odd_bytes, the rest are printable
// ASCII, as ' ' plus 0 to 94 gives 20h to 7Eh.
Bytes some_text(Rng& rng) {
    static constexpr uint8_t odd_bytes[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0xB0, 0xFF};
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
        static constexpr uint32_t tempos[] = {500000, 0, 1, 999, 1000, 0xFFFFFF, 60000000 / 240};
        // Goes out in three bytes, the high one first: 500000 is 07A120h and becomes 07 A1 20. The
        // random draw stays below 1000000h, so no bits are lost.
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

// The length is taken from the data just made, so a new meta event starts out consistent;
// change_meta_length is what makes the two disagree.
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
    // The closing F7 counts as data, so it has to be there before the length is taken: three drawn
    // bytes give a length of 4.
    if (event.status == 0xF0)
        event.data.push_back(0xF7);
    event.length = quantity(event.data.size());
}

// Data bytes the message kind looks at, then as many as it takes.
void fill_channel_data(Event& event, Rng& rng) {
    static constexpr uint8_t controllers[] = {0x00, 0x01, 0x06, 0x07, 0x0A, 0x0B, 0x20, 0x40,
                                              0x64, 0x65, 0x66, 0x78, 0x79, 0x7B, 0x7F};
    static constexpr uint8_t velocities[] = {0, 1, 64, 100, 127};
    // Sized by the status, so that must be set first. The cases from 80h to B0h write data[0] and
    // data[1] and rely on two bytes; the default case takes however many there are.
    event.data.resize(data_bytes(event.status));
    switch (event.status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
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

// The event may have been a meta or sysex event before; its meta type and length are cleared
// because a channel message has neither.
void make_channel(Event& event, uint8_t status, Rng& rng) {
    event.has_status = true;
    event.status = status;
    event.meta_type = 0;
    event.length.clear();
    fill_channel_data(event, rng);
}

uint8_t some_channel_status(Rng& rng) {
    uint8_t channel = one_in(rng, 4) ? 9 : static_cast<uint8_t>(below(rng, 16)); // 9: the drums
    // Seven kinds, 80h to E0h, so the result stays below the system statuses: kind 1 on channel 9
    // gives 99h.
    return static_cast<uint8_t>(0x80 + 0x10 * below(rng, 7) + channel);
}

// Cases 1 to 3 go by encoded size: 1 to 7Fh takes one byte, 80h to 3FFFh two, 4000h to 0FFFFFFFh
// three or four. Only case 6 and the default make use of the old value.
Bytes some_delta(Rng& rng, const Bytes& old) {
    static constexpr uint32_t past_31_bits[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    uint64_t value = value_of(old);
    switch (below(rng, 8)) {
    case 0:
        return {0};
    case 1:
        return quantity(1 + below(rng, 0x7F));
    case 2:
        return quantity(0x80 + below(rng, 0x3F80));
    case 3:
        return quantity(0x4000 + below(rng, 0x0FFFC000));
    case 4:
        return quantity(0x0FFFFFFF); // the longest four-byte quantity
    case 5:
        return quantity(pick(rng, past_31_bits)); // five bytes; the player's delta is signed
    case 6:
        return quantity(value, 2 + below(rng, 3)); // the same value, not in its shortest form
    default: {
        uint64_t step = 1 + below(rng, 16);
        // The values are unsigned, so the step down is held to the value itself: 3 less a step of
        // 10 gives 0 instead of wrapping round.
        return quantity(one_in(rng, 2) ? value + step : value - std::min(value, step));
    }
    }
}

// The running status in force before events[index].
uint8_t running_before(const Chunk& chunk, std::size_t index) {
    // A channel event sets it, written out or not, and any other event clears it. 0 means none,
    // which no channel status can equal.
    uint8_t running = 0;
    for (std::size_t n = 0; n < index; ++n)
        running = layout_of(chunk.events[n].status) == Layout::channel ? chunk.events[n].status : 0;
    return running;
}

// A change at `index` may take away the running status the next event
// reads with; writing that one's status out keeps its meaning, mostly.
void keep_next_status(Chunk& chunk, std::size_t index, Rng& rng) {
    if (index < chunk.events.size() && !chunk.events[index].has_status && !one_in(rng, 4))
        chunk.events[index].has_status = true;
}

} // namespace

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
        // The data can stay, since the high half of the status, and with it the message kind, is
        // unchanged. The status is written out because the running one may be for the old channel.
        if (channel) {
            uint8_t to = one_in(rng, 3) ? 9 : static_cast<uint8_t>(below(rng, 16));
            event.status = static_cast<uint8_t>((event.status & 0xF0) | to);
            event.has_status = true;
        } else {
            make_channel(event, some_channel_status(rng), rng);
        }
        break;
    case 2: // another meta type; a meta event keeps its data half the time
        // Only the type changes here: data and length stay as they were for the old type, so they
        // may not suit the new one.
        if (event.status == 0xFF && one_in(rng, 2))
            event.meta_type = one_in(rng, 4) ? random_byte(rng) : pick(rng, meta_types);
        else
            make_meta(event, one_in(rng, 8) ? random_byte(rng) : pick(rng, meta_types), rng);
        break;
    default: // sysex, or a system status the player reads as a meta event
        if (one_in(rng, 4)) {
            make_meta(event, pick(rng, meta_types), rng);
            // Draws F1h to FEh, so FFh cannot come up, and F7h is moved to F8h because it would
            // make this a sysex event. It is built as a meta event first to have a type, data and
            // length.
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
    // Sorts the events by what flipping has_status would do. For the statuses 90 90 C0, all
    // written out, the second 90 goes to drop_same, the others to drop_other. Meta and sysex
    // events with a status go nowhere, as theirs cannot be left out.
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
    // drop_same is listed twice, so half the draws start there. An empty group passes the turn to
    // the next one; only when all are empty does the function report no change.
    std::vector<std::size_t>* groups[] = {&drop_same, &drop_same, &write_out, &drop_other};
    uint32_t first = below(rng, 4);
    for (uint32_t n = 0; n < 4; ++n) {
        std::vector<std::size_t>& group = *groups[(first + n) % 4];
        if (group.empty())
            continue;
        Event& event = chunk.events[group[below(rng, static_cast<uint32_t>(group.size()))]];
        event.has_status = !event.has_status;
        return true;
    }
    return false;
}

// Takes sysex events as well as meta events, since both carry a length. The first four cases alter
// only the length; the last two alter the data and then make the length agree.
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
        event.length = quantity(size + 1 + below(rng, 4));
        break;
    case 2: // falls short of it
        // Held to the size so that it cannot wrap below zero; with no data the length stays 0 and
        // still agrees.
        event.length = quantity(size - std::min<uint64_t>(size, 1 + below(rng, 4)));
        break;
    case 3:
        event.length = quantity(pick(rng, huge));
        break;
    case 4: // more data, the length agreeing
        for (uint32_t n = 1 + below(rng, 8); n > 0; --n) {
            // The bound is taken anew on each turn because the data grows; a draw equal to the
            // size appends.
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
    // Three times in four a short delta of 0 to 96 ticks, otherwise one of some_delta's, starting
    // from zero.
    event.delta = one_in(rng, 4) ? some_delta(rng, {0}) : quantity(below(rng, 97));
    switch (below(rng, 6)) {
    case 0:
        if (!chunk.events.empty()) { // a copy of one the track has, standing alone
            // Set aside because copying the whole event overwrites it; half the time it is put
            // back, otherwise the copy keeps the original's delta.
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
    // One more place than there are events, so the new one can also go last, or into an empty
    // track.
    std::size_t index = below(rng, static_cast<uint32_t>(chunk.events.size() + 1));
    Event event = some_event(chunk, rng);
    if (layout_of(event.status) == Layout::channel && running_before(chunk, index) == event.status &&
        one_in(rng, 2))
        event.has_status = false;
    chunk.events.insert(chunk.events.begin() + static_cast<std::ptrdiff_t>(index), std::move(event));
    keep_next_status(chunk, index + 1, rng);
    return true;
}

bool delete_event(Chunk& chunk, Rng& rng) {
    std::size_t index = below(rng, static_cast<uint32_t>(chunk.events.size()));
    // An event without a status byte leaves the running status as it found it, so only the removal
    // of a written one can affect the next event. This comes before the erase, while index + 1
    // still names that event.
    if (chunk.events[index].has_status)
        keep_next_status(chunk, index + 1, rng);
    chunk.events.erase(chunk.events.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

} // namespace smf_mutator::detail
