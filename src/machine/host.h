// The one seam between the machine and whatever hosts it (a terminal, a
// file render, the tests, a web page). The machine calls out through this
// table only; the song's run names it (SongRun::host). Any entry may block (a wait, a
// key read, a song read from a pipe); a null entry means "nothing there".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/pc/sound_event.h"

// What the host says about a pending stop, without taking it.
struct StopRequest {
    bool break_key = false;   // Ctrl-Break (Ctrl-C): "^C", exit 255
    int terminate_signal = 0; // not 0: the run ends with 128 + this
};

// read_keys: no key can ever come (no terminal, or its input was lost).
constexpr int host_no_keys = -1;

struct Host {
    // The song file, DOS style: each returns an io_result code (machine/pc/file.h)
    // and, for a failure the system explains, its errno in error_number.
    // An empty name is standard input.
    int (*song_open)(const std::string &name, int &error_number) = nullptr;
    // Up to count bytes; fewer only at the end, on a failure or when interrupted.
    std::size_t (*song_read)(void *buffer, std::size_t count, int &io_code,
                             int &error_number) = nullptr;
    void (*song_close)() = nullptr;

    // Returns once the clock's time is due_ms, and returns the time the
    // machine takes from then on: due_ms, less when a stop cut the wait
    // short, more when the host fell far behind and picks up from now.
    uint64_t (*wait_until_ms)(uint64_t due_ms) = nullptr;
    StopRequest (*stop_request)() = nullptr;
    // Key codes into codes (an extended key is 0 and its scan code); with
    // wait, blocks until one comes or a stop is pending. Returns how many,
    // or host_no_keys; a host whose song must ring out does so before that.
    int (*read_keys)(bool wait, uint8_t *codes, int capacity) = nullptr;

    // Every change of a sound chip's registers, at the clock's time.
    void (*sound_event)(SoundEventKind kind, uint16_t value, uint64_t time_ms) = nullptr;
    // count accesses of one port with one value (a driver's run of delay reads).
    void (*port_access)(bool is_write, uint16_t port, uint8_t value, int count,
                        uint64_t time_ms) = nullptr;

    // A text meta event as playback meets it (type, text as stored).
    void (*meta_text)(uint8_t type, const std::string &text) = nullptr;
    // A one-line message for the user.
    void (*notice)(const std::string &line) = nullptr;
    // The song has loaded and the device is chosen; false ends the song with
    // exit code 1 (the host has said why).
    bool (*song_loaded)() = nullptr;
};

// Every entry null: nothing reads, waits or listens.
extern const Host host_none;
// The table of this song: Machine's, set when the song starts and only then.
extern const Host *const &host;
