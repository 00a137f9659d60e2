// Render mode: the virtual clock drives synthesis and the samples go to a
// file (44,100 Hz unless asked otherwise; stereo where General MIDI plays
// on an OPL3, mono otherwise, as the sound settings' channels say): 16-bit PCM WAV as
// formats/wav_format lays it out, FLAC and OGG (Vorbis) through libsndfile.
// A pipe or a device is written as the samples come: a WAV there carries
// the streaming header, whose sizes say "unknown".
// Sample 0 is the output's origin on the virtual clock: the program's
// start, or with General MIDI where the song starts (render_maker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/render_maker.h"
#include "synth/sound_stream.h"

struct sf_private_tag; // libsndfile's file, kept out of the header

constexpr uint32_t render_rate_hz = 44100; // the default, and VGM's clock of waits
constexpr uint32_t render_lowest_rate_hz = 8000;
constexpr uint32_t render_highest_rate_hz = 192000;

enum class RenderFormat : uint8_t { none, wav, rf64, flac, ogg };

struct AudioRenderState {
    bool open = false;
    sf_private_tag *file = nullptr; // FLAC and OGG only
    int out = -1; // output file handle
    bool header_written = false; // WAV: the header's place, filled in at the end
    uint64_t samples_written = 0; // frames: one sample of each channel
    uint16_t channels = 1;
    std::string path;
    RenderFormat format = RenderFormat::none; // the format the file is open with
    uint32_t rate_hz = render_rate_hz;
    bool stream = false; // a pipe or a device: no seeking back to the header
    uint64_t stream_bytes = 0; // written to a stream by libsndfile
    bool stream_sought_back = false; // libsndfile's writes after a refused seek are dropped
    uint64_t total_ms = 0; // the song's length, once it has loaded (past the limit too)
    bool show_progress = false;
    bool progress_drawn = false;
    int64_t start_ns = 0;
    int64_t last_draw_ns = 0;
    RenderEnding ending; // a looping song's (--gm) fade and cut
    RenderLimit limit; // of song time: the most the file holds
    bool limit_key_given = false;       // the key that ends the song there has been handed over
    RenderMaker maker; // the samples, made on the virtual clock
};
extern AudioRenderState audio_render;

// The format for the path's extension, none for none we write.
RenderFormat render_format_for(const std::string &path);
// One progress line: percentage and bar (when the total is known), song
// time rendered / total, speed in times real time.
std::string render_progress_text(uint64_t done_ms, uint64_t total_ms, double speed);
// Makes the file (.wav, .flac or .ogg; "-" is standard output) and starts
// the stream; the host's waits then drive it (audio_render_advance). format
// none: the name's. False with a one-line error when the file cannot be made.
// sound: the chip's core and the gain (default: no chip, unity gain).
bool audio_render_open(const std::string &path, std::string &error, RenderFormat format = RenderFormat::none,
                       uint32_t rate_hz = render_rate_hz, const SoundSettings &sound = {});
// The format for a song of this length: a WAV whose sizes would pass 4 GiB
// is written as RF64 (still .wav) instead of with wrapped sizes.
RenderFormat render_format_for_length(const std::string &path, uint64_t total_ms,
                                      uint32_t rate_hz = render_rate_hz, uint16_t channels = 1);
// The file ends after seconds of output (its sample 0 the output's origin);
// once the song has gone past that, nothing more is made, and the song is
// ended as a key would end it (audio_render_read_keys).
void audio_render_limit(double seconds);
// The host's wait on the virtual clock: every sample before due_ms that no
// later event can change is made; returns due_ms (nothing sleeps).
uint64_t audio_render_advance(uint64_t due_ms);
// Samples wait (their events stay queued) until audio_render_set_total_ms,
// so the length can still choose the file's format.
void audio_render_await_length();
// The song's length: the progress bar's total, and the format of a long WAV.
void audio_render_set_total_ms(uint64_t total_ms);
// In place of the key wait at the song's end: the virtual clock runs on
// until the sound has stayed quiet for render_quiet_ms.
void audio_render_ring_out();
// A render host's answers to the machine: the loaded song's length is taken
// before any sample (returns true: the song plays), and no key can come, so a
// wait for one rings the song out.
bool audio_render_song_loaded();
int audio_render_read_keys(bool wait, uint8_t *codes, int capacity);
// Writes what the last events still shape (when complete), finishes the
// file and stops the stream. output_file_close_all then puts the file in place or removes it.
void audio_render_close(bool complete = true);
