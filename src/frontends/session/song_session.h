// What every front-end does around a song, so that the terminal player and
// the web page decide and say the same: a song's run built from the run's
// settings, whether a capture can hold the song, the song's length, the
// clip report, and the counts and messages at a song's and a run's end.
// The messages are returned, not printed: each front-end shows them its way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/drivers/output_device.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "synth/opl_synth.h"
#include "synth/sound_stream.h"

// What lasts a whole run and shapes every song of it.
struct RunSettings {
    uint8_t device_flags = device_flag_speaker; // speaker 2, fm 4, auto 6
    OplCore opl_core = OplCore::nuked;          // none: no FM chip at 388h/389h
    bool skip_unknown = false;
    int transpose = 0;  // semitones, for the sound only
    double gain_db = 0; // live and rendered sound
    bool general_midi = false; // --gm: the songs as General MIDI
    int loop_count = 0;   // --loop: a song's loop played this often in all; 0: not given
    double fade_s = 8;    // --fade: a looping song's render fades out over its last seconds
    const GmBank *gm_bank = nullptr; // --bank: General MIDI's FM bank, kept by the front-end for the run; null: the default
    // --chip: General MIDI's chip; an OPL3 where the core can be one (else
    // the OPL2, said once). Without General MIDI the PC keeps its OPL2.
    OplChip chip = OplChip::opl3;
    // --chips: 2 puts a second OPL3 beside the first (with the OPL3 only).
    uint8_t chips = 1;
};

// What became of a song of the run, the last time it was played.
// limit: played (or written) up to the render's limit of song time, where it was cut.
enum class SongOutcome : uint8_t { not_reached, reached, played, failed, stopped_early, limit };

// The run's count of its songs and what it has said once.
struct SongSessionState {
    RunSettings settings;
    bool fallback_told = false;
    bool chip_told = false;
    int songs = 0;   // in the run
    int at = 0;      // the song playing (song_session_select)
    std::vector<SongOutcome> outcomes; // one a song: a song played again counts once
    int started = 0; // reached so far
    int played = 0, failed = 0, stopped_early = 0; // by each song's last outcome
    int limited = 0; // of those played: cut at the render's limit
};
extern SongSessionState song_session;

// A new run of `songs` songs: every count afresh.
void song_session_start_run(const RunSettings &settings, int songs);
// The run plays song `index` (from 0) next: its outcome replaces that
// song's last one. A run of one song never needs it.
void song_session_select(int index);
// The run of one song, as every front-end starts it (machine_start_song);
// last: the song's end waits for a key, earlier songs go straight on.
SongRun song_session_run(const Host &host, const std::string &file, bool last);
// The settings' sound: the chip's core, the gain as a factor, and the
// channels (song_sound_channels).
SoundSettings song_session_sound();
// General MIDI plays on an OPL3: the settings ask for one and the core can be one.
bool song_plays_opl3(const RunSettings &settings);
// 2 where General MIDI plays on an OPL3 the device may choose (its outputs
// left and right), 1 otherwise: the speaker, the OPL2, the program as written.
uint8_t song_sound_channels(const RunSettings &settings);

// After the load: --device auto fell back to the speaker, or General MIDI
// asked for an OPL3 on a core that has only an OPL2. Each said once a run;
// empty when there is nothing to say.
std::string song_session_fallback_notice();
// A capture is asked for but the song plays on the speaker, which VGM has
// no chip for: why there is no capture. Empty when it fits.
std::string song_session_capture_misfit();
// The loaded song's length on the player's clock.
uint64_t song_session_length_ms();
// Where a song is against its length, as the player shows it: "1:23 / 4:05"
// (hours when either is an hour or more: "1:02:03"); the position stops
// at the length.
std::string song_session_position_text(uint64_t at_ms, uint64_t length_ms);

// --- steering: one logic for every front-end that steers a run ---

// The song's timeline on the player's clock, as the position shows it and
// a seek moves in it. The clock counts on across a loop's passes.
struct SongTimeline {
    uint64_t length_ms = 0; // the song's end; a loop played until a key: with one pass
    bool loops = false;     // a loop is honoured
    uint64_t loop_start_ms = 0, loop_end_ms = 0; // its first pass
    int passes = 0;         // the loop's passes in all; 0: until a key
};
// The loaded song's timeline: length_ms (song_session_length_ms) and the
// loop the machine plays. The loop is known once the song has begun to
// play (its first wait); before that the timeline has none.
SongTimeline song_session_timeline(uint64_t length_ms);
// Where the clock is on the timeline, as the player shows it: "1:23 / 4:05",
// with the pass of a loop: "1:23 / 4:05  pass 2 of 3", or "pass 3" when the
// loop repeats until a key (the position then runs within the song's one pass).
std::string song_session_position_text(uint64_t clock_ms, const SongTimeline &timeline);
// Where a seek of step_ms from clock_ms lands: within 0 and the song's end
// (a loop repeated until a key has no end).
uint64_t song_session_seek_target(uint64_t clock_ms, int64_t step_ms, const SongTimeline &timeline);

// Where the run goes after a song, as steering ended it.
enum class SongTurn : uint8_t { on, next, previous, quit, seek };
// The song to play after song `at` of `songs`; `songs` when the run is over.
// The first song's previous is itself again; a seek plays the same song.
int song_session_next_song(int at, int songs, SongTurn turn);

// The level a step of steering moves to: 1 dB from gain_db, within --gain's
// range of -30 to +20 dB.
double song_session_gain_step(double gain_db, int steps);
// The level as the player shows it: whole dB, halves away from zero ("+3 dB"
// for 2.5, "-3 dB" for -2.5, "+0 dB").
std::string song_session_level_text(double gain_db);
// After the sound has stopped: how much was clamped, and the gain that
// would not have. Empty when nothing was.
std::string song_session_clip_report();
// A render cut at its limit of song time, as its notice says it (shown: the song's name).
std::string song_session_limit_notice(const std::string& shown, double max_seconds);

// The selected song has ended with this exit code: its outcome, and the
// run's counts from every song's last outcome (a break or a signal leaves
// the song reached, neither played nor failed). at_limit: a render cut the
// song at its limit of song time (its outcome is limit, counted as played).
void song_session_end_song(int code, bool at_limit = false);
// At the run's end: the lines that sum up a run of several songs (none for
// one song). rendered: the songs were written to files.
std::vector<std::string> song_session_run_report(bool rendered);
