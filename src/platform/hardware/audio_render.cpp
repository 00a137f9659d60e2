/*
 * Renders the sound stream to a mono audio file as the virtual clock advances. audio_render_open
 * installs render_advance as the clock's hook; each advance then generates and writes the samples
 * that can no longer change and updates the progress line. Where the song's length decides the
 * format, audio_render_await_length holds back writing until audio_render_set_total_ms has chosen
 * it. The first failure stops further writing, and audio_render_close adds the tail, deletes a
 * failed regular file and gives the hook back.
 */
#include "platform/hardware/audio_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/hardware/sound_stream.h"

AudioRenderState audio_render;

namespace {

constexpr int64_t redraw_interval_ns = 100'000'000;
constexpr int progress_bar_cells = 20;

constexpr int wav_pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int rf64_pcm16 = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;

struct RenderFormat {
    const char *extension;
    int format;
};
constexpr RenderFormat render_formats[] = {
    {".wav", wav_pcm16},
    {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

constexpr uint64_t wav_header_bytes = 44;
constexpr uint64_t wav_size_limit_bytes = UINT32_MAX; // its RIFF and data sizes are 32 bits
// the render runs a little past the song's length: the FM detection wait, the tail
constexpr uint64_t render_length_margin_ms = 60'000;

uint64_t ms_to_samples(uint64_t ms) {
    return ms * render_rate_hz / 1000;
}

// Later failures, such as a close after a bad write, leave the first reason in place.
void fail(const std::string &why) {
    if (!audio_render.failed)
        audio_render.failure = why;
    audio_render.failed = true;
}

// Writes every sample before `target`.
void write_until(uint64_t target) {
    // The stream's own position is the write cursor, so samples held back while length_pending is
    // set are generated by the first call after it clears.
    while (!audio_render.failed && !audio_render.length_pending && sound_stream_position() < target) {
        auto count = static_cast<uint32_t>(
            std::min<uint64_t>(target - sound_stream_position(), render_buffer_samples));
        sound_stream_generate(audio_render.buffer, count);
        if (sf_write_short(audio_render.file, audio_render.buffer, count) != count)
            fail(sf_strerror(audio_render.file));
    }
}

// Samples within the synth's look-ahead of now can still change.
void write_final(uint64_t now_ms) {
    uint64_t now = ms_to_samples(now_ms);
    // Without this test the unsigned subtraction would wrap near the start and ask for an enormous
    // target.
    if (now > speaker_blep_half)
        write_until(now - speaker_blep_half);
}

std::string clock_text(uint64_t ms) {
    char text[32];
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
    std::string line = render_progress_text(now_ms, audio_render.total_ms, speed);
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

void render_advance(uint64_t now_ms) {
    write_final(now_ms);
    draw_progress(now_ms);
}

bool refuse(std::string &error, const std::string &why) {
    error = why;
    return false;
}

SNDFILE *open_sndfile(int fd, int format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(render_rate_hz);
    info.channels = 1;
    info.format = format;
    // SF_FALSE leaves the descriptor open when libsndfile closes its handle; reopen_as rewinds
    // that same descriptor and audio_render_close closes it.
    return sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
}

// Nothing but a header has been written yet: the file starts over in the
// new format. A file that cannot be rewound (a pipe) cannot take it.
void reopen_as(int format) {
    sf_close(audio_render.file);
    audio_render.file = nullptr;
    if (!audio_render.regular_file || lseek(audio_render.fd, 0, SEEK_SET) != 0 ||
        ftruncate(audio_render.fd, 0) != 0) {
        fail("the song is too long for a WAV file here (over 4 GiB)");
        return;
    }
    audio_render.file = open_sndfile(audio_render.fd, format);
    if (audio_render.file == nullptr)
        fail(sf_strerror(nullptr));
    else
        audio_render.format = format;
}

} // namespace

int render_format_for_length(const std::string &path, uint64_t total_ms) {
    // compared in milliseconds: a damaged song can be long enough to wrap a sample count
    constexpr uint64_t wav_samples = (wav_size_limit_bytes - wav_header_bytes) / sizeof(int16_t);
    // The WAV limit leaves room for 2,147,483,625 samples of 16 bits. At 48,000 Hz, for example,
    // that is 44,739,242 ms, from which the tail and the margin are then taken.
    constexpr uint64_t longest_wav_ms =
        wav_samples * 1000 / render_rate_hz - render_tail_ms - render_length_margin_ms;
    int format = render_format_for(path);
    // RF64 is WAV's layout with 64-bit sizes, so the .wav name still fits. Other formats pass
    // through unchanged, as does the 0 of an unsupported name.
    return format == wav_pcm16 && total_ms > longest_wav_ms ? rf64_pcm16 : format;
}

int render_format_for(const std::string &path) {
    // Searching for the slash too keeps a dot in a directory name from counting: "a.b/song" stops
    // at the slash and gives 0, while "out/Song.WAV" gives ".WAV", which matches in either case.
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return 0;
    for (const RenderFormat &entry : render_formats)
        if (strcasecmp(path.c_str() + dot, entry.extension) == 0)
            return entry.format;
    return 0;
}

std::string render_progress_text(uint64_t done_ms, uint64_t total_ms, double speed) {
    std::string line;
    if (total_ms > 0) {
        // Capping at the total keeps the bar within its 20 cells when rendering runs past the end.
        // 90,000 of 120,000 ms is 75 percent: 15 marks, 5 dots, then 1:30 / 2:00.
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

bool audio_render_open(const std::string &path, std::string &error) {
    audio_render_close();
    // An unsupported name is refused before open can create or empty a file.
    int format = render_format_for(path);
    if (format == 0)
        return refuse(error, "cannot render to \"" + path +
                                 "\": unsupported file type (supported: .wav, .flac, .ogg)");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return refuse(error, "cannot write \"" + path + "\": " + std::strerror(errno));
    struct stat status {};
    bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    SNDFILE *file = open_sndfile(fd, format);
    if (file == nullptr) {
        error = "cannot write \"" + path + "\": " + sf_strerror(nullptr);
        close(fd);
        // Only a regular file is removed; a pipe or device given as the path stays.
        if (regular)
            unlink(path.c_str());
        return false;
    }
    // The total may have been set before the file was opened, so it survives the reset.
    uint64_t total_ms = audio_render.total_ms;
    audio_render = {};
    audio_render.total_ms = total_ms;
    audio_render.file = file;
    audio_render.format = format;
    audio_render.fd = fd;
    audio_render.path = path;
    audio_render.regular_file = regular;
    audio_render.show_progress = isatty(STDERR_FILENO) == 1;
    audio_render.start_ns = monotonic_ns();
    audio_render.previous_hook = program_clock.advance_hook;
    program_clock.advance_hook = render_advance;
    sound_stream_start(SoundMode::render, render_rate_hz, 0);
    return true;
}

void audio_render_await_length() {
    // Call this after audio_render_open, which resets the state, and before the clock advances: a
    // change of format truncates the file, so no samples may be in it yet.
    audio_render.length_pending = audio_render.file != nullptr;
}

void audio_render_set_total_ms(uint64_t total_ms) {
    audio_render.total_ms = total_ms;
    if (!audio_render.length_pending)
        return;
    audio_render.length_pending = false;
    int format = render_format_for_length(audio_render.path, total_ms);
    if (format != audio_render.format)
        reopen_as(format);
}

void audio_render_close(bool keep_file) {
    if (audio_render.fd < 0) // none open (a failed reopen still has its descriptor)
        return;
    uint64_t end_ms = clock_now_ms();
    audio_render.length_pending = false; // no length came (the song did not load): as it is
    // At the end no look-ahead is held back: everything up to the end time plus the tail is
    // written.
    write_until(ms_to_samples(end_ms) + ms_to_samples(render_tail_ms));
    clear_progress();
    // libsndfile closes first because it may still write to the descriptor. Either close can
    // report a failure that the earlier writes did not.
    if (audio_render.file != nullptr && sf_close(audio_render.file) != 0)
        fail("the file could not be completed");
    if (close(audio_render.fd) != 0)
        fail(std::strerror(errno));
    // A complete file that isn't wanted goes here; a failed one goes below, whatever keep_file
    // says.
    if (!keep_file && !audio_render.failed && audio_render.regular_file)
        unlink(audio_render.path.c_str());
    if (audio_render.failed) {
        if (audio_render.regular_file)
            unlink(audio_render.path.c_str());
        audio_render.error = "writing \"" + audio_render.path +
                             "\" failed: " + audio_render.failure +
                             (audio_render.regular_file ? "; file removed" : "");
    }
    program_clock.advance_hook = audio_render.previous_hook;
    audio_render.file = nullptr;
    // This makes another close return at once; the error text stays readable until the next open.
    audio_render.fd = -1;
    sound_stream_stop();
}
