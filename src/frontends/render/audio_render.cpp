#include "frontends/render/audio_render.h"

#include <sndfile.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "formats/wav_format.h"
#include "frontends/posix/output_file.h"
#include "frontends/posix/real_clock.h"
#include "frontends/render/sndfile_library.h"
#include "synth/speaker_synth.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "frontends/session/song_session.h"

AudioRenderState audio_render;

namespace {

constexpr int64_t redraw_interval_ns = 100'000'000;
constexpr int progress_bar_cells = 20;

struct FormatEntry {
    const char *extension;
    RenderFormat format;
    int sndfile_format; // 0: written here, not by libsndfile
};
constexpr FormatEntry render_formats[] = {
    {".wav", RenderFormat::wav, 0},
    {".flac", RenderFormat::flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".ogg", RenderFormat::ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

// RF64 has no row in the table, so it gets 0 just as WAV does; open_sndfile is reached only for
// the other formats.
int sndfile_format(RenderFormat format) {
    for (const FormatEntry &entry : render_formats)
        if (entry.format == format)
            return entry.sndfile_format;
    return 0;
}

bool is_wav(RenderFormat format) { return format == RenderFormat::wav || format == RenderFormat::rf64; }

// The header's place, once the format is settled: it is filled in at the
// end, except on a stream, which gets the streaming header at once.
void reserve_header() {
    if (audio_render.header_written || !is_wav(audio_render.format))
        return;
    std::vector<uint8_t> header =
        audio_render.stream ? wav_stream_header(audio_render.rate_hz, audio_render.channels)
                            : wav_header(audio_render.rate_hz, 0, audio_render.format == RenderFormat::rf64,
                                         audio_render.channels);
    output_file_write(audio_render.out, header.data(), header.size());
    audio_render.header_written = true;
}

// count: samples, every channel's
void write_wav_samples(const int16_t *samples, uint32_t count) {
    // Two bytes for each 16-bit sample, so a block may hold at most render_buffer_samples samples.
    static uint8_t bytes[2 * render_buffer_samples];
    reserve_header();
    wav_samples(samples, count, bytes);
    output_file_write(audio_render.out, bytes, 2 * std::size_t{count});
}

// A block of count frames to the file.
bool write_out(const int16_t *samples, uint32_t count) {
    if (output_file_failed(audio_render.out))
        return false;
    audio_render.samples_written += count;
    uint32_t values = count * audio_render.channels;
    if (is_wav(audio_render.format))
        write_wav_samples(samples, values);
    else if (sndfile.write_short(audio_render.file, samples, values) != values)
        output_file_fail(audio_render.out, sndfile.error_text(audio_render.file));
    return !output_file_failed(audio_render.out);
}

// The maker's writer: up to the limit, through the ending (a looping song's
// cut and fade) to the file.
bool write_block(const int16_t *samples, uint32_t count) {
    count = render_limit_take(audio_render.limit, count);
    return count == 0 || render_ending_take(audio_render.ending, samples, count, write_out);
}

// Where the output is at the program clock's due_ms, in frames.
uint64_t output_frames_at(uint64_t due_ms) {
    return render_length_samples(due_ms, audio_render.rate_hz) - speaker_blep_half;
}

// WAV: the header with the sizes now known, in the place kept for it.
void finish_wav() {
    reserve_header();
    if (audio_render.stream)
        return;
    std::vector<uint8_t> header = wav_header(audio_render.rate_hz, audio_render.samples_written,
                                             audio_render.format == RenderFormat::rf64, audio_render.channels);
    output_file_write_at(audio_render.out, 0, header.data(), header.size());
}

std::string clock_text(uint64_t ms) {
    char text[32];
    // Minutes are not split into hours: 125,000 ms gives 2:05 and 3,725,000 ms gives 62:05.
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60));
    return text;
}

void draw_progress(uint64_t now_ms) {
    int64_t now_ns = monotonic_ns();
    if (!audio_render.show_progress || now_ns - audio_render.last_draw_ns < redraw_interval_ns)
        return;
    audio_render.last_draw_ns = now_ns;
    double wall_s = static_cast<double>(now_ns - audio_render.start_ns) / 1e9;
    double speed = wall_s > 0 ? static_cast<double>(now_ms) / 1000.0 / wall_s : 0;
    // a song cut at the limit is done there
    uint64_t limit_ms = audio_render.limit.frames / audio_render.rate_hz * 1000;
    std::string line = render_progress_text(now_ms, std::min(audio_render.total_ms, limit_ms), speed);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    audio_render.progress_drawn = true;
}

void clear_progress() {
    if (audio_render.progress_drawn) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    audio_render.progress_drawn = false;
}


bool refuse(std::string &error, const std::string &why) {
    error = why;
    return false;
}

// A pipe or a device, to libsndfile: written in order and never sought.
// To finish a FLAC header it seeks back and writes the length and checksum
// there; on a stream those bytes would land after the last frame, where
// readers take them for damage. So a seek elsewhere than the end is
// refused and what is written there dropped: the header's fields stay
// "unknown", as FLAC allows for a stream.
sf_count_t stream_length(void *) { return static_cast<sf_count_t>(audio_render.stream_bytes); }

sf_count_t stream_seek(sf_count_t offset, int whence, void *) {
    auto end = static_cast<sf_count_t>(audio_render.stream_bytes);
    sf_count_t target = whence == SEEK_SET ? offset : end + offset; // SEEK_CUR is the end here too
    // The flag lasts until the next seek. With 1000 bytes written, a seek to 0 returns -1 and
    // drops the writes after it; a seek to 1000 clears the flag and writing goes on.
    audio_render.stream_sought_back = target != end;
    return audio_render.stream_sought_back ? -1 : end;
}

sf_count_t stream_read(void *, sf_count_t, void *) { return 0; }

sf_count_t stream_write(const void *data, sf_count_t count, void *) {
    // The full count is reported so that libsndfile sees no short write, while stream_bytes stays
    // at the true end.
    if (audio_render.stream_sought_back)
        return count;
    if (!output_file_write(audio_render.out, data, static_cast<std::size_t>(count)))
        return 0;
    audio_render.stream_bytes += static_cast<uint64_t>(count);
    return count;
}

sf_count_t stream_tell(void *) { return static_cast<sf_count_t>(audio_render.stream_bytes); }

SF_VIRTUAL_IO stream_io{stream_length, stream_seek, stream_read, stream_write, stream_tell};

// Null with why when libsndfile cannot be loaded or the file not begun.
SNDFILE *open_sndfile(int out, RenderFormat format, uint32_t rate_hz, uint16_t channels, std::string &why) {
    if (const char *missing = nullptr; !sndfile_load(missing)) {
        why = missing;
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = channels;
    info.format = sndfile_format(format);
    SNDFILE *file = output_file_is_stream(out) ? sndfile.open_virtual(&stream_io, SFM_WRITE, &info, nullptr)
                                               : sndfile.open_fd(output_file_fd(out), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
        why = sndfile.error_text(nullptr);
    return file;
}

} // namespace

RenderFormat render_format_for_length(const std::string &path, uint64_t total_ms, uint32_t rate_hz,
                                      uint16_t channels) {
    RenderFormat format = render_format_for(path);
    bool outgrows = render_outgrows(total_ms, rate_hz, wav_most_frames(channels));
    return format == RenderFormat::wav && outgrows ? RenderFormat::rf64 : format;
}

RenderFormat render_format_for(const std::string &path) {
    // Finding the last dot or slash keeps a dot in a directory name from counting: "v1.2/song"
    // stops at the slash and has no extension, while "a.b.FLAC" gives ".FLAC", which matches in
    // either case.
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return RenderFormat::none;
    for (const FormatEntry &entry : render_formats)
        if (strcasecmp(path.c_str() + dot, entry.extension) == 0)
            return entry.format;
    return RenderFormat::none;
}

std::string render_progress_text(uint64_t done_ms, uint64_t total_ms, double speed) {
    std::string line;
    if (total_ms > 0) {
        // 90 s of 240 s gives 37 percent and, from 37 * 20 / 100, 7 filled cells. The minimum
        // holds a ring-out past the total at 100 percent, so the count of dots cannot go negative.
        uint64_t percent = std::min<uint64_t>(done_ms, total_ms) * 100 / total_ms;
        auto cells = static_cast<int>(percent * progress_bar_cells / 100);
        char head[16];
        std::snprintf(head, sizeof head, "%3llu%% [", static_cast<unsigned long long>(percent));
        line = head + std::string(cells, '#') + std::string(progress_bar_cells - cells, '.') +
               "] " + clock_text(done_ms) + " / " + clock_text(total_ms);
    } else {
        line = clock_text(done_ms) + " rendered";
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "  %.0fx real time", speed);
    return line + tail;
}

bool audio_render_open(const std::string &path, std::string &error, RenderFormat format, uint32_t rate_hz,
                       const SoundSettings &sound) {
    audio_render_close();
    if (format == RenderFormat::none)
        format = render_format_for(path);
    if (format == RenderFormat::none)
        return refuse(error, "cannot render to \"" + path +
                                 "\": unsupported file type (supported: .wav, .flac, .ogg)");
    if (rate_hz < render_lowest_rate_hz || rate_hz > render_highest_rate_hz)
        return refuse(error, "cannot render at " + std::to_string(rate_hz) + " Hz");
    int out = path == "-" ? output_file_open_stdout() : output_file_open(path, error);
    if (out == output_file_none)
        return false;
    audio_render = {}; // nothing of the last render is kept
    audio_render.out = out; // the stream's writes go through it from the first header byte
    std::string why;
    uint16_t channels = sound.channels == 2 ? 2 : 1;
    SNDFILE *file = is_wav(format) ? nullptr : open_sndfile(out, format, rate_hz, channels, why);
    if (!is_wav(format) && file == nullptr) {
        error = "cannot write \"" + path + "\": " + why;
        output_file_discard(out);
        return false;
    }
    audio_render.open = true;
    audio_render.file = file;
    audio_render.out = out;
    audio_render.path = path;
    audio_render.format = format;
    audio_render.rate_hz = rate_hz;
    audio_render.channels = channels;
    audio_render.stream = output_file_is_stream(out);
    audio_render.show_progress = isatty(STDERR_FILENO) == 1;
    audio_render.start_ns = monotonic_ns();
    render_maker_start(audio_render.maker, rate_hz, write_block, sound);
    return true;
}

void audio_render_limit(double seconds) {
    audio_render.limit.frames = static_cast<uint64_t>(std::llround(seconds * audio_render.rate_hz));
}

// Past the limit (and the look-ahead that could still change its last
// samples) the file is made up to the limit and no further: a gap of days
// costs nothing.
uint64_t audio_render_advance(uint64_t due_ms) {
    if (!audio_render.open || audio_render.limit.reached)
        return due_ms;
    uint64_t at = output_frames_at(due_ms);
    render_limit_advance(audio_render.limit, audio_render.maker, due_ms, at);
    draw_progress(due_ms);
    return due_ms;
}

void audio_render_ring_out() {
    if (audio_render.open && !audio_render.ending.loop_cut && !audio_render.limit.reached)
        render_maker_ring_out(audio_render.maker);
}

bool audio_render_song_loaded() {
    const RunSettings &settings = song_session.settings;
    render_ending_plan(audio_render.ending, song_loop_plan_for_run(), settings.loop_count != 0, settings.fade_s,
                       audio_render.rate_hz, audio_render.maker.channels);
    audio_render_set_total_ms(song_session_length_ms());
    return true;
}

// The song past the limit: one key ends it at its next pass, as a key
// typed live would (the machine's waits go on only until then).
int audio_render_read_keys(bool wait, uint8_t *codes, int capacity) {
    constexpr uint8_t key_escape = 27;
    if (audio_render.limit.reached && !audio_render.limit_key_given && capacity > 0) {
        audio_render.limit_key_given = true;
        codes[0] = key_escape;
        return 1;
    }
    if (wait)
        audio_render_ring_out();
    return host_no_keys;
}

// Call it after audio_render_open, whose reset would clear the flag. With no render open, nothing
// is held.
void audio_render_await_length() { audio_render.maker.length_pending = audio_render.open; }

void audio_render_set_total_ms(uint64_t total_ms) {
    // the file holds no more than the limit, so a long song cut there can still be a plain WAV
    uint64_t limit_ms = audio_render.limit.frames / audio_render.rate_hz * 1000;
    audio_render.total_ms = total_ms;
    if (!audio_render.maker.length_pending)
        return;
    audio_render.maker.length_pending = false;
    if (audio_render.format == RenderFormat::wav && !audio_render.stream) // a stream's sizes are unknown anyway
        audio_render.format = render_format_for_length(audio_render.path, std::min(total_ms, limit_ms),
                                                       audio_render.rate_hz, audio_render.channels);
}

void audio_render_close(bool complete) {
    if (!audio_render.open)
        return;
    if (complete)
        render_ending_cut(audio_render.ending, clock_now_ms(), audio_render.rate_hz);
    bool up_to_limit = complete && render_limit_close(audio_render.limit, audio_render.maker, output_frames_at(clock_now_ms()));
    render_maker_finish(audio_render.maker, complete && !up_to_limit);
    render_ending_write_tail(audio_render.ending, write_out);
    clear_progress();
    if (is_wav(audio_render.format))
        finish_wav();
    else if (sndfile.close(audio_render.file) != 0)
        output_file_fail(audio_render.out, "the file could not be completed");
    audio_render.open = false;
    audio_render.file = nullptr;
    audio_render.out = output_file_none;
}
