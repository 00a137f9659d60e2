// The files of a render in the page, made in memory as the terminal's
// render, capture and port log write them: the same sample flow (every
// wait makes what no later event can change, 16,384-sample blocks, the
// ring-out), the same VGM and port log bytes, through the host-free
// encoders of formats/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/vgm_format.h"
#include "synth/render_maker.h"
#include "synth/sound_stream.h"

constexpr uint32_t web_render_rate_hz = 44100; // the terminal's default

struct WebFilesState {
    bool open = false;
    bool rf64 = false;
    uint64_t total_ms = 0;
    std::vector<uint8_t> wav_body; // the samples; the header is laid before them at the end
    RenderMaker maker; // the samples, made on the virtual clock as the terminal's render makes them
    uint64_t samples_written = 0;
    // the VGM, whole in memory (pending is the file)
    bool vgm_fits = true; // false: the song plays on the speaker, which VGM has no chip for
    VgmStream vgm_stream;
    std::string port_log;
};
extern WebFilesState web_files;

// Starts the stream at the render's rate; the old files are dropped.
void web_files_open(const SoundSettings& sound);
// The song has loaded: its length settles the WAV's layout.
void web_files_set_total_ms(uint64_t total_ms);
// The host's wait on the virtual clock; returns due_ms.
uint64_t web_files_advance(uint64_t due_ms);
// In place of a key at the song's end: runs on until the sound is quiet.
void web_files_ring_out();
void web_files_sound_event(uint8_t reg, uint8_t value, uint64_t time_ms);
void web_files_meta_text(uint8_t type, const std::string& text);
void web_files_port_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms);
// The end: complete, the last samples are made and every file finished.
void web_files_close(bool complete);
std::vector<uint8_t> web_files_wav();
