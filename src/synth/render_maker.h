// Making a render's samples on the virtual clock, as every front-end that
// writes a render does it: on each wait, every sample that no later event
// can change, in blocks handed to the writer; the run of quiet samples at
// the end of what is made, so the song's end can ring out. The file around
// the samples is the front-end's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/program/song_loop.h"
#include "synth/sound_stream.h"

// The end of a song rings out until this quiet, for at most render_ring_out_ms.
constexpr int16_t render_quiet_level = 1; // -90 dBFS is 1.04 steps of 16-bit PCM
constexpr uint32_t render_quiet_ms = 50;
constexpr uint32_t render_ring_out_ms = 5000;
constexpr uint16_t render_ring_out_step_ms = 10;
constexpr uint32_t render_buffer_samples = 16384; // a stereo block holds half as many frames
// A render (the file's and the page's) ends at this much song time unless
// told otherwise, and says so: a damaged song can hold days of silence (one
// delta of 0x0FFFFFFF ticks is 16 days at the default tempo) that no one
// asked to have written.
constexpr double render_default_max_seconds = 6 * 3600;

// Takes a block of count frames (count * channels samples, interleaved);
// false once the writer has failed (nothing more is made).
using RenderBlockWriter = bool (*)(const int16_t* samples, uint32_t count);

// Counts below are in frames: one sample of each channel, the stream's (sound_stream.channels).
struct RenderMaker {
    uint32_t rate_hz = 44100;
    uint8_t channels = 1;
    RenderBlockWriter writer = nullptr;
    bool failed = false;
    bool length_pending = false; // no sample is made until the song's length is known
    uint64_t quiet_samples = 0;  // the run of quiet frames (every side quiet) at the end of what is made
    // The run as the clock's last wait left it, which the ring-out judges:
    // samples made early to keep the queue bounded (the waits would make
    // them later) change no render's end.
    uint64_t quiet_at_wait = 0;
    uint32_t buffered = 0;       // frames made but not yet handed over
    int16_t buffer[render_buffer_samples] = {};
};

// Starts the sound stream at rate_hz with the settings' channels; the maker starts afresh.
void render_maker_start(RenderMaker& maker, uint32_t rate_hz, RenderBlockWriter writer,
                        const SoundSettings& sound);
// Every sample before `target`. Sample 0 is the output's origin
// (clock_output_origin_ms): the program's start, or with General MIDI
// where the song starts playing; the times the maker is given are the
// program clock's.
void render_maker_until(RenderMaker& maker, uint64_t target);
// On a wait at now_ms: what the synth's look-ahead can no longer change.
void render_maker_advance(RenderMaker& maker, uint64_t now_ms);
// Hands over what is buffered.
void render_maker_flush(RenderMaker& maker);
// In place of the key wait at the song's end: the clock runs on until the
// sound has stayed quiet for render_quiet_ms, or the writer has failed.
void render_maker_ring_out(RenderMaker& maker);
// Makes what the last events still shape, hands it over and stops the stream.
void render_maker_finish(RenderMaker& maker, bool complete);

// Samples in a render at rate_hz that ends at end_ms (the program clock's):
// the look-ahead after the end lets the last edges finish.
uint64_t render_length_samples(uint64_t end_ms, uint32_t rate_hz);
// A song of total_ms rendered whole, its ring-out and the waits before the
// first note included, needs more than most_samples. Compared in
// milliseconds: a damaged song can be long enough to wrap a sample count.
bool render_outgrows(uint64_t total_ms, uint32_t rate_hz, uint64_t most_samples);

// How a looping song's render ends, as every front-end that writes a render
// ends it. A loop that would go on (the run named no count: the render plays
// it twice) fades out over its last fade_samples, held back to ramp down,
// and nothing past the song's end is kept (no ring-out). A loop played the
// named count ends on its own and does not fade. Either way a loop that ends
// with the song is cut there. Any other song ends as the maker rings it out.
// Its counts are frames; held keeps samples, interleaved.
struct RenderEnding {
    uint8_t channels = 1;
    bool loop_cut = false;
    uint64_t fade_samples = 0;
    std::vector<int16_t> held;
    std::size_t held_from = 0; // held before it is written: dropped once it is the fade's length
    uint64_t made_samples = 0;         // handed over by the maker, held or written
    uint64_t end_samples = UINT64_MAX; // once set, what comes after is dropped
};

// The loaded song's loop; passes_named: the run named its count (--loop);
// channels: the maker's.
void render_ending_plan(RenderEnding& ending, const LoopPlan& plan, bool passes_named, double fade_s,
                        uint32_t rate_hz, uint8_t channels);
// A block of the maker's on its way to the writer: what passes the end is
// dropped, the fade's length held back. False once the writer has failed.
bool render_ending_take(RenderEnding& ending, const int16_t* samples, uint32_t count, RenderBlockWriter writer);
// The song has ended on the clock at now_ms: a cut loop ends there.
void render_ending_cut(RenderEnding& ending, uint64_t now_ms, uint32_t rate_hz);
// The held samples, ramped linearly down to silence, to the writer; the
// ramp starts at full level, over fewer samples when fewer are held.
void render_ending_write_tail(RenderEnding& ending, RenderBlockWriter writer);

// A render's limit of song time, in frames, as every front-end that writes a
// render keeps it: the output stops there, and past it (and the look-ahead
// that could still change its last samples) only the limit is made, so a
// gap of days costs nothing.
struct RenderLimit {
    uint64_t frames = UINT64_MAX; // the most the output holds
    uint64_t made = 0;            // handed over by the maker, before the ending
    bool reached = false;         // the song went on past the limit: the output ends there
};
// Of count frames the maker hands over, how many the limit still takes.
uint32_t render_limit_take(RenderLimit& limit, uint32_t count);
// The maker moved on to due_ms, whose output frame is at, or made up to the
// limit alone once at is past it.
void render_limit_advance(RenderLimit& limit, RenderMaker& maker, uint64_t due_ms, uint64_t at);
// At a complete render's close, with the clock's output frame at: true when
// the song went on past the limit, the maker having made up to it.
bool render_limit_close(RenderLimit& limit, RenderMaker& maker, uint64_t at);
