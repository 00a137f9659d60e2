#include "frontends/web/web_files.h"

#include <algorithm>

#include "formats/port_log_format.h"
#include "formats/vgm_format.h"
#include "formats/wav_format.h"
#include "machine/pc/clock.h"

WebFilesState web_files;

namespace {

// The maker's writer: the samples, kept for the WAV made at the end.
bool keep_block(const int16_t* samples, uint32_t count) {
    web_files.samples_written += count;
    std::size_t at = web_files.wav_body.size();
    web_files.wav_body.resize(at + 2 * std::size_t{count});
    wav_samples(samples, count, web_files.wav_body.data() + at);
    return true;
}

} // namespace

void web_files_open(const SoundSettings& sound) {
    web_files = {};
    web_files.open = true;
    vgm_stream_start(web_files.vgm_stream);
    render_maker_start(web_files.maker, web_render_rate_hz, keep_block, sound);
    web_files.maker.length_pending = true;
}

void web_files_set_total_ms(uint64_t total_ms) {
    // a WAV whose sizes would pass 4 GiB is RF64, as the terminal decides it
    web_files.total_ms = total_ms;
    web_files.rf64 = render_outgrows(total_ms, web_render_rate_hz, wav_most_samples);
    web_files.maker.length_pending = false;
}

uint64_t web_files_advance(uint64_t due_ms) {
    if (web_files.open)
        render_maker_advance(web_files.maker, due_ms);
    return due_ms;
}

void web_files_ring_out() {
    if (web_files.open)
        render_maker_ring_out(web_files.maker);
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
    if (complete) {
        uint8_t header[vgm_header_bytes];
        vgm_stream_finish(web_files.vgm_stream, render_length_samples(clock_now_ms(), vgm_rate_hz), header);
        std::copy(header, header + vgm_header_bytes, web_files.vgm_stream.pending.begin());
    }
    render_maker_finish(web_files.maker, complete);
    web_files.open = false;
}

std::vector<uint8_t> web_files_wav() {
    std::vector<uint8_t> file = wav_header(web_render_rate_hz, web_files.samples_written, web_files.rf64);
    file.insert(file.end(), web_files.wav_body.begin(), web_files.wav_body.end());
    return file;
}
