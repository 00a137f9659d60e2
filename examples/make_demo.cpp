// Composes the bundled demo song, "Lantern Walk" in D minor, and writes it
// as a Standard MIDI File.   usage: make_demo OUT.mid
//
// The arrangement is made for the one-voice PC speaker as much as for FM:
// the speaker sounds the last note-on and stops at any note-off outside
// channel 9, so every accompaniment and drum event falls on a tick where
// the melody (the last track, decoded last in each pass) starts a note.
// A simulation of that rule checks the result before it is written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t division = 96;
constexpr uint32_t eighth = division / 2;
constexpr uint32_t bar = 8 * eighth;
constexpr int rest = 0;
constexpr uint8_t melody_channel = 0, bass_channel = 1, harmony_channel = 2, drum_channel = 9;
constexpr uint32_t tempo_change_tick = 2 * bar; // the intro is slower
constexpr uint32_t theme_microseconds = 480000; // 125 quarters a minute
constexpr int32_t player_start_tempo_ms = 600;  // the player's tempo before any tempo event

// Notes by name, MIDI numbers (s: sharp).
// clang-format off
enum Pitch : int {
    G1 = 31, A1 = 33, Bb1 = 34, Cs2 = 37, D2 = 38, E2 = 40, F2 = 41, G2 = 43, A2 = 45,
    Bb2 = 46, C3 = 48, Cs3 = 49, D3 = 50, E3 = 52,
};
// clang-format on

struct Note {
    int pitch; // rest for none
    int eighths;
};

// One bar is eight eighths, one bar a line.
// clang-format off
const std::vector<Note> intro = {
    {D2, 2}, {F2, 2}, {A2, 4},
    {G2, 2}, {F2, 1}, {E2, 1}, {A1, 4},
};
const std::vector<Note> theme_opening = {
    {D2, 1}, {F2, 1}, {A2, 2}, {G2, 1}, {F2, 1}, {E2, 2},
    {F2, 3}, {D2, 1}, {A1, 4},
    {Bb1, 1}, {D2, 1}, {G2, 2}, {F2, 1}, {E2, 1}, {D2, 2},
    {E2, 3}, {Cs2, 1}, {A1, 4},
    {D2, 1}, {F2, 1}, {A2, 2}, {C3, 1}, {Bb2, 1}, {A2, 2},
    {G2, 2}, {A2, 1}, {G2, 1}, {F2, 4},
};
const std::vector<Note> theme_close = {
    {E2, 1}, {F2, 1}, {G2, 2}, {A2, 1}, {G2, 1}, {F2, 1}, {E2, 1},
    {D2, 6}, {rest, 2},
};
const std::vector<Note> theme_lift = {
    {E2, 1}, {F2, 1}, {G2, 1}, {Bb2, 1}, {A2, 2}, {Cs3, 2},
    {D3, 6}, {rest, 2},
};
const std::vector<Note> bridge = {
    {C3, 2}, {A2, 1}, {C3, 1}, {D3, 2}, {C3, 2},
    {Bb2, 3}, {A2, 1}, {G2, 4},
    {A2, 2}, {F2, 1}, {A2, 1}, {C3, 2}, {Bb2, 2},
    {A2, 6}, {rest, 2},
    {D3, 2}, {C3, 1}, {Bb2, 1}, {A2, 2}, {G2, 2},
    {F2, 1}, {G2, 1}, {A2, 1}, {Bb2, 1}, {C3, 4},
    {E3, 2}, {D3, 1}, {Cs3, 1}, {D3, 2}, {A2, 2},
    {Bb2, 2}, {A2, 1}, {G2, 1}, {A2, 4},
};
const std::vector<Note> coda = {
    {A2, 2}, {F2, 2}, {D2, 2}, {F2, 2},
    {G2, 2}, {E2, 2}, {Cs2, 2}, {E2, 2},
    {D2, 1}, {E2, 1}, {F2, 1}, {G2, 1}, {A2, 1}, {C3, 1}, {Cs3, 2},
    {D3, 8},
};
// clang-format on

// Harmony per half bar: a bass root and one chord tone above the tune.
struct Chord {
    const char* name;
    uint8_t bass;
    uint8_t upper;
};
// clang-format off
const Chord chords[] = {
    {"Dm", 26, 53}, // D1, F3
    {"Gm", 31, 58}, // G1, Bb3
    {"A", 33, 61},  // A1, C#4
    {"F", 29, 57},  // F1, A3
    {"C", 24, 52},  // C1, E3
    {"Bb", 34, 62}, // Bb1, D4
};
const char* const progression[][2] = {
    {"Dm", "Dm"}, {"Gm", "A"},                                                     // intro
    {"Dm", "Dm"}, {"Dm", "A"}, {"Gm", "Gm"}, {"A", "A"}, {"Dm", "F"}, {"C", "F"}, // theme
    {"C", "A"}, {"Dm", "Dm"},
    {"F", "C"}, {"Gm", "C"}, {"F", "F"}, {"F", "F"}, {"Bb", "F"}, {"F", "C"},     // bridge
    {"A", "Dm"}, {"Gm", "A"},
    {"Dm", "Dm"}, {"Dm", "A"}, {"Gm", "Gm"}, {"A", "A"}, {"Dm", "F"}, {"C", "F"}, // theme again
    {"C", "A"}, {"Dm", "Dm"},
    {"Dm", "Dm"}, {"A", "A"}, {"Dm", "A"}, {"Dm", "Dm"},                           // coda
};
// clang-format on
constexpr int bar_count = sizeof(progression) / sizeof(progression[0]);

enum class Kind { meta, note_off, note_on }; // order of events on one tick

struct Event {
    uint32_t tick;
    Kind kind;
    Bytes bytes; // status byte first
};

struct Track {
    std::vector<Event> events;
};

struct Section {
    const char* marker;
    int first_bar; // from 0
};
const Section sections[] = {
    {"Intro", 0}, {"Theme", 2}, {"Bridge", 10}, {"Theme again", 18}, {"Coda", 26}};

const Chord& chord_named(const char* name) {
    for (const Chord& chord : chords)
        if (std::string(chord.name) == name)
            return chord;
    std::fprintf(stderr, "make_demo: no chord %s\n", name);
    std::exit(1);
}

Bytes vlq(uint32_t value) {
    Bytes groups{static_cast<uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0)
        groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return groups;
}

void add_meta(Track& track, uint32_t tick, uint8_t type, const Bytes& data) {
    Bytes bytes{0xFF, type};
    Bytes length = vlq(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), length.begin(), length.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    track.events.push_back({tick, Kind::meta, bytes});
}

void add_text(Track& track, uint32_t tick, uint8_t type, const std::string& text) {
    add_meta(track, tick, type, Bytes(text.begin(), text.end()));
}

void add_program(Track& track, uint8_t channel, uint8_t program) {
    track.events.push_back({0, Kind::meta, {static_cast<uint8_t>(0xC0 | channel), program}});
}

void add_note(Track& track, uint8_t channel, uint32_t start, uint32_t end, int pitch,
              uint8_t velocity) {
    auto note = static_cast<uint8_t>(pitch);
    track.events.push_back(
        {start, Kind::note_on, {static_cast<uint8_t>(0x90 | channel), note, velocity}});
    track.events.push_back({end, Kind::note_off, {static_cast<uint8_t>(0x80 | channel), note, 0}});
}

std::vector<Note> tune() {
    std::vector<Note> all;
    for (const auto* part :
         {&intro, &theme_opening, &theme_close, &bridge, &theme_opening, &theme_lift, &coda})
        all.insert(all.end(), part->begin(), part->end());
    return all;
}

struct MelodyTimes {
    std::vector<uint32_t> onsets;      // ticks where a melody note starts
    std::vector<uint32_t> rest_starts; // ticks where the melody falls silent
};

MelodyTimes melody_times(const std::vector<Note>& notes) {
    MelodyTimes times;
    uint32_t tick = 0;
    for (const Note& note : notes) {
        (note.pitch == rest ? times.rest_starts : times.onsets).push_back(tick);
        tick += static_cast<uint32_t>(note.eighths) * eighth;
    }
    return times;
}

bool contains(const std::vector<uint32_t>& ticks, uint32_t tick) {
    return std::find(ticks.begin(), ticks.end(), tick) != ticks.end();
}

// An accompaniment note stops where the melody rests, so it neither sounds
// alone on the speaker nor keeps its note-off for the melody's next start.
uint32_t end_before_rest(const MelodyTimes& times, uint32_t start, uint32_t end) {
    for (uint32_t tick : times.rest_starts)
        if (tick > start && tick < end)
            return tick;
    return end;
}

Track melody_track(const std::vector<Note>& notes) {
    Track track;
    add_text(track, 0, 0x03, "Melody");
    add_text(track, 0, 0x04, "Square lead");
    add_program(track, melody_channel, 80);
    uint32_t tick = 0;
    for (const Note& note : notes) {
        uint32_t end = tick + static_cast<uint32_t>(note.eighths) * eighth;
        if (note.pitch != rest)
            add_note(track, melody_channel, tick, end, note.pitch, 100);
        tick = end;
    }
    return track;
}

Track bass_track(const MelodyTimes& times) {
    Track track;
    add_text(track, 0, 0x03, "Bass");
    add_program(track, bass_channel, 33);
    for (int b = 0; b < bar_count; ++b) {
        uint32_t start = static_cast<uint32_t>(b) * bar;
        bool one_chord = std::string(progression[b][0]) == progression[b][1];
        for (int half = 0; half < (one_chord ? 1 : 2); ++half) {
            uint32_t from = start + static_cast<uint32_t>(half) * bar / 2;
            uint32_t to = one_chord ? start + bar : from + bar / 2;
            add_note(track, bass_channel, from, end_before_rest(times, from, to),
                     chord_named(progression[b][half]).bass, 80);
        }
    }
    return track;
}

Track harmony_track(const MelodyTimes& times) {
    Track track;
    add_text(track, 0, 0x03, "Harmony");
    add_program(track, harmony_channel, 11);
    for (int b = 2; b < bar_count; ++b) { // the intro is melody and bass only
        uint32_t start = static_cast<uint32_t>(b) * bar;
        add_note(track, harmony_channel, start, end_before_rest(times, start, start + bar),
                 chord_named(progression[b][0]).upper, 56);
    }
    return track;
}

struct DrumHit {
    int eighth_in_bar;
    uint8_t note;
    uint8_t velocity;
};
const std::vector<DrumHit> theme_beat = {{0, 36, 96}, {4, 38, 80}}; // kick, snare
const std::vector<DrumHit> bridge_beat = {
    {0, 36, 96}, {2, 42, 56}, {4, 38, 80}, {6, 42, 56}}; // with hi-hat
const std::vector<DrumHit> coda_beat = {{0, 36, 90}};
const std::vector<DrumHit> last_beat = {{0, 49, 90}}; // crash

const std::vector<DrumHit>& beat_of_bar(int b) {
    static const std::vector<DrumHit> none;
    if (b < 2)
        return none;
    if (b == bar_count - 1)
        return last_beat;
    if (b >= 26)
        return coda_beat;
    return (b >= 10 && b < 18) ? bridge_beat : theme_beat;
}

// Drums only where the melody starts a note: on the speaker that note
// replaces the drum's tone on the same tick.
Track drum_track(const MelodyTimes& times) {
    Track track;
    add_text(track, 0, 0x03, "Drums");
    for (int b = 0; b < bar_count; ++b)
        for (const DrumHit& hit : beat_of_bar(b)) {
            uint32_t tick =
                static_cast<uint32_t>(b) * bar + static_cast<uint32_t>(hit.eighth_in_bar) * eighth;
            if (contains(times.onsets, tick))
                add_note(track, drum_channel, tick, tick + eighth / 2, hit.note, hit.velocity);
        }
    return track;
}

Track conductor_track() {
    Track track;
    add_text(track, 0, 0x03, "Lantern Walk");
    add_text(track, 0, 0x02, "(c) the Velkaro team, free to share");
    add_text(track, 0, 0x01, "A demo tune for the Velkaro player");
    add_meta(track, 0, 0x58, {4, 2, 24, 8}); // 4/4
    add_meta(track, 0, 0x59, {0xFF, 1});     // one flat, minor: D minor
    for (const Section& section : sections)
        add_text(track, static_cast<uint32_t>(section.first_bar) * bar, 0x06, section.marker);
    uint32_t us = theme_microseconds;
    add_meta(
        track, tempo_change_tick, 0x51,
        {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
    return track;
}

void finish(Track& track, uint32_t end_tick) {
    std::stable_sort(track.events.begin(), track.events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.kind < b.kind;
    });
    add_meta(track, end_tick, 0x2F, {});
}

// Plays the events through the speaker's rule, pass by pass as the player
// does (each track takes one event per pass, tracks in order), and counts
// the ticks after which the speaker does not sound the melody's note.
int speaker_mismatches(const std::vector<Track>& tracks, std::size_t melody_index) {
    std::vector<uint32_t> ticks;
    for (const Track& track : tracks)
        for (const Event& event : track.events)
            ticks.push_back(event.tick);
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    std::vector<std::size_t> next(tracks.size(), 0);
    int speaker = rest, melody = rest, mismatches = 0;
    for (uint32_t tick : ticks) {
        bool any = true;
        while (any) {
            any = false;
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                const auto& events = tracks[t].events;
                if (next[t] >= events.size() || events[next[t]].tick != tick)
                    continue;
                const Event& event = events[next[t]++];
                any = true;
                uint8_t kind = event.bytes[0] >> 4, channel = event.bytes[0] & 0x0F;
                if (kind == 0x9)
                    speaker = event.bytes[1];
                else if (kind == 0x8 && channel != drum_channel)
                    speaker = rest;
                if (t == melody_index && kind == 0x9)
                    melody = event.bytes[1];
                else if (t == melody_index && kind == 0x8)
                    melody = rest;
            }
        }
        if (speaker != melody) {
            std::fprintf(stderr, "make_demo: at tick %u the speaker sounds %d, the melody %d\n",
                         tick, speaker, melody);
            ++mismatches;
        }
    }
    return mismatches;
}

Bytes track_body(const Track& track) {
    Bytes body;
    uint32_t tick = 0;
    for (const Event& event : track.events) {
        Bytes delta = vlq(event.tick - tick);
        body.insert(body.end(), delta.begin(), delta.end());
        body.insert(body.end(), event.bytes.begin(), event.bytes.end());
        tick = event.tick;
    }
    return body;
}

void put_chunk(Bytes& out, const char* tag, const Bytes& body) {
    out.insert(out.end(), tag, tag + 4);
    auto length = static_cast<uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), body.begin(), body.end());
}

Bytes song_file(const std::vector<Track>& tracks) {
    Bytes out;
    auto count = static_cast<uint16_t>(tracks.size());
    put_chunk(out, "MThd",
              {0, 1, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, division});
    for (const Track& track : tracks) {
        Bytes body = track_body(track);
        if (body.size() > 0xFFFF) {
            std::fprintf(stderr, "make_demo: a track body of %zu bytes does not fit\n",
                         body.size());
            std::exit(1);
        }
        put_chunk(out, "MTrk", body);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo OUT.mid\n");
        return 2;
    }
    std::vector<Note> notes = tune();
    int eighths = 0;
    for (const Note& note : notes)
        eighths += note.eighths;
    if (eighths != bar_count * 8) {
        std::fprintf(stderr, "make_demo: the tune has %d eighths for %d bars\n", eighths,
                     bar_count);
        return 1;
    }
    MelodyTimes times = melody_times(notes);
    uint32_t end_tick = static_cast<uint32_t>(bar_count) * bar;
    // the melody last: on a shared tick its note-on is the one the speaker keeps
    std::vector<Track> tracks = {conductor_track(), drum_track(times), bass_track(times),
                                 harmony_track(times), melody_track(notes)};
    for (Track& track : tracks)
        finish(track, end_tick);
    if (speaker_mismatches(tracks, tracks.size() - 1) != 0)
        return 1;

    Bytes bytes = song_file(tracks);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    int64_t song_ms =
        int64_t{tempo_change_tick} * player_start_tempo_ms / division +
        int64_t{end_tick - tempo_change_tick} * (theme_microseconds / 1000) / division;
    std::printf("%s: %zu tracks, %zu bytes, %.2f s\n", argv[1], tracks.size(), bytes.size(),
                song_ms / 1000.0);
    return 0;
}
