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
    int out = -1; // output file handle
    AdvanceHook previous_hook = nullptr;
    uint64_t total_ms = 0; // kept across opens: the app may set it first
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
// Makes the file (.wav, .flac or .ogg), starts the stream and drives it from
// the virtual clock. False with a one-line error when the file cannot be made.
bool audio_render_open(const std::string &path, std::string &error);
// Samples in a render that ends at end_ms: up to then, and the tail.
uint64_t render_length_samples(uint64_t end_ms);
// The song's length, for the progress bar.
void audio_render_set_total_ms(uint64_t total_ms);
// Adds a one-second tail (when complete), finishes the file and stops the
// stream. output_file_close_all then puts the file in place or removes it.
void audio_render_close(bool complete = true);
