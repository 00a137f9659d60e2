// Live output through the SDL2 audio device: its callback pulls samples
// from the sound stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "synth/sound_stream.h"

struct AudioLiveState {
    uint32_t device = 0;         // SDL device id, 0 while none is open
    bool lost = false;           // reported once by audio_live_poll
    uint32_t buffer_samples = 0; // frames per callback, as the device gave it
    uint8_t channels = 1;        // as the sound settings asked when it opened
    std::atomic<uint64_t> samples_pulled{0};
    // Samples since the last one above the quiet level: the close waits for
    // a quiet end, so a way out never cuts a sound (a release, a filter's
    // settling) off audibly.
    std::atomic<uint64_t> quiet_samples{0};
    // The producer's wait for room in the queue: the length it last saw,
    // and whether the device took nothing while it waited.
    uint64_t room_queued = 0;
    bool room_stalled = false;
};

// Live, the machine waits for the device once this many events are queued
// (2 MiB), until it has taken half: a callback's worth of a flood as fast as
// the machine makes one goes on without a wait.
constexpr uint64_t audio_live_queue_bound = 8 * sound_queue_bound;
extern AudioLiveState audio_live;

// Opens the device (mono or stereo, as the sound's channels say) and starts the stream on it. False with a notice for the
// user when there is none: the program then plays on silently.
// driver: SDL's audio driver by name; empty for SDL's own choice (or
// SDL_AUDIODRIVER). A driver that fails gives a notice naming the drivers
// this build has.
bool audio_live_open(std::string &notice, const SoundSettings &sound, const std::string &driver = "");
// At wait points: true once, with a notice, when the device was lost.
bool audio_live_poll(std::string &notice);
// A pause: the device stops pulling samples (it plays silence) until resumed.
void audio_live_pause(bool paused);
// After a pause of held_ns: the program clock's start moved on by as much,
// so the sound lines up with it again.
void audio_live_hold(int64_t held_ns);
// The stream's gain (a factor) from now on, between two of the device's buffers.
void audio_live_set_gain(float gain);
// The same song again from elsewhere (a seek): the stream starts afresh on
// the open device, lined up with the real clock's new start; the device
// stays open (with its channels) and the clip count goes on. False when no device is open.
bool audio_live_restart(const SoundSettings &sound);
// Stops the device, then the stream; nothing when none is open. drain:
// the last sound plays out first (a seek cuts it: the song goes on elsewhere).
void audio_live_close(bool drain = true);
