// Live output through the SDL2 audio device: its callback pulls samples
// from the sound stream.
#pragma once

#include <atomic>
#include <cstdint>

struct AudioLiveState {
    uint32_t device = 0;         // SDL device id, 0 while none is open
    bool lost = false;           // reported once by sound_poll
    uint32_t buffer_samples = 0; // per callback, as the device gave it
    std::atomic<uint64_t> samples_pulled{0};
};
extern AudioLiveState audio_live;

void audio_live_close();
