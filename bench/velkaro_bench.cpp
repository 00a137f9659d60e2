// In-process benchmarks: render speed against each sound source alone,
// decoder throughput, load time, and a bare absolute-deadline sleep loop.
// Prints one line per figure and run, "name value"; bench/run.sh makes the
// table. Usage:
//   velkaro_bench render SONG RUNS [RATE]   render speed and limit rows (RATE: 44100)
//   velkaro_bench decode SONG RUNS     events per second per output device
//   velkaro_bench load SONG RUNS       load_song in milliseconds (warm cache)
//   velkaro_bench sleep WAITS MS       lateness of a bare sleep loop (ms)
//   velkaro_bench seek SONG RUNS       a seek to the song's middle with --gm: ms from the
//                                      song's start to the first wait past the seek point
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontends/posix/output_file.h"
#include "frontends/posix/real_clock.h"
#include "frontends/posix/song_file.h"
#include "frontends/render/audio_render.h"
#include "frontends/session/song_session.h"
#include "machine/machine.h"
#include "machine/program/main_program.h"
#include "machine/program/panel.h"
#include "machine/program/playback.h"
#include "synth/opl_synth.h"
#include "synth/sound_stream.h"
#include "synth/speaker_synth.h"

namespace {

struct Recorded {
    uint64_t time_samples;
    SoundEventKind kind;
    uint16_t value;
};

struct BenchState {
    std::vector<Recorded> stream; // what the port models handed the sound side
    bool recording = false;
    uint64_t song_samples = 0; // the render's length
    uint32_t rate_hz = render_rate_hz; // the render's, and so the limits'
};
BenchState bench;

double seconds_since(int64_t start_ns) { return static_cast<double>(monotonic_ns() - start_ns) / 1e9; }

void recording_sink(SoundEventKind kind, uint16_t value, uint64_t time_ms) {
    if (bench.recording)
        bench.stream.push_back({time_ms * bench.rate_hz / 1000, kind, value});
    sound_sink(kind, value, time_ms);
}

// The player's render host, the stream recorded on its way.
Host render_host() {
    Host table;
    song_file_serve(table);
    table.wait_until_ms = audio_render_advance;
    table.read_keys = audio_render_read_keys;
    table.sound_event = recording_sink;
    table.song_loaded = audio_render_song_loaded;
    return table;
}

// One render as the player does it; seconds from the start to the closed file.
double render_once(const std::string& song_path, uint8_t device_flags, OplCore core) {
    static const Host table = render_host();
    RunSettings settings;
    settings.device_flags = device_flags;
    settings.opl_core = core;
    settings.skip_unknown = true; // real songs carry system-exclusive events: played through, as users do
    song_session_start_run(settings, 1);
    int64_t start = monotonic_ns();
    SongRun run = song_session_run(table, song_path, true);
    machine_start_song(run);
    std::string error;
    std::string out = "/tmp/velkaro-bench-" + std::to_string(getpid()) + ".wav";
    if (!audio_render_open(out, error, RenderFormat::none, bench.rate_hz, song_session_sound())) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    audio_render_await_length();
    machine_play_song(run);
    audio_render_close(true);
    bench.song_samples = sound_stream_position();
    output_file_close_all(false);
    return seconds_since(start);
}

double times_real_time(double seconds) {
    return static_cast<double>(bench.song_samples) / bench.rate_hz / std::max(seconds, 1e-9);
}

// The chip core alone over the recorded register stream: the player's
// calls at its rate, in blocks as large as the render writes.
double opl_limit_once(OplCore core) {
    OplSynth synth;
    opl_synth_open(synth, core, bench.rate_hz);
    std::vector<float> mix(render_buffer_samples);
    uint64_t done = 0;
    auto mix_until = [&](uint64_t until) {
        while (done < until) {
            auto n = static_cast<uint32_t>(std::min<uint64_t>(until - done, render_buffer_samples));
            opl_synth_mix(synth, mix.data(), n);
            done += n;
        }
    };
    int64_t start = monotonic_ns();
    for (const Recorded& event : bench.stream) {
        if (event.kind != SoundEventKind::opl_write)
            continue;
        mix_until(event.time_samples);
        opl_synth_write(synth, static_cast<uint8_t>(event.value >> 8), static_cast<uint8_t>(event.value & 0xFF));
    }
    mix_until(bench.song_samples);
    double seconds = seconds_since(start);
    opl_synth_close(synth);
    return seconds;
}

// The speaker synthesis alone over the recorded tone changes, each applied
// within the synth's look-ahead as the stream does.
double speaker_limit_once() {
    static SpeakerSynth synth;
    speaker_synth_reset(synth, bench.rate_hz);
    float out[speaker_max_chunk];
    size_t next = 0;
    int64_t start = monotonic_ns();
    while (synth.out_pos < bench.song_samples) {
        auto n = static_cast<uint32_t>(std::min<uint64_t>(bench.song_samples - synth.out_pos, speaker_max_chunk));
        uint64_t horizon = speaker_synth_horizon(synth, n);
        for (; next < bench.stream.size() && bench.stream[next].time_samples < horizon; ++next)
            if (bench.stream[next].kind != SoundEventKind::opl_write)
                speaker_synth_event(synth, bench.stream[next].kind, bench.stream[next].value,
                                    bench.stream[next].time_samples);
        speaker_synth_render(synth, out, n);
    }
    return seconds_since(start);
}

struct RenderCase {
    const char* name;
    uint8_t device_flags;
    OplCore core;
};

void bench_render(const std::string& song_path, int runs) {
    constexpr RenderCase cases[] = {{"speaker", device_flag_speaker, OplCore::nuked},
                                    {"fm_nuked", device_flag_fm, OplCore::nuked},
                                    {"fm_mame", device_flag_fm, OplCore::mame}};
    for (const RenderCase& c : cases) {
        bench.stream.clear();
        bench.recording = true;
        render_once(song_path, c.device_flags, c.core); // records the stream; warms up
        bench.recording = false;
        for (int run = 0; run < runs; ++run)
            std::printf("render_%s %.1f\n", c.name, times_real_time(render_once(song_path, c.device_flags, c.core)));
        for (int run = 0; run < runs; ++run) {
            double seconds = c.device_flags == device_flag_speaker ? speaker_limit_once() : opl_limit_once(c.core);
            std::printf("limit_%s %.1f\n", c.name, times_real_time(seconds));
        }
        std::fflush(stdout);
    }
}

// --- decoder ---

void no_operation() {}
void no_note(uint16_t, uint16_t, uint16_t) {}
constexpr OutputDevice null_device{no_operation, no_operation, no_note, no_note, no_note};

uint32_t read_count(const uint8_t* data, uint32_t length, uint32_t& position) {
    bool complete = false;
    return static_cast<uint32_t>(read_vlq(data, length, position, complete));
}

// Events in a track as the decoder meets them (running status, meta and
// system-exclusive lengths); what the benchmark songs hold.
uint64_t count_events(const TrackState& track) {
    uint64_t events = 0;
    uint32_t at = 0, length = track.track_length;
    uint8_t status = 0;
    const uint8_t* data = track.track_data;
    while (at < length) {
        read_count(data, length, at);
        if (at >= length)
            break;
        ++events;
        if (data[at] >= 0x80)
            status = data[at++];
        if (status == 0xFF) {
            uint8_t type = data[at++];
            uint32_t size = read_count(data, length, at);
            at += size;
            if (type == 0x2F)
                break;
        } else if (status == 0xF0 || status == 0xF7) {
            at += read_count(data, length, at);
        } else {
            at += (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
        }
    }
    return events;
}

uint64_t count_song_events() {
    uint64_t events = 0;
    for (int n = 0; n < song.track_count; ++n)
        events += count_events(song.tracks[n]);
    return events;
}

// A run whose host serves the song file and nothing else.
SongRun song_file_run() {
    static const Host table = [] {
        Host served;
        song_file_serve(served);
        return served;
    }();
    return song_session_run(table, "", true);
}

// The passes and decode_event on the virtual clock, screen memory drawn, no sound.
double decode_once(const std::string& song_path, const char* device, uint64_t& events) {
    machine_start_song(song_file_run());
    set_text_mode_80x50();
    std::string name = device;
    if (name == "null") {
        output.device = null_device;
    } else if (!select_output_device(name == "fm" ? device_flag_fm : device_flag_speaker)) {
        std::fprintf(stderr, "no %s device\n", device);
        std::exit(1);
    }
    if (!load_song(song_path)) {
        std::fprintf(stderr, "%s: %s\n", song_path.c_str(), load_error_text(song.load_error));
        std::exit(1);
    }
    events = count_song_events();
    draw_note_panel();
    move_cursor(1, panel.panel_row - 2);
    int64_t start = monotonic_ns();
    try {
        play_song();
    } catch (const Halt&) {
    }
    double seconds = seconds_since(start);
    free_song();
    return seconds;
}

void bench_decode(const std::string& song_path, int runs) {
    for (const char* device : {"null", "speaker", "fm"}) {
        uint64_t events = 0;
        decode_once(song_path, device, events); // warm-up
        for (int run = 0; run < runs; ++run) {
            double seconds = decode_once(song_path, device, events);
            std::printf("decode_%s %.0f\n", device, static_cast<double>(events) / seconds);
        }
        std::fflush(stdout);
    }
}

// --- loading and sleeping ---

void bench_load(const std::string& song_path, int runs) {
    machine_start_song(song_file_run());
    for (int run = -1; run < runs; ++run) { // the first run warms the page cache
        int64_t start = monotonic_ns();
        bool loaded = load_song(song_path);
        double ms = seconds_since(start) * 1000;
        if (!loaded) {
            std::fprintf(stderr, "%s: %s\n", song_path.c_str(), load_error_text(song.load_error));
            std::exit(1);
        }
        free_song();
        if (run >= 0)
            std::printf("load_ms %.3f\n", ms);
    }
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The floor for the player's waits: nothing but absolute-deadline sleeps.
void bench_sleep(int waits, int period_ms) {
    std::vector<double> late_ms;
    late_ms.reserve(static_cast<size_t>(waits));
    int64_t deadline = monotonic_ns();
    for (int i = 0; i < waits; ++i) {
        deadline += int64_t{period_ms} * 1'000'000;
        sleep_until_ns(deadline);
        late_ms.push_back(static_cast<double>(monotonic_ns() - deadline) / 1e6);
    }
    std::printf("sleep_late_p50 %.3f\nsleep_late_p99 %.3f\nsleep_late_max %.3f\n", percentile(late_ms, 0.5),
                percentile(late_ms, 0.99), percentile(late_ms, 1.0));
}

// --- seeking ---

struct SeekBench {
    uint64_t length_ms = 0;
    int64_t landed_ns = 0; // the first wait past the seek point
    bool stop = false;
};
SeekBench seek_bench;

bool seek_length_only() {
    seek_bench.length_ms = song_session_length_ms();
    return false; // the length is all this run is for
}

bool seek_song_loaded() {
    song_session_length_ms(); // the player shows the length again
    return true;
}

uint64_t seek_landed(uint64_t due_ms) {
    if (seek_bench.landed_ns == 0)
        seek_bench.landed_ns = monotonic_ns();
    seek_bench.stop = true;
    return due_ms;
}

StopRequest seek_stop() {
    StopRequest request;
    request.break_key = seek_bench.stop; // the seek has landed: the rest is not timed
    return request;
}

// The player's restart after a seek key: the song loaded again, its length
// found, played up to the seek point, every sound event into a live stream's
// queue (none drains it here: what the seek hands the synth is all queued).
void bench_seek(const std::string& song_path, int runs) {
    Host table;
    song_file_serve(table);
    table.sound_event = sound_sink;
    RunSettings settings;
    settings.device_flags = device_flag_fm;
    settings.general_midi = true;
    song_session_start_run(settings, 1);
    table.song_loaded = seek_length_only;
    machine_run_song(song_session_run(table, song_path, true));
    table.song_loaded = seek_song_loaded;
    table.wait_until_ms = seek_landed;
    table.stop_request = seek_stop;
    for (int run = -1; run < runs; ++run) { // the first run warms the page cache
        seek_bench = {seek_bench.length_ms};
        sound_stream_start(SoundMode::live, 48000, 256, song_session_sound());
        int64_t start = monotonic_ns();
        SongRun song_run = song_session_run(table, song_path, true);
        song_run.seek_to_ms = seek_bench.length_ms / 2;
        machine_run_song(song_run);
        if (seek_bench.landed_ns == 0) {
            std::fprintf(stderr, "%s: the seek never landed\n", song_path.c_str());
            std::exit(1);
        }
        if (run >= 0)
            std::printf("seek_ms %.3f\n", static_cast<double>(seek_bench.landed_ns - start) / 1e6);
        sound_stream_stop();
    }
    std::printf("seek_song_s %.1f\n", static_cast<double>(seek_bench.length_ms) / 1000);
}

int usage() {
    std::fprintf(stderr, "usage: velkaro_bench render SONG RUNS [RATE], decode|load|seek SONG RUNS, or sleep WAITS MS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc != 4 && !(argc == 5 && mode == "render"))
        return usage();
    int count = std::atoi(argv[3]);
    if (argc == 5) // the live device's rate, for a limit that a live run is held to
        bench.rate_hz = static_cast<uint32_t>(std::atoi(argv[4]));
    if (mode == "render")
        bench_render(argv[2], count);
    else if (mode == "decode")
        bench_decode(argv[2], count);
    else if (mode == "load")
        bench_load(argv[2], count);
    else if (mode == "seek")
        bench_seek(argv[2], count);
    else if (mode == "sleep")
        bench_sleep(std::atoi(argv[2]), count);
    else
        return usage();
    return 0;
}
