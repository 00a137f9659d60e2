// The machine in the web page's Worker: the host table of the page. Its
// waits and key reads block through Asyncify (the Worker's event loop runs
// while the machine sleeps, so keys, stops and frame requests come in);
// sound events go out time-stamped to the AudioWorklet's synth, or, for a
// render, into the files, which go to the page in chunks as they are made (web_files).
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/session/song_session.h"
#include "frontends/web/web_files.h"
#include "formats/bank_file.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/machine.h"
#include "machine/pc/clock.h"
#include "machine/pc/console.h"
#include "machine/pc/cp437.h"
#include "machine/pc/file.h"
#include "synth/sound_stream.h"

// The Worker's script (web/velkaro_worker.js) provides the Module.velkaro* functions.
EM_JS(void, js_sleep, (double ms), {
    return Asyncify.handleSleep(function(wake) { Module.velkaroSleep(ms, wake); });
});
EM_JS(int, js_take_keys, (uint8_t * out, int capacity), { return Module.velkaroTakeKeys(out, capacity); });
EM_JS(void, js_waiting_for_key, (int waiting, double clock_ms, double wall_ms),
      { Module.velkaroWaitingForKey(waiting, clock_ms, wall_ms); });
// 0 none, 1 the page moves on (a terminating signal), 2 Ctrl-C on the screen (a break)
EM_JS(int, js_stop_requested, (), { return Module.velkaroStop ? 1 : Module.velkaroBreak ? 2 : 0; });
// A steering key has ended the song (its key comes next): the wait it came in ends now.
EM_JS(int, js_cut_wait, (), { return Module.velkaroCutWait ? 1 : 0; });
EM_JS(void, js_post_events, (const uint32_t* triples, int count, double elapsed_ms),
      { Module.velkaroEvents(triples, count, elapsed_ms); });
EM_JS(void, js_notice, (const char* text), { Module.velkaroNotice(UTF8ToString(text)); });
EM_JS(void, js_progress, (double done_ms, double total_ms), { Module.velkaroProgress(done_ms, total_ms); });
EM_JS(void, js_file_part, (int kind, const uint8_t* bytes, double size, int header),
      { Module.velkaroFilePart(kind, bytes, size, header); });
// The wall time the page's pause has held this song, a pause under way included.
EM_JS(double, js_held_ms, (), { return Module.velkaroHeldMs(); });
EM_JS(int, js_paused, (), { return Module.velkaroPaused ? 1 : 0; });
EM_JS(void, js_song_length, (double ms), { Module.velkaroSongLength(ms); });
EM_JS(void, js_files_done, (int made, int stopped_early), { Module.velkaroFilesDone(made, stopped_early); });

namespace {

enum class WebMode : int { live = 0, virtual_clock = 1, render = 2 };

constexpr double resync_after_ms = 1000;  // as the terminal's real clock
constexpr double longest_sleep_ms = 50;   // a stop is seen within this
constexpr double virtual_slice_ms = 50;   // the virtual clock lets the Worker's messages in this often
constexpr double progress_interval_ms = 100;
constexpr double key_poll_ms = 10;
constexpr int waits_per_clock_look = 16; // performance.now is a call out to JS: not at every wait of a render

struct WebSession {
    WebMode mode = WebMode::live;
    double start_ms = 0; // the wall time of the program's start (performance.now)
    double last_yield_ms = 0;
    double last_progress_ms = 0;
    int waits_unlooked = 0;
    int stop_seen = 0; // a render's stop as last read from the Worker
    uint64_t seek_to_ms = 0; // the song starts here: the machine runs up to it without waits
    bool seeking = false;
    SongTimeline timeline; // the song's, for the steering's position and seeks
    bool has_length = false, loop_read = false; // the loop is known once the song plays
    const uint8_t* bytes = nullptr;
    std::size_t size = 0, position = 0;
    std::vector<uint32_t> events; // time_ms, kind, value: for the AudioWorklet
};
WebSession web;

// The bank file the page chose, read when it is chosen, as the terminal
// reads --bank once before a run; it lasts until another is chosen.
struct WebBank {
    GmBank bank;
    bool held = false;
    std::string line; // the refusal, or what of the bank the default's plays for; empty: nothing to say
};
WebBank web_bank;

// Paused, the clock stands: the waits hold the machine until it moves on,
// and the sound's clock, which the worklet holds alike, stays beside it.
double elapsed_ms() { return emscripten_get_now() - web.start_ms - js_held_ms(); }

void flush_events() {
    if (web.mode != WebMode::live)
        return;
    js_post_events(web.events.data(), static_cast<int>(web.events.size() / 3), elapsed_ms());
    web.events.clear();
}

constexpr int stop_terminate = 1, stop_break = 2;

// The Worker takes the page's messages only while the machine sleeps, so a
// render (which sleeps only in virtual_slice) reads the stop after each
// sleep rather than at every poll, each a call out to JS.
int stop_kind() { return web.mode == WebMode::render ? web.stop_seen : js_stop_requested(); }

bool stopping() { return stop_kind() != 0; }

// The ring-out and the waits before the first note run past the song's
// length: what is done never reads more than the whole.
void post_progress() {
    // a song cut at the limit is done there
    double total = std::min(static_cast<double>(web_files.total_ms), web_files.max_seconds * 1000);
    double done = static_cast<double>(clock_now_ms());
    js_progress(total > 0 ? std::min(done, total) : done, total);
}

// Full speed, but the Worker's messages (a stop, a frame request) still come in.
void virtual_slice() {
    if (++web.waits_unlooked < waits_per_clock_look)
        return;
    web.waits_unlooked = 0;
    double now = emscripten_get_now();
    if (web.mode == WebMode::render && now - web.last_progress_ms >= progress_interval_ms) {
        web.last_progress_ms = now;
        post_progress();
    }
    if (now - web.last_yield_ms >= virtual_slice_ms) {
        js_sleep(0);
        // a pause holds the virtual clock too (a render takes none)
        while (web.mode == WebMode::virtual_clock && js_paused() && !js_stop_requested() && !js_cut_wait())
            js_sleep(longest_sleep_ms);
        web.stop_seen = js_stop_requested();
        web.last_yield_ms = emscripten_get_now();
    }
}

// --- the host table ---

int song_open(const std::string& /*name*/, int& /*error_number*/) {
    web.position = 0;
    return io_ok;
}

std::size_t song_read(void* buffer, std::size_t count, int& /*io_code*/, int& /*error_number*/) {
    std::size_t n = std::min(count, web.size - web.position);
    std::copy(web.bytes + web.position, web.bytes + web.position + n, static_cast<uint8_t*>(buffer));
    web.position += n;
    return n;
}

void song_close() { web.position = 0; }

// The machine has reached the seek point (it waits again only past it): the
// clock reads the seek time now, and the sound, which follows the clock, with it.
void land_seek() {
    if (!web.seeking)
        return;
    web.seeking = false;
    web.start_ms = emscripten_get_now() - js_held_ms() - static_cast<double>(web.seek_to_ms);
}

uint64_t wait_until(uint64_t due_ms) {
    if (web.has_length && !web.loop_read) {
        web.timeline = song_session_timeline(web.timeline.length_ms);
        web.loop_read = true;
    }
    land_seek();
    if (web.mode != WebMode::live) {
        virtual_slice();
        return web.mode == WebMode::render ? web_files_advance(due_ms) : due_ms;
    }
    flush_events();
    double deadline = static_cast<double>(due_ms);
    double now = elapsed_ms();
    if (now - deadline > resync_after_ms) // far behind (a tab in the background): go on from now
        return static_cast<uint64_t>(now);
    while ((now = elapsed_ms()) < deadline) {
        js_sleep(std::min(deadline - now, longest_sleep_ms));
        if (stopping() || js_cut_wait()) // its silence is stamped now, not at a deadline that never comes
            return static_cast<uint64_t>(std::max(0.0, elapsed_ms()));
    }
    return due_ms;
}

StopRequest stop_request() {
    StopRequest stop;
    int kind = stop_kind();
    if (kind == stop_terminate)
        stop.terminate_signal = 15; // the page moves on to another song, as a terminating signal
    else if (kind == stop_break)
        stop.break_key = true; // as the terminal's Ctrl-C: "^C", exit 255
    return stop;
}

int read_keys(bool wait, uint8_t* codes, int capacity) {
    if (wait)
        land_seek(); // the song ended before the seek point
    if (web.mode == WebMode::render) {
        // past the limit: one key ends the song, as a key typed live would
        constexpr uint8_t key_escape = 27;
        if (web_files_limit_key() && capacity > 0) {
            codes[0] = key_escape;
            return 1;
        }
        if (wait)
            web_files_ring_out();
        return host_no_keys;
    }
    flush_events();
    int count = js_take_keys(codes, capacity);
    if (!wait || count > 0)
        return count;
    // where the song's clock and the wall clock are (the bench compares them)
    js_waiting_for_key(1, static_cast<double>(clock_now_ms()), elapsed_ms());
    while (count == 0 && !stopping()) {
        js_sleep(key_poll_ms);
        count = js_take_keys(codes, capacity);
    }
    js_waiting_for_key(0, static_cast<double>(clock_now_ms()), elapsed_ms());
    return count;
}

void sound_event(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    if (web.mode == WebMode::render) {
        sound_sink(kind, value, time_ms);
        if (sound_event_is_opl(kind))
            web_files_sound_event(sound_event_register(kind, value), static_cast<uint8_t>(value & 0xFF), time_ms);
        return;
    }
    if (web.mode != WebMode::live)
        return;
    web.events.insert(web.events.end(), {static_cast<uint32_t>(time_ms), static_cast<uint32_t>(kind), value});
    // a flood at one instant goes out in batches of the queue's bound, not
    // whole at the next wait; the worklet applies each as it falls due
    if (web.events.size() >= 3 * sound_queue_bound)
        flush_events();
}

void port_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms) {
    if (web.mode == WebMode::render)
        web_files_port_access(is_write, port, value, count, time_ms);
}

void meta_text(uint8_t type, const std::string& text) {
    if (web.mode == WebMode::render)
        web_files_meta_text(type, text);
}

void notice(const std::string& line) { js_notice(("velkaro: " + line).c_str()); }

void notice_if(const std::string& line) {
    if (!line.empty())
        notice(line);
}

bool song_loaded() {
    notice_if(song_session_fallback_notice());
    web.timeline = song_session_timeline(song_session_length_ms());
    web.has_length = true;
    js_song_length(static_cast<double>(web.timeline.length_ms));
    if (web.mode != WebMode::render)
        return true;
    web_files_plan_loop_end(song_session.settings.fade_s);
    // VGM has no PC speaker chip: the WAV and the port log are made all the same
    web_files_set_vgm_fits(song_session_capture_misfit().empty());
    web_files_set_total_ms(song_session_length_ms());
    return true;
}

Host web_host() {
    Host table;
    table.song_open = song_open;
    table.song_read = song_read;
    table.song_close = song_close;
    table.wait_until_ms = wait_until;
    table.stop_request = stop_request;
    table.read_keys = read_keys;
    table.sound_event = sound_event;
    table.port_access = port_access;
    table.meta_text = meta_text;
    table.notice = notice;
    table.song_loaded = song_loaded;
    return table;
}

void send_chunk(WebFile file, const uint8_t* bytes, std::size_t size, bool header) {
    js_file_part(static_cast<int>(file), bytes, static_cast<double>(size), header ? 1 : 0);
}

// A render cut at its limit says so first, as the terminal's does.
// The page offers the files whose chunks it holds, or drops them (a render
// that did not end with 0 keeps no file, as the terminal's). A song that
// stopped at an unknown event ends with 0: its files up to there are offered.
void end_files(int code, const char* name) {
    bool at_limit = code == 0 && web_files.limit.reached;
    if (at_limit)
        notice(song_session_limit_notice(name, web_files.max_seconds));
    notice_if(song_session_clip_report());
    int made = 0;
    if (code == 0) {
        if (web_files_wanted(WebFile::vgm) && !web_files_made(WebFile::vgm))
            notice(song_session_capture_misfit());
        for (WebFile file : {WebFile::wav, WebFile::vgm, WebFile::log})
            if (web_files_made(file))
                made |= web_file_bit(file);
    }
    song_session_end_song(code, at_limit);
    js_files_done(made, song_session.stopped_early > 0 ? 1 : 0);
}

// A time from the page's numbers, whole and in range (NaN: the lowest), so
// that its conversion to an integer is defined.
constexpr double page_ms_limit = 1e15; // 31,000 years
double page_ms(double ms, double lowest) {
    return ms >= lowest ? std::min(std::floor(ms), page_ms_limit) : lowest;
}

} // namespace

extern "C" {

// The glyph of a code page 437 byte, for the page's drawing.
EMSCRIPTEN_KEEPALIVE int web_glyph(int byte) { return static_cast<int>(cp437_glyph(static_cast<uint8_t>(byte))); }

// Where the page reads the screen: the machine's screen memory and its change count.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_screen() { return console.screen_memory; }
EMSCRIPTEN_KEEPALIVE const uint64_t* web_change_count() { return &console.change_count; }
// Where the song is on its clock: the due time of the wait it is in.
EMSCRIPTEN_KEEPALIVE double web_clock_ms() { return static_cast<double>(clock_now_ms()); }
// Where the steering's position shows the song, as the terminal's does:
// the time it has played (a pause held out), not the next event's due
// time, which a long rest would show at once; the machine's clock where
// there is no real one, and while it runs up to a seek point.
EMSCRIPTEN_KEEPALIVE double web_position_ms() {
    if (web.mode != WebMode::live || web.seeking)
        return static_cast<double>(clock_now_ms());
    return std::max(elapsed_ms(), 0.0);
}

// The steering's texts and choices are the session layer's, as the
// terminal's are: the page keeps no copy of them. at_ms, clock_ms: on the
// song's clock (the timeline of the song playing, or that last played).
EMSCRIPTEN_KEEPALIVE const char* web_position_text(double at_ms) {
    static std::string text;
    text = song_session_position_text(static_cast<uint64_t>(page_ms(at_ms, 0)), web.timeline);
    return text.c_str();
}
EMSCRIPTEN_KEEPALIVE double web_seek_target(double clock_ms, double step_ms) {
    return static_cast<double>(song_session_seek_target(static_cast<uint64_t>(page_ms(clock_ms, 0)),
                                                        static_cast<int64_t>(page_ms(step_ms, -page_ms_limit)),
                                                        web.timeline));
}
// turn: SongTurn's order (on, next, previous, quit, seek)
EMSCRIPTEN_KEEPALIVE int web_next_song(int at, int songs, int turn) {
    return song_session_next_song(at, songs, static_cast<SongTurn>(std::clamp(turn, 0, 4)));
}
EMSCRIPTEN_KEEPALIVE double web_gain_step(double gain_db, int steps) { return song_session_gain_step(gain_db, steps); }
EMSCRIPTEN_KEEPALIVE const char* web_level_text(double gain_db) {
    static std::string text;
    text = song_session_level_text(gain_db);
    return text.c_str();
}

// The channels a song played live with these settings sounds in (chip: 0
// the OPL2, 1 an OPL3), as the terminal's live audio and render choose
// them: the worklet's synth starts with it.
EMSCRIPTEN_KEEPALIVE int web_sound_channels(int device_flags, int core, int general_midi, int chip) {
    RunSettings settings;
    settings.device_flags = static_cast<uint8_t>(device_flags);
    settings.opl_core = static_cast<OplCore>(core);
    settings.general_midi = general_midi != 0;
    settings.chip = chip == 0 ? OplChip::opl2 : OplChip::opl3;
    return song_sound_channels(settings);
}

// The bytes of the page's bank file (named `name`, as the terminal names
// --bank's file) read by the formats' readers. Returns 1 when they are a
// bank, which songs may then play from; 0 when they are refused.
EMSCRIPTEN_KEEPALIVE int web_bank_read(const uint8_t* data, double size, const char* name) {
    std::string why, told;
    web_bank.held = bank_file_read(data, static_cast<std::size_t>(std::max(size, 0.0)), web_bank.bank, why, told);
    std::string said = web_bank.held ? told : why;
    web_bank.line = said.empty() ? "" : std::string(name) + ": " + said;
    return web_bank.held ? 1 : 0;
}
// The read's line as the terminal prints it: its refusal, or its notice (empty when there is none).
EMSCRIPTEN_KEEPALIVE const char* web_bank_line() {
    static std::string text;
    text = web_bank.line.empty() ? "" : "velkaro: " + web_bank.line;
    return text.c_str();
}

// One song from its bytes (the page's file), as the terminal plays one:
// mode 0 on the real clock with sound, 1 on the virtual clock with keys and
// no sound, 2 a render to the files of the mask `files` (web_file_bit: WAV
// 1, VGM 2, port log 4). loop_count and fade_s as --loop (0: not given) and
// --fade; last: the last song of the page's list, whose end waits for a key
// (the earlier ones go straight on, as on the command line); seek_to_ms: the
// song starts there, as after the terminal's seek keys. With General MIDI,
// chip as --chip (0 opl2, 1 opl3), chips as --chips (1 or 2) and bank 1:
// the bank web_bank_read holds, as --bank. max_seconds: a render's limit of
// song time, as --max-seconds (not positive: the terminal's default). Returns the exit code.
EMSCRIPTEN_KEEPALIVE int web_play(const uint8_t* bytes, int size, const char* name, int device_flags, int core,
                                  double gain_db, int transpose, int skip_unknown, int general_midi,
                                  int loop_count, double fade_s, int last, double seek_to_ms, int mode,
                                  int files, int chip, int chips, int bank, double max_seconds) {
    static const Host table = web_host();
    web = {};
    web.mode = static_cast<WebMode>(mode);
    web.bytes = bytes;
    web.size = static_cast<std::size_t>(std::max(size, 0));
    RunSettings settings{static_cast<uint8_t>(device_flags), static_cast<OplCore>(core), skip_unknown != 0,
                         transpose, gain_db, general_midi != 0, loop_count, fade_s};
    if (general_midi != 0) {
        settings.chip = chip == 0 ? OplChip::opl2 : OplChip::opl3;
        settings.chips = chips == 2 ? 2 : 1;
        if (bank != 0 && web_bank.held) {
            settings.gm_bank = &web_bank.bank;
            notice_if(web_bank.line); // said before the song, as the terminal says it before its run
        }
    }
    // each song of the page is a run of its own, as one file on the command line
    song_session_start_run(settings, 1);
    SongRun run = song_session_run(table, name, last != 0 && mode != static_cast<int>(WebMode::render));
    // a render always starts at 0
    if (web.mode != WebMode::render && seek_to_ms > 0)
        run.seek_to_ms = static_cast<uint64_t>(seek_to_ms);
    web.seek_to_ms = run.seek_to_ms;
    web.seeking = run.seek_to_ms > 0;
    machine_start_song(run);
    if (web.mode == WebMode::render) {
        web_files_open(song_session_sound(), files, send_chunk);
        web_files_limit(max_seconds);
    }
    web.start_ms = web.last_yield_ms = web.last_progress_ms = emscripten_get_now();
    int code = machine_play_song(run);
    flush_events();
    if (web.mode == WebMode::render) {
        web_files_close(code == 0);
        post_progress();
        end_files(code, name);
    }
    return code;
}

} // extern "C"
