#include "frontends/terminal/audio_live.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/posix/real_clock.h"
#include "frontends/terminal/sdl_library.h"
#include "machine/pc/clock.h"
#include "synth/sound_stream.h"

AudioLiveState audio_live;

namespace {

constexpr int requested_rate_hz = 48000;    // the device may choose 44.1 kHz
constexpr uint16_t requested_samples = 256; // 5.3 ms per callback at 48 kHz
constexpr int64_t drain_limit_ns = 400'000'000;
constexpr int quiet_level = 64;        // -54 dBFS: the chips' rest floor is below it
constexpr uint32_t quiet_end_ms = 20;  // so long quiet, and the sound has ended
constexpr int64_t latency_margin_ns = 5'000'000;

// count samples, every channel's; the quiet run is counted in frames
void note_quiet_end(const int16_t *out, uint32_t count) {
    uint32_t quiet = 0;
    while (quiet < count && std::abs(out[count - 1 - quiet]) <= quiet_level)
        ++quiet;
    uint32_t channels = audio_live.channels;
    if (quiet == count)
        audio_live.quiet_samples.fetch_add(count / channels, std::memory_order_relaxed);
    else
        audio_live.quiet_samples.store(quiet / channels, std::memory_order_relaxed);
}

void live_callback(void * /*user*/, Uint8 *stream, int length) {
    auto *out = reinterpret_cast<int16_t *>(stream);
    auto values = static_cast<uint32_t>(length / static_cast<int>(sizeof(int16_t)));
    uint32_t count = values / audio_live.channels; // frames
    sound_stream_sync(monotonic_ns());
    sound_stream_generate(out, count);
    audio_live.samples_pulled.fetch_add(count, std::memory_order_relaxed);
    note_quiet_end(out, count * audio_live.channels);
}

// A flood of events at one instant: the machine waits while the device
// takes them (they fall due within one latency of their time), so the
// queue stays within its bound and no event is dropped: the sound is as an
// unbounded queue would make it, a little later. A device that takes none
// for room_patience_ns (stalled, or lost) is waited for no more until it
// takes some again; the queue grows meanwhile rather than lose a note. A
// seek's run up to its point is not waited for: its events fall due when
// it lands.
constexpr int64_t room_patience_ns = 100'000'000;
constexpr int64_t room_poll_ns = 1'000'000;

void wait_for_room(void * /*context*/) {
    uint64_t queued = sound_queue_size(sound_stream.queue);
    if (queued < audio_live_queue_bound || clock_seeking()) {
        audio_live.room_stalled = false;
        return;
    }
    // a stalled device is waited for again once it has taken some
    bool stalled = audio_live.room_stalled && queued >= audio_live.room_queued;
    audio_live.room_queued = queued;
    if (stalled)
        return;
    audio_live.room_stalled = false;
    int64_t progress_ns = monotonic_ns();
    for (uint64_t seen = queued; queued > audio_live_queue_bound / 2 && !audio_live.lost; seen = queued) {
        int64_t now = monotonic_ns();
        if (queued < seen)
            progress_ns = now;
        if (now - progress_ns > room_patience_ns) {
            audio_live.room_stalled = true;
            break;
        }
        sleep_until_ns(now + room_poll_ns);
        queued = sound_queue_size(sound_stream.queue);
    }
    audio_live.room_queued = queued;
}

// The stream's producer waits for room; the stream's start has reset it.
void wait_for_room_from_now() {
    sound_stream.make_room = wait_for_room;
    audio_live.room_stalled = false;
}

// The sound libraries below SDL print their own diagnostics while probing
// for a device; the user gets our one-line notice instead.
int mute_stderr() {
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0)
        dup2(null_fd, STDERR_FILENO);
    if (null_fd >= 0)
        close(null_fd);
    return saved;
}

void restore_stderr(int saved) {
    if (saved < 0)
        return;
    dup2(saved, STDERR_FILENO);
    close(saved);
}

// The device at the rate it prefers; 0 with SDL's error when there is none.
SDL_AudioDeviceID open_device(SDL_AudioSpec &have, uint8_t channels) {
    if (sdl.init_subsystem(SDL_INIT_AUDIO) != 0)
        return 0;
    SDL_AudioSpec want{};
    want.freq = requested_rate_hz;
    want.format = AUDIO_S16SYS;
    want.channels = channels; // SDL converts if the device has other channels
    want.samples = requested_samples;
    want.callback = live_callback;
    SDL_AudioDeviceID device =
        sdl.open_audio_device(nullptr, 0, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device != 0 && have.freq > 0)
        return device;
    if (device != 0)
        sdl.close_audio_device(device);
    sdl.quit_subsystem(SDL_INIT_AUDIO);
    return 0;
}

// The last writes (the exit's silence) are due within one latency: let the
// device play them rather than cut the sound off mid-note.
void drain() {
    if (audio_live.lost || sdl.get_audio_device_status(audio_live.device) != SDL_AUDIO_PLAYING)
        return;
    int64_t buffer_ns = int64_t{audio_live.buffer_samples} * 1'000'000'000 / sound_stream.rate_hz;
    uint64_t quiet_end = uint64_t{sound_stream.rate_hz} * quiet_end_ms / 1000;
    int64_t give_up = monotonic_ns() + drain_limit_ns;
    while ((sound_queue_size(sound_stream.queue) > 0 ||
            audio_live.quiet_samples.load(std::memory_order_relaxed) < quiet_end) &&
           monotonic_ns() < give_up)
        sleep_until_ns(monotonic_ns() + buffer_ns / 2);
    sleep_until_ns(monotonic_ns() + 2 * buffer_ns + latency_margin_ns);
}

} // namespace

namespace {

std::string driver_list() {
    std::string names;
    for (int i = 0; i < sdl.get_num_audio_drivers(); ++i)
        names += (i > 0 ? ", " : "") + std::string(sdl.get_audio_driver(i));
    return names;
}

} // namespace

bool audio_live_open(std::string &notice, const SoundSettings &sound, const std::string &driver) {
    audio_live_close();
    audio_live.lost = false;
    audio_live.samples_pulled.store(0, std::memory_order_relaxed);
    audio_live.quiet_samples.store(0, std::memory_order_relaxed);
    if (const char* why = nullptr; !sdl_load(why)) {
        notice = std::string("no audio output (") + why + "); playing without sound";
        return false;
    }
    // the app handles SIGINT and SIGTERM itself
    sdl.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!driver.empty())
        sdl.set_hint_with_priority(SDL_HINT_AUDIODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    SDL_AudioSpec have{};
    int saved_stderr = mute_stderr();
    uint8_t channels = sound.channels == 2 ? 2 : 1;
    SDL_AudioDeviceID device = open_device(have, channels);
    restore_stderr(saved_stderr);
    if (device == 0 && !driver.empty()) {
        notice = "audio driver \"" + driver + "\" failed (" + sdl.get_error() +
                 "); this build has: " + driver_list() + "; playing without sound";
        return false;
    }
    if (device == 0) {
        notice = std::string("no audio output (") + sdl.get_error() + "); playing without sound";
        return false;
    }
    audio_live.device = device;
    audio_live.buffer_samples = have.samples;
    audio_live.channels = channels;
    // a stamp one callback plus the synth's look-ahead ahead is never late
    sound_stream_start(SoundMode::live, static_cast<uint32_t>(have.freq),
                       have.samples + speaker_blep_half, sound);
    sound_stream.program_start_ns = real_clock.start_ns;
    wait_for_room_from_now();
    sdl.pause_audio_device(device, 0);
    return true;
}

bool audio_live_restart(const SoundSettings &sound) {
    if (audio_live.device == 0)
        return false;
    sdl.lock_audio_device(audio_live.device); // the callback reads the stream
    uint64_t clipped = sound_stream.clipped_samples;
    float loudest = sound_stream.loudest;
    SoundSettings same_device = sound;
    same_device.channels = audio_live.channels; // the device keeps what it opened with
    sound_stream_start(SoundMode::live, sound_stream.rate_hz, sound_stream.latency_samples, same_device);
    sound_stream.clipped_samples = clipped;
    sound_stream.loudest = loudest;
    sound_stream.muted = audio_live.lost;
    sound_stream.program_start_ns = real_clock.start_ns;
    wait_for_room_from_now();
    sdl.unlock_audio_device(audio_live.device);
    return true;
}

bool audio_live_poll(std::string &notice) {
    if (sound_stream.mode != SoundMode::live || audio_live.lost)
        return false;
    if (sdl.get_audio_device_status(audio_live.device) != SDL_AUDIO_STOPPED)
        return false;
    audio_live.lost = true;
    sound_stream.muted = true;
    notice = "audio device lost; playing on without sound";
    return true;
}

void audio_live_pause(bool paused) {
    if (audio_live.device != 0 && !audio_live.lost)
        sdl.pause_audio_device(audio_live.device, paused ? 1 : 0);
}

void audio_live_hold(int64_t held_ns) {
    if (sound_stream.mode != SoundMode::live)
        return;
    sound_stream.program_start_ns += held_ns;
    // a new anchor makes the consumer line up afresh rather than drift to it
    if (sound_stream.anchor_ns.load(std::memory_order_relaxed) != 0)
        sound_stream.anchor_ns.store(sound_stream.program_start_ns, std::memory_order_release);
}

void audio_live_set_gain(float gain) {
    if (audio_live.device == 0) {
        sound_stream.gain = gain;
        return;
    }
    sdl.lock_audio_device(audio_live.device); // the callback reads it
    sound_stream.gain = gain;
    sdl.unlock_audio_device(audio_live.device);
}

void audio_live_close(bool drain_first) {
    if (audio_live.device != 0) {
        if (drain_first)
            drain();
        sdl.close_audio_device(audio_live.device); // waits for the callback to finish
        audio_live.device = 0;
        sdl.quit_subsystem(SDL_INIT_AUDIO);
        sound_stream_stop();
    }
}
