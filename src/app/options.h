// The command line of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/render/audio_render.h"
#include "synth/opl_synth.h"

enum class ScreenMode { terminal, text, ansi, none };

// One song of the run, and where its render goes (empty: not rendered).
struct SongJob {
    std::string file;              // empty: standard input
    std::string render_path;
    RenderFormat render_format = RenderFormat::none; // none: from the render's name
    bool make_folders = false;     // the render's folders below the run's are made as it opens
    std::string refused{};         // not empty: the song is not played, and this line says why
};

// How a render of several songs runs (app/batch.h).
struct BatchOptions {
    int jobs = 0;                  // --jobs; 0: not given (the cores this process may use)
    std::string manifest_path;     // --manifest: a JSON line per song; empty: none
    bool resume = false;           // --resume: pass over the songs the manifest says are written
    int shard = 0, shards = 0;     // --shard K/N; 0: the whole list
};

struct Options {
    std::vector<SongJob> songs;    // played one after another; at least one
    uint8_t device_flags = 2;      // speaker 2, fm 4, auto 6
    std::string render_path;       // non-empty: render to this file, or into this folder
    std::string input_root;        // --input-root: a folder render's names are the paths below it
    double max_seconds = render_default_max_seconds; // --max-seconds: a render's most song time
    std::string capture_path;      // non-empty: the FM chip's register writes as VGM
    std::string port_log_path;     // non-empty: every port access as text; "-" standard output
    bool no_audio = false;
    OplCore opl_core = OplCore::nuked; // none: no FM chip at 388h/389h
    bool skip_unknown = false;
    bool general_midi = false;     // --gm
    OplChip chip = OplChip::opl3;  // --chip, General MIDI's
    uint8_t chips = 1;             // --chips, General MIDI's: 2 OPL3s, their voices one pool
    int loop_count = 0;            // --loop; 0: not given (live: until a key; a render: twice)
    double fade_s = 8;             // --fade: seconds a looping song's render fades out over
    std::string bank_path;         // --bank: General MIDI's FM bank file; empty: the default bank
    double gain_db = 0;            // live and rendered sound
    int transpose = 0;             // semitones, for the sound only
    std::string audio_driver;      // SDL's, by name; empty: SDL's choice
    uint32_t rate_hz = render_rate_hz; // the render's; a capture keeps VGM's 44,100
    ScreenMode screen = ScreenMode::terminal; // terminal: full screen when stdout is one
    BatchOptions batch;            // a render of a list of songs: workers, manifest, resume, shard
};

constexpr int exit_usage = 2;

struct ParseResult {
    bool run = false;  // false: exit with exit_code (help, version, usage error)
    int exit_code = 0;
    Options options;
};

// Prints help, version or the usage error itself. The options file (see
// config_file.h) is read first unless --no-config is given; the command
// line overrides it.
ParseResult parse_options(int argc, char** argv, bool stdin_is_terminal);
