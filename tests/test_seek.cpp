// Seeking: a song started at a later time (SongRun::seek_to_ms) is played
// up to it at once and silently, and is then where playing would have left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/screen_dump.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/sound_event.h"
#include "support/program_harness.h"
#include "support/smf_builder.h"

namespace {

const std::string demo = VELKARO_SOURCE_DIR "/examples/demo.mid";

struct HeardEvent {
    SoundEventKind kind;
    uint16_t value;
    uint64_t time_ms;
};
std::vector<HeardEvent> heard;
std::vector<uint64_t> host_waits;

void hear(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    heard.push_back({kind, value, time_ms});
}

uint64_t note_wait(uint64_t due_ms) {
    host_waits.push_back(due_ms);
    return due_ms;
}

// A General MIDI run of the song on the harness, stopped by a key at
// stop_ms, started at seek_ms.
std::string run_stopped(const std::string &song, uint8_t device, uint64_t seek_ms, uint64_t stop_ms) {
    reset_program_state();
    heard.clear();
    host_waits.clear();
    harness.settings.general_midi = true;
    harness.seek_to_ms = seek_ms;
    harness.sound = hear;
    harness.wait = note_wait;
    harness.keys = {{stop_ms, {'x'}}};
    run_program(song, device);
    return screen_dump(ScreenDumpMode::text);
}

// The OPL2's registers as the sound side has them from the events before `until`.
std::array<uint8_t, 256> chip_before(uint64_t until) {
    std::array<uint8_t, 256> chip{};
    for (const HeardEvent &event : heard)
        if (event.kind == SoundEventKind::opl_write && event.time_ms < until)
            chip[event.value >> 8] = static_cast<uint8_t>(event.value & 0xFF);
    return chip;
}

std::array<uint8_t, 256> without_keys(std::array<uint8_t, 256> chip) {
    for (int reg = 0xB0; reg <= 0xB8; ++reg)
        chip[reg] &= 0xDF;
    chip[0xBD] &= 0xE0;
    return chip;
}

bool is_key_on(const HeardEvent &event) {
    if (event.kind == SoundEventKind::speaker_gate)
        return event.value != 0;
    if (event.kind != SoundEventKind::opl_write)
        return false;
    unsigned reg = event.value >> 8, data = event.value & 0xFF;
    return (reg >= 0xB0 && reg <= 0xB8 && (data & 0x20) != 0) || (reg == 0xBD && (data & 0x1F) != 0);
}

struct SeekCase {
    const char *name;
    uint8_t device;
    uint64_t at_ms;
};
const SeekCase seek_cases[] = {
    {"FM, early", device_flag_fm, 3'000},
    {"FM, middle", device_flag_fm, 28'500},
    {"FM, near the end", device_flag_fm, 55'000},
    {"speaker, middle", device_flag_speaker, 20'000},
    {"speaker, late", device_flag_speaker, 41'250},
};

// The screen (monitor rows, panel, clock) after a seek is the screen of a
// run that played there and was stopped by a key.
TEST(Seek, ScreenEqualsARunStoppedThere) {
    for (const SeekCase &c : seek_cases) {
        SCOPED_TRACE(c.name);
        std::string played = run_stopped(demo, c.device, 0, c.at_ms);
        std::string sought = run_stopped(demo, c.device, c.at_ms, c.at_ms);
        EXPECT_EQ(sought, played);
        EXPECT_NE(played, run_stopped(demo, c.device, 0, c.at_ms - 2'000)) << "the times must show";
    }
}

// The sound side hears every register of the way there but no key: its
// chip at the seek point is the played chip with every key up.
TEST(Seek, ChipHasThePatchesAndNoKeys) {
    for (const SeekCase &c : seek_cases) {
        if (c.device != device_flag_fm)
            continue;
        SCOPED_TRACE(c.name);
        run_stopped(demo, c.device, 0, c.at_ms);
        std::array<uint8_t, 256> played = chip_before(c.at_ms);
        run_stopped(demo, c.device, c.at_ms, c.at_ms);
        std::array<uint8_t, 256> sought = chip_before(c.at_ms);
        EXPECT_NE(played, without_keys(played)) << "a note sounds at the seek point";
        EXPECT_EQ(sought, without_keys(played));
        for (const HeardEvent &event : heard) {
            if (event.time_ms < c.at_ms) {
                ASSERT_FALSE(is_key_on(event)) << "at " << event.time_ms << " ms";
            }
        }
    }
}

// An event every 62.5 ms for 4 s (12 ticks at 96 a quarter, 500000 us a
// quarter): the host's first wait after a seek is the wait a run from the
// start makes for the first event at or after the target: not one event
// later, none before it.
TEST(Seek, LandsOnTheFirstEventAtTheTarget) {
    Smf smf(96);
    Bytes body;
    for (int i = 0; i < 32; ++i)
        body = join({body, delta(i == 0 ? 0 : 12), note_on(0, 60, 100), delta(12), note_off(0, 60, 0)});
    smf.track_body(join({body, delta(0), end_of_track()}));
    std::string song = write_temp_file("seek_steps.mid", smf.bytes());
    run_stopped(song, device_flag_fm, 0, UINT64_MAX);
    const std::vector<uint64_t> played = host_waits;
    // on an event, just past one, just before one, and between
    for (uint64_t target : {1'000ULL, 1'001ULL, 1'062ULL, 1'063ULL, 2'500ULL, 3'874ULL}) {
        SCOPED_TRACE(target);
        auto due = std::lower_bound(played.begin(), played.end(), target);
        ASSERT_NE(due, played.end());
        run_stopped(song, device_flag_fm, target, UINT64_MAX);
        ASSERT_FALSE(host_waits.empty());
        EXPECT_EQ(host_waits.front(), *due);
    }
}

// Notes held across the seek point start silent; the next note-on sounds,
// on the FM chip and on the speaker (whose gate must open again).
TEST(Seek, HeldNotesStartSilentAndTheNextSounds) {
    Smf smf(96); // 500000 us a quarter: 1 tick = 5.208 ms; 192 ticks = 1 s
    smf.track({delta(0), program_change(0, 0), delta(0), note_on(0, 60, 100), delta(576),
               note_on(1, 67, 100), delta(192), note_off(0, 60, 0), delta(0), note_off(1, 67, 0),
               delta(96), end_of_track()});
    std::string song = write_temp_file("seek_held.mid", smf.bytes());
    for (uint8_t device : {device_flag_fm, device_flag_speaker}) {
        SCOPED_TRACE(device == device_flag_fm ? "FM" : "speaker");
        run_stopped(song, device, 0, UINT64_MAX);
        uint64_t first_note_ms = UINT64_MAX; // after the start-up
        for (const HeardEvent &event : heard)
            if (is_key_on(event) && first_note_ms == UINT64_MAX)
                first_note_ms = event.time_ms;
        ASSERT_LT(first_note_ms, 1'000u) << "played, the first note sounds before 1 s";
        run_stopped(song, device, 1'000, UINT64_MAX);
        uint64_t first_key_on = UINT64_MAX;
        for (const HeardEvent &event : heard)
            if (is_key_on(event) && first_key_on == UINT64_MAX)
                first_key_on = event.time_ms;
        EXPECT_EQ(first_key_on, first_note_ms + 3'000) << "silent until the next note-on, which sounds";
    }
}

} // namespace
