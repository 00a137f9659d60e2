// libsndfile, loaded when a FLAC or OGG render first opens, not at the
// program's start: a WAV render is written without it (formats/wav_format),
// and linked, it and its codecs' libraries (FLAC, Vorbis, Opus, MPEG audio)
// cost every run ~1 ms before main.
#pragma once

#include <sndfile.h>

struct SndfileLibrary {
    void *handle = nullptr;
    decltype(&sf_open_fd) open_fd = nullptr;
    decltype(&sf_open_virtual) open_virtual = nullptr;
    decltype(&sf_write_short) write_short = nullptr;
    decltype(&sf_close) close = nullptr;
    decltype(&sf_strerror) error_text = nullptr;
};
extern SndfileLibrary sndfile;

// The name it is loaded by (a test names a missing one).
extern const char *sndfile_library_name;

// Loads it once; false (with why) when the library or one of its functions is missing.
bool sndfile_load(const char *&why);
