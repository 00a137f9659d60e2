#include "frontends/web/web_files.h"

#include "formats/port_log_format.h"
#include "formats/vgm_format.h"
#include "formats/wav_format.h"
#include "frontends/session/song_session.h"
#include "machine/drivers/output_device.h"
#include "machine/pc/clock.h"
#include "machine/program/song_loop.h"
#include "synth/speaker_blep.h"

#include <algorithm>
#include <cmath>

WebFilesState web_files;

namespace {

void hand_over(WebFile file, const uint8_t* bytes, std::size_t size, bool header = false) {
    if (size > 0 && web_files.sink != nullptr)
        web_files.sink(file, bytes, size, header);
}

void flush_wav() {
    hand_over(WebFile::wav, web_files.wav_chunk.data(), web_files.wav_chunk.size());
    // The bytes must have been handed over before this, as the sink gets a pointer into the buffer
    // itself.
    web_files.wav_chunk.clear();
}

// Until the song has loaded, the VGM may still turn out not to fit: its bytes wait.
void flush_vgm() {
    std::vector<uint8_t>& pending = web_files.vgm_stream.pending;
    if (!web_files.vgm_known || !web_files.vgm_fits)
        return;
    hand_over(WebFile::vgm, pending.data(), pending.size());
    pending.clear();
}

void flush_log() {
    hand_over(WebFile::log, reinterpret_cast<const uint8_t*>(web_files.port_log.data()), web_files.port_log.size());
    web_files.port_log.clear();
}

// Without a WAV the samples are still made: the ring-out's end, so the
// other files' last bytes and the clip report, hang on them.
// count: frames, a sample of each channel.
bool keep_samples(const int16_t* samples, uint32_t count) {
    web_files.samples_written += count;
    if (!web_files_wanted(WebFile::wav))
        return true;
    std::vector<uint8_t>& chunk = web_files.wav_chunk;
    std::size_t at = chunk.size(), values = std::size_t{count} * web_files.maker.channels;
    chunk.resize(at + 2 * values);
    wav_samples(samples, values, chunk.data() + at);
    if (chunk.size() >= web_chunk_bytes)
        flush_wav();
    return true;
}

// The maker's writer: up to the limit, through the ending (a looping song's
// cut and fade) to the WAV.
bool keep_block(const int16_t* samples, uint32_t count) {
    count = render_limit_take(web_files.limit, count);
    return count == 0 || render_ending_take(web_files.ending, samples, count, keep_samples);
}

// Where the output is at the program clock's due_ms, in frames.
uint64_t output_frames_at(uint64_t due_ms) {
    return render_length_samples(due_ms, web_render_rate_hz) - speaker_blep_half;
}

uint64_t limit_ms() { return web_files.limit.frames / web_render_rate_hz * 1000; }

} // namespace

bool web_files_wanted(WebFile file) { return (web_files.files & web_file_bit(file)) != 0; }

void web_files_open(const SoundSettings& sound, int files, WebChunkSink sink) {
    web_files = {};
    web_files.open = true;
    web_files.files = files;
    web_files.sink = sink;
    web_files.wav_chunk.reserve(web_chunk_bytes + 2 * render_buffer_samples);
    web_files.port_log.reserve(web_chunk_bytes + port_log_longest_line);
    vgm_stream_start(web_files.vgm_stream, output.opl3, output.chips == 2); // the song has started: its chip is known
    // the header's place stays counted in file_bytes; the header itself goes last
    web_files.vgm_stream.pending.clear();
    render_maker_start(web_files.maker, web_render_rate_hz, keep_block, sound);
    web_files.maker.length_pending = true;
    web_files_limit(0);
}

void web_files_limit(double seconds) {
    web_files.max_seconds = seconds > 0 ? seconds : render_default_max_seconds;
    web_files.limit.frames = static_cast<uint64_t>(std::llround(web_files.max_seconds * web_render_rate_hz));
}

bool web_files_limit_key() {
    if (!web_files.limit.reached || web_files.limit_key_given)
        return false;
    web_files.limit_key_given = true;
    return true;
}

void web_files_set_total_ms(uint64_t total_ms) {
    // a WAV whose sizes would pass 4 GiB is RF64, as the terminal decides it:
    // the file holds no more than the limit, so a long song cut there can still be a plain WAV
    web_files.total_ms = total_ms;
    web_files.rf64 = render_outgrows(std::min(total_ms, limit_ms()), web_render_rate_hz,
                                     wav_most_frames(web_files.maker.channels));
    web_files.maker.length_pending = false;
}

void web_files_set_vgm_fits(bool fits) {
    web_files.vgm_known = true;
    web_files.vgm_fits = fits;
    if (!fits)
        web_files.vgm_stream.pending = {};
}

void web_files_plan_loop_end(double fade_s) {
    bool passes_named = song_session.settings.loop_count != 0;
    render_ending_plan(web_files.ending, song_loop_plan_for_run(), passes_named, fade_s, web_render_rate_hz,
                       web_files.maker.channels);
}

// Past the limit (and the look-ahead that could still change its last
// samples) the WAV is made up to the limit and no further: a gap of days
// costs nothing.
uint64_t web_files_advance(uint64_t due_ms) {
    if (!web_files.open || web_files.limit.reached)
        return due_ms;
    uint64_t at = output_frames_at(due_ms);
    render_limit_advance(web_files.limit, web_files.maker, due_ms, at);
    return due_ms;
}

void web_files_ring_out() {
    if (web_files.open && !web_files.ending.loop_cut && !web_files.limit.reached)
        render_maker_ring_out(web_files.maker);
}

void web_files_sound_event(uint16_t reg, uint8_t value, uint64_t time_ms) {
    // the VGM ends where the WAV does
    if (!web_files_wanted(WebFile::vgm) || (web_files.vgm_known && !web_files.vgm_fits) || web_files.limit.reached ||
        !vgm_stream_write_looping(web_files.vgm_stream, song_loop, reg, value, time_ms))
        return;
    if (web_files.vgm_stream.pending.size() >= web_chunk_bytes)
        flush_vgm();
}

void web_files_meta_text(uint8_t type, const std::string& text) {
    vgm_stream_meta_text(web_files.vgm_stream, type, text);
}

void web_files_port_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms) {
    if (!web_files_wanted(WebFile::log))
        return;
    std::string& log = web_files.port_log;
    char line[port_log_longest_line];
    // A repeated access is written as count separate lines with the same time. The size is checked
    // after each line, so a large count cannot grow the buffer far past one chunk.
    for (int i = 0; i < count; ++i) {
        log.append(line, port_log_line(line, time_ms * 1000, is_write, port, value));
        if (log.size() >= web_chunk_bytes)
            flush_log();
    }
}

void web_files_close(bool complete) {
    if (!web_files.open)
        return;
    web_files.open = false;
    bool vgm = web_files_wanted(WebFile::vgm) && web_files.vgm_known && web_files.vgm_fits;
    uint8_t vgm_head[vgm_header_bytes];
    if (complete && vgm) {
        uint64_t capture_end = std::min(render_length_samples(clock_now_ms(), vgm_rate_hz),
                                        static_cast<uint64_t>(std::llround(web_files.max_seconds * vgm_rate_hz)));
        uint64_t vgm_end = vgm_stream_capture_end(web_files.vgm_stream, song_loop, capture_end);
        vgm_stream_finish(web_files.vgm_stream, vgm_end, vgm_head);
    }
    if (complete)
        render_ending_cut(web_files.ending, clock_now_ms(), web_render_rate_hz);
    bool up_to_limit = complete && render_limit_close(web_files.limit, web_files.maker, output_frames_at(clock_now_ms()));
    render_maker_finish(web_files.maker, complete && !up_to_limit);
    if (complete)
        render_ending_write_tail(web_files.ending, keep_samples);
    if (!complete) {
        web_files.wav_chunk = {};
        web_files.vgm_stream.pending = {};
        web_files.port_log = {};
        return;
    }
    if (web_files_wanted(WebFile::wav)) {
        flush_wav();
        std::vector<uint8_t> head =
            wav_header(web_render_rate_hz, web_files.samples_written, web_files.rf64, web_files.maker.channels);
        hand_over(WebFile::wav, head.data(), head.size(), true);
    }
    if (vgm) {
        flush_vgm();
        hand_over(WebFile::vgm, vgm_head, sizeof vgm_head, true);
    }
    if (web_files_wanted(WebFile::log))
        flush_log();
}

// False for a VGM as long as the song has not loaded, because vgm_known is still unset.
bool web_files_made(WebFile file) {
    return web_files_wanted(file) && (file != WebFile::vgm || (web_files.vgm_known && web_files.vgm_fits));
}
