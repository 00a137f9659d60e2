#include "frontends/web/web_files.h"

#include <algorithm>

#include "formats/port_log_format.h"
#include "formats/vgm_format.h"
#include "formats/wav_format.h"
#include "machine/pc/clock.h"
#include "synth/sound_stream.h"
#include "synth/speaker_synth.h"

WebFilesState web_files;

namespace {

uint64_t ms_to_samples(uint64_t ms) { return ms * web_render_rate_hz / 1000; }

uint64_t length_samples(uint64_t end_ms) { return ms_to_samples(end_ms) + speaker_blep_half; }

void count_quiet(const int16_t* samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bool quiet = samples[i] <= web_render_quiet_level && samples[i] >= -web_render_quiet_level;
        web_files.quiet_samples = quiet ? web_files.quiet_samples + 1 : 0;
    }
}

void flush_buffer() {
    uint32_t count = web_files.buffered;
    web_files.buffered = 0;
    if (count == 0)
        return;
    web_files.samples_written += count;
    std::size_t at = web_files.wav_body.size();
    web_files.wav_body.resize(at + 2 * std::size_t{count});
    wav_samples(web_files.buffer, count, web_files.wav_body.data() + at);
}

// Every sample before target, in the blocks the terminal's render makes them.
void write_until(uint64_t target) {
    while (!web_files.length_pending && sound_stream_position() < target) {
        int16_t* free_space = web_files.buffer + web_files.buffered;
        auto count = static_cast<uint32_t>(std::min<uint64_t>(target - sound_stream_position(),
                                                              web_render_buffer_samples - web_files.buffered));
        sound_stream_generate(free_space, count);
        count_quiet(free_space, count);
        web_files.buffered += count;
        if (web_files.buffered == web_render_buffer_samples)
            flush_buffer();
    }
}

} // namespace

void web_files_open() {
    web_files = {};
    web_files.open = true;
    vgm_stream_start(web_files.vgm_stream);
    sound_stream_start(SoundMode::render, web_render_rate_hz, 0);
}

void web_files_set_total_ms(uint64_t total_ms) {
    // a WAV whose sizes would pass 4 GiB is RF64, as the terminal decides it
    constexpr uint64_t wav_samples_max = (UINT32_MAX - wav_header_bytes) / sizeof(int16_t);
    constexpr uint64_t margin_ms = 60'000;
    constexpr uint64_t longest_wav_ms =
        wav_samples_max * 1000 / web_render_rate_hz - web_render_ring_out_ms - margin_ms;
    web_files.total_ms = total_ms;
    web_files.rf64 = total_ms > longest_wav_ms;
    web_files.length_pending = false;
}

uint64_t web_files_advance(uint64_t due_ms) {
    // samples within the synth's look-ahead of now can still change
    uint64_t now = ms_to_samples(due_ms);
    if (web_files.open && now > speaker_blep_half)
        write_until(now - speaker_blep_half);
    return due_ms;
}

void web_files_ring_out() {
    if (!web_files.open)
        return;
    uint64_t give_up_ms = clock_now_ms() + web_render_ring_out_ms;
    while (web_files.quiet_samples < ms_to_samples(web_render_quiet_ms) && clock_now_ms() < give_up_ms)
        delay_ms(web_render_ring_out_step_ms);
}

void web_files_sound_event(uint8_t reg, uint8_t value, uint64_t time_ms) {
    vgm_stream_write(web_files.vgm_stream, reg, value, time_ms);
}

void web_files_meta_text(uint8_t type, const std::string& text) {
    vgm_stream_meta_text(web_files.vgm_stream, type, text);
}

void web_files_port_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms) {
    char line[port_log_longest_line];
    for (int i = 0; i < count; ++i)
        web_files.port_log.append(line, port_log_line(line, time_ms * 1000, is_write, port, value));
}

void web_files_close(bool complete) {
    if (!web_files.open)
        return;
    uint64_t end = length_samples(clock_now_ms());
    if (complete) {
        uint8_t header[vgm_header_bytes];
        vgm_stream_finish(web_files.vgm_stream, end, header);
        std::copy(header, header + vgm_header_bytes, web_files.vgm_stream.pending.begin());
        web_files.length_pending = false;
        write_until(end);
    }
    flush_buffer();
    web_files.open = false;
    sound_stream_stop();
}

std::vector<uint8_t> web_files_wav() {
    std::vector<uint8_t> file = wav_header(web_render_rate_hz, web_files.samples_written, web_files.rf64);
    file.insert(file.end(), web_files.wav_body.begin(), web_files.wav_body.end());
    return file;
}
