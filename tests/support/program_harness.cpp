/*
 * Runs the machine inside the test process: the callbacks here go into one Host table and work on
 * the single global `harness`, so a test scripts a run by setting fields there and reads the
 * outcome from them afterwards. A song run turns the harness's settings into a SongRun, starts the
 * machine with it, calls before_play and then plays. reset_program_state replaces the whole of
 * `harness`, so keys, hooks and settings have to be set after it.
 */
#include "support/program_harness.h"

#include <algorithm>
#include <cmath>

#include "frontends/posix/song_file.h"
#include "frontends/render/audio_render.h"
#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/opl2.h"
#include "machine/pc/clock.h"
#include "synth/sound_stream.h"

HarnessState harness;

namespace {

// Stops at the first key not yet due, so the keys must stand in time order. With keys at 100, 200
// and 500 ms and the clock at 250, the first two are taken and the third stays.
void take_due_keys(std::vector<uint8_t> &codes) {
    while (!harness.keys.empty() && harness.keys.front().at_ms <= clock_now_ms()) {
        codes.insert(codes.end(), harness.keys.front().codes.begin(),
                     harness.keys.front().codes.end());
        harness.keys.erase(harness.keys.begin());
    }
}

int give(const std::vector<uint8_t> &codes, uint8_t *out, int capacity) {
    int count = std::min(capacity, static_cast<int>(codes.size()));
    std::copy(codes.begin(), codes.begin() + count, out);
    return count;
}

// A poll returns only the keys already due, perhaps none. A wait with none due takes the next
// scripted key ahead of its time, and code 13 once the script is empty, so a wait always comes
// back with something.
int scripted_keys(bool wait, uint8_t *out, int capacity) {
    if (harness.no_keys) {
        if (wait && harness.ring_out != nullptr)
            harness.ring_out();
        return host_no_keys;
    }
    std::vector<uint8_t> codes;
    take_due_keys(codes);
    if (!wait || !codes.empty())
        return give(codes, out, capacity);
    harness.waited_for_key = true;
    if (harness.keys.empty())
        return give({13}, out, capacity);
    codes = harness.keys.front().codes;
    harness.keys.erase(harness.keys.begin());
    return give(codes, out, capacity);
}

// The break is judged by the time the hook returned, not the time asked for. With break_at_ms
// 1000, a wait that ends at 1005 leaves break_key set, and it stays set until `harness` is reset.
uint64_t scripted_wait(uint64_t due_ms) {
    if (harness.wait != nullptr)
        due_ms = harness.wait(due_ms);
    if (due_ms >= harness.break_at_ms)
        harness.stop.break_key = true;
    return due_ms;
}

StopRequest pending_stop() {
    return harness.stop;
}

void record_ports(bool is_write, uint16_t port, uint8_t value, int count, uint64_t /*time_ms*/) {
    std::vector<PortAccess> &log =
        harness.port_sink != nullptr ? *harness.port_sink : harness.port_log;
    // One call can stand for a run of equal accesses: a count of 36 becomes 36 log entries.
    log.insert(log.end(), static_cast<std::size_t>(count), PortAccess{is_write, port, value});
}

void hear_sound(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    if (harness.sound != nullptr)
        harness.sound(kind, value, time_ms);
}

void keep_notice(const std::string &line) {
    harness.notices.push_back("velkaro: " + line);
}

Host make_host() {
    Host table;
    // Comes first so that the entries assigned below win over anything it puts in the same places.
    song_file_serve(table);
    table.wait_until_ms = scripted_wait;
    table.stop_request = pending_stop;
    table.read_keys = scripted_keys;
    table.sound_event = hear_sound;
    table.port_access = record_ports;
    table.notice = keep_notice;
    return table;
}

int play(SongRun run) {
    machine_start_song(run);
    if (harness.before_play != nullptr)
        harness.before_play();
    return machine_play_song(run);
}

SongRun song_run(const std::string &file, uint8_t device_flags) {
    // Works on a copy, so one song's device flags don't carry over into harness.settings.
    RunSettings settings = harness.settings;
    settings.device_flags = device_flags;
    song_session_start_run(settings, 1);
    SongRun run = song_session_run(harness.host != nullptr ? *harness.host : harness_host(), file, true);
    run.seek_to_ms = harness.seek_to_ms;
    return run;
}

} // namespace

const Host &harness_host() {
    static const Host table = make_host();
    return table;
}

// Only the address of the table is kept, so it must outlive every run that uses it. The host is
// set after `harness` is cleared, or the clearing would wipe it.
void reset_program_state(const Host &table) {
    harness = {};
    harness.host = &table;
    SongRun run;
    run.host = &table;
    machine_start_song(run);
}

int run_program(const std::string &song_path, uint8_t device_flags) {
    return play(song_run(song_path, device_flags));
}

int run_song_bytes(const uint8_t *data, std::size_t size, uint8_t device_flags) {
    static const uint8_t no_bytes = 0;
    SongRun run = song_run("song.mid", device_flags);
    // Null data becomes the address of a static byte with size 0, so run.bytes is non-null even
    // for an empty song.
    run.bytes = data != nullptr ? data : &no_bytes;
    run.size = data != nullptr ? size : 0;
    return play(run);
}

int run_song(const Bytes &smf, uint8_t device_flags) {
    return run_program(write_temp_file("song.mid", smf), device_flags);
}

std::vector<std::string> diagnostics_lines() {
    return harness.notices;
}

SoundSettings harness_sound() {
    // Decibels to a linear factor: 0 dB gives 1, 20 dB gives 10.
    return {harness.settings.opl_core, static_cast<float>(std::pow(10.0, harness.settings.gain_db / 20))};
}

void use_render_host(OplCore core) {
    // Has to come first: the reset would clear the hooks set below.
    reset_program_state();
    harness.settings.opl_core = core;
    harness.sound = sound_sink;
    harness.wait = audio_render_advance;
    harness.ring_out = audio_render_ring_out;
    harness.no_keys = true;
}

void start_fm_gm_driver(bool opl3, std::vector<PortAccess> &log, uint8_t chips, const GmBank *bank) {
    reset_program_state();
    // Empties the bus after the machine's start, so that only the chips attached below answer.
    port_bus = {};
    if (opl3)
        opl3_attach();
    else
        opl2_attach();
    if (chips == 2)
        opl3_chip2_attach();
    output.opl3 = opl3;
    output.chips = chips;
    harness.port_sink = &log;
    gm_bank_state.bank = bank;
    fm_detect();
    fm_gm_reset();
    // Drops what detection and reset wrote, since the sink was already in place for them.
    log.clear();
}

namespace {

// Points at the caller's vector, which must live as long as record_opl_event is the sound hook.
std::vector<OplEvent> *opl_events = nullptr;

void record_opl_event(SoundEventKind kind, uint16_t value, uint64_t) {
    if (sound_event_is_opl(kind))
        opl_events->push_back({kind, value});
}

} // namespace

void start_machine_with_chips(bool opl3, uint8_t chips, std::vector<OplEvent> &events) {
    reset_program_state();
    SongRun run;
    run.host = &harness_host();
    run.opl3 = opl3;
    run.chips = chips;
    machine_start_song(run);
    events.clear();
    opl_events = &events;
    // Hooked in only after machine_start_song, so the events of the start itself are not recorded.
    harness.sound = record_opl_event;
}
