// The files of a render in the page, made as the terminal's render,
// capture and port log write them: the same sample flow (every wait makes
// what no later event can change, 16,384-sample blocks, the ring-out;
// stereo where the terminal's is), the
// same VGM and port log bytes, through the host-free encoders of formats/.
// Each file goes out in chunks as it is made (a long song's files outgrow
// the page's memory many times over, its port log most); a header whose
// sizes are known only at the end goes last, as a part to lay first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/vgm_format.h"
#include "synth/render_maker.h"
#include "synth/sound_stream.h"

constexpr uint32_t web_render_rate_hz = 44100; // the terminal's default
// a chunk this big goes out: few enough messages, little memory held
constexpr std::size_t web_chunk_bytes = std::size_t{2} << 20;

enum class WebFile : int { wav = 0, vgm = 1, log = 2 };
// which files a render makes, as web_play's bit mask
constexpr int web_file_bit(WebFile file) { return 1 << static_cast<int>(file); }
constexpr int web_all_files = 7;

// Takes a chunk of a file; header: the part that goes before all the others.
using WebChunkSink = void (*)(WebFile file, const uint8_t* bytes, std::size_t size, bool header);

struct WebFilesState {
    bool open = false;
    int files = 0; // web_file_bit of each file asked for
    WebChunkSink sink = nullptr;
    bool rf64 = false;
    uint64_t total_ms = 0;
    RenderMaker maker; // the samples, made on the virtual clock as the terminal's render makes them
    uint64_t samples_written = 0; // frames, a sample of each of the maker's channels
    std::vector<uint8_t> wav_chunk; // samples not yet handed over
    // the VGM: vgm_stream.pending holds what is not yet handed over, the
    // header's place left out of it (the header goes last, on its own)
    bool vgm_known = false; // the song has loaded: whether it fits is known
    bool vgm_fits = true;   // false: the song plays on the speaker, which VGM has no chip for
    VgmStream vgm_stream;
    std::string port_log; // lines not yet handed over
    RenderEnding ending; // a looping song's (General MIDI) fade and cut
    // the render's limit of song time, as the terminal's (web_files_limit)
    double max_seconds = render_default_max_seconds;
    RenderLimit limit; // of song time: the most the WAV holds
    bool limit_key_given = false;       // the key that ends the song there has been handed over
};
extern WebFilesState web_files;

bool web_files_wanted(WebFile file);
// Starts the stream at the render's rate, for the files in the mask; the old files are dropped.
void web_files_open(const SoundSettings& sound, int files, WebChunkSink sink);
// The files end after seconds of song time (not positive: the terminal's
// default); past it nothing more is made and the song is ended as a key
// would end it (web_files_limit_key). Call after web_files_open.
void web_files_limit(double seconds);
// The song has gone past the limit: true once, for the key that ends it.
bool web_files_limit_key();
// The song has loaded: its length settles the WAV's layout; whether VGM can hold it.
void web_files_set_total_ms(uint64_t total_ms);
void web_files_set_vgm_fits(bool fits);
// The song has loaded: a looping song's render ends as the terminal's does
// (render_ending_plan), its loop count the run's (song_session.settings).
void web_files_plan_loop_end(double fade_s);
// The host's wait on the virtual clock; returns due_ms.
uint64_t web_files_advance(uint64_t due_ms);
// In place of a key at the song's end: runs on until the sound is quiet.
void web_files_ring_out();
void web_files_sound_event(uint16_t reg, uint8_t value, uint64_t time_ms); // reg 100h-1FFh: an OPL3's second set
void web_files_meta_text(uint8_t type, const std::string& text);
void web_files_port_access(bool is_write, uint16_t port, uint8_t value, int count, uint64_t time_ms);
// The end: complete, the last samples are made, every file finished and
// its last chunk and header handed over; else what is made is dropped.
void web_files_close(bool complete);
// After a complete close: the file was asked for and made (no VGM of the speaker).
bool web_files_made(WebFile file);
