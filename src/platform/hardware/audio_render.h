// Render mode: the virtual clock drives synthesis and libsndfile writes the
// samples (44,100 Hz mono; 16-bit PCM for WAV and FLAC, Vorbis for OGG).
// Sample 0 is the program's start on the virtual clock.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"

constexpr uint32_t render_rate_hz = 44100;
constexpr uint32_t render_tail_ms = 1000;
constexpr uint32_t render_buffer_samples = 4096;

struct AudioRenderState {
    SNDFILE *file = nullptr;
    int fd = -1;
    std::string path;
    bool regular_file = false; // only a regular file is removed on failure
    bool failed = false;
    std::string failure;
    std::string error; // after audio_render_close: why the file failed
    AdvanceHook previous_hook = nullptr;
    uint64_t total_ms = 0; // kept across opens: the app may set it first
    int format = 0;        // libsndfile format the file is open with
    bool length_pending = false; // no sample is written until the song's length is known
    bool show_progress = false;
    bool progress_drawn = false;
    int64_t start_ns = 0;
    int64_t last_draw_ns = 0;
    int16_t buffer[render_buffer_samples] = {};
};
extern AudioRenderState audio_render;

// libsndfile format for the path's extension, 0 for none we write.
int render_format_for(const std::string &path);
// One progress line: percentage and bar (when the total is known), song
// time rendered / total, speed in times real time.
std::string render_progress_text(uint64_t done_ms, uint64_t total_ms, double speed);
// The format for a song of this length: a WAV whose sizes would pass 4 GiB
// is written as RF64 (still .wav) instead of with wrapped sizes.
int render_format_for_length(const std::string &path, uint64_t total_ms);
// Makes the file (.wav, .flac or .ogg), starts the stream and drives it from
// the virtual clock. False with a one-line error when the file cannot be made.
bool audio_render_open(const std::string &path, std::string &error);
// Samples wait (their events stay queued) until audio_render_set_total_ms,
// so the length can still choose the file's format.
void audio_render_await_length();
// The song's length: the progress bar's total, and the format of a long WAV.
void audio_render_set_total_ms(uint64_t total_ms);
// Adds a one-second tail, completes the file and stops the stream. A file
// that could not be completed is removed (audio_render.error says why), and
// so is one the program has nothing to put in (keep_file false).
void audio_render_close(bool keep_file = true);
