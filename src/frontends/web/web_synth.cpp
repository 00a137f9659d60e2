// The synth of the web page's AudioWorklet, a WebAssembly module of its
// own (no Asyncify, no JavaScript glue): the worklet instantiates it and
// feeds it the machine's time-stamped sound events; each render quantum it
// makes the next samples. Events are stamped on the program clock and
// placed one latency ahead of the samples being made when the machine said
// where its clock is, as the terminal's live output does.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "synth/sound_stream.h"

namespace {

constexpr uint32_t most_samples = 1024; // frames per call; a render quantum is 128

struct WorkletSynth {
    bool started = false;
    bool synced = false;
    int64_t latency_samples = 0;
    int16_t pcm[2 * most_samples] = {};
    float out[2 * most_samples] = {};
};
WorkletSynth worklet;

} // namespace

extern "C" {

// A new song: the stream afresh with the song's FM core (0 none, 1 Nuked,
// 2 MAME) and gain, General MIDI's balance of the sources when it is one,
// and its channels (1, or 2 where General MIDI plays on an OPL3).
__attribute__((used)) void synth_start(int core, uint32_t rate_hz, double gain_db, double latency_ms,
                                       int general_midi, int channels) {
    if (worklet.started)
        sound_stream_stop();
    SoundSettings sound{static_cast<OplCore>(core), static_cast<float>(std::pow(10.0, gain_db / 20))};
    sound.channels = channels == 2 ? 2 : 1;
    // an OPL3's song may play on two: the second chip's core is opened with
    // it, and runs only once the events write to it
    sound.chips = sound.channels == 2 ? 2 : 1;
    sound_stream_start(SoundMode::render, rate_hz, 0, general_midi != 0 ? general_midi_levels(sound) : sound);
    worklet.latency_samples = static_cast<int64_t>(latency_ms * rate_hz / 1000);
    worklet.started = true;
    worklet.synced = false;
}

// A new gain for the song playing: the page's control applies at once.
__attribute__((used)) void synth_gain(double gain_db) {
    sound_stream.gain = static_cast<float>(std::pow(10.0, gain_db / 20));
}

// The machine's clock was at elapsed_ms when it sent the events that come
// with this: follow it once the two part by 50 ms (a late start of the
// audio, a stall, the two clocks' drift).
__attribute__((used)) void synth_sync(double elapsed_ms) {
    if (!worklet.started)
        return;
    auto program = static_cast<int64_t>(elapsed_ms * sound_stream.rate_hz / 1000);
    int64_t offset = static_cast<int64_t>(sound_stream.synth.out_pos) + worklet.latency_samples - program;
    int64_t resync = sound_stream.rate_hz / 20;
    if (!worklet.synced || std::llabs(offset - sound_stream.offset_samples) > resync) {
        sound_stream.offset_samples = offset;
        worklet.synced = true;
    }
}

__attribute__((used)) void synth_event(uint32_t time_ms, int kind, int value) {
    sound_sink(static_cast<SoundEventKind>(kind), static_cast<uint16_t>(value), time_ms);
}

// The next count frames (at most 1024), full scale 1.0, interleaved when
// the song is stereo (synth_channels); silence before a song.
__attribute__((used)) const float* synth_generate(uint32_t count) {
    count = count > most_samples ? most_samples : count;
    if (!worklet.started) {
        for (uint32_t i = 0; i < count; ++i)
            worklet.out[i] = 0;
        return worklet.out;
    }
    sound_stream_generate(worklet.pcm, count);
    for (uint32_t i = 0; i < count * sound_stream.channels; ++i)
        worklet.out[i] = static_cast<float>(worklet.pcm[i]) / 32768.0f;
    return worklet.out;
}

// Samples per frame of what synth_generate gives: 1 before a song.
__attribute__((used)) int synth_channels() { return worklet.started ? sound_stream.channels : 1; }

// Events waiting to be applied: the queue grows rather than dropping any.
__attribute__((used)) double synth_queued() { return static_cast<double>(sound_queue_size(sound_stream.queue)); }

// How far ahead of the samples being made the next event lies, in samples
// (negative: it is late).
__attribute__((used)) double synth_lead() {
    const SoundEvent* next = sound_queue_front(sound_stream.queue);
    if (next == nullptr)
        return 0;
    return static_cast<double>(static_cast<int64_t>(next->time_samples) + sound_stream.offset_samples -
                               static_cast<int64_t>(sound_stream.synth.out_pos));
}

} // extern "C"
