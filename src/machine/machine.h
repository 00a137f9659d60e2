// The machine: the song, the program, the drivers and the emulated PC they
// run on. Every module's state is a member of one Machine, so the next
// song starts from the start-up state in one statement, and a module added
// later is reset with the rest. The module names (`song`, `console`, `fm`,
// ...) are references to these members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/drivers/fm_chip.h"
#include "machine/drivers/fm_gm.h"
#include "machine/drivers/gm_bank.h"
#include "machine/drivers/output_device.h"
#include "machine/drivers/speaker.h"
#include "machine/drivers/speaker_gm.h"
#include "machine/host.h"
#include "machine/pc/breaks.h"
#include "machine/pc/clock.h"
#include "machine/pc/command_line.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/file.h"
#include "machine/pc/heap.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/opl2.h"
#include "machine/pc/pit_speaker.h"
#include "machine/pc/port_bus.h"
#include "machine/program/decoder.h"
#include "machine/program/panel.h"
#include "machine/program/playback.h"
#include "machine/program/song_loop.h"
#include "machine/song/song.h"

struct Machine {
    const Host *host = &host_none; // whom the machine calls out to
    Song song;
    ConsoleState console;
    KeyboardState keyboard;
    HeapState heap;
    ExitChainState exit_chain;
    BreakState breaks;
    ClockState program_clock;
    CommandLineState command_line;
    FileState file_io;
    PortBusState port_bus;
    PitSpeakerState pit_speaker;
    Opl2State opl2;
    Opl2State opl2_chip2; // the second OPL3, with two chips
    SpeakerState speaker;
    SpeakerGmState speaker_gm;
    FmState fm;
    FmGmState fm_gm;
    GmBankState gm_bank;
    OutputState output;
    PanelState panel;
    DecoderState decoder;
    PlaybackState playback;
    SongLoopState song_loop;
};
extern Machine machine;

// One song as the player runs it.
struct SongRun {
    const Host *host = &host_none;  // the one place a song's host is named
    std::string file;               // the song's name; empty: standard input
    const uint8_t *bytes = nullptr; // set: the song is these bytes, no file is opened
    std::size_t size = 0;
    uint8_t device_flags = device_flag_speaker;
    bool wait_for_key = true; // false: at the song's end only a key already pressed is taken
    bool fm_chip = true;      // the OPL2 sits at 388h/389h (false: FM is not found)
    bool opl3 = false;        // the chip is an OPL3 at 388h-38Bh, for General MIDI's driver
    uint8_t chips = 1;        // 2 (with opl3): a second OPL3 at 38Ch-38Fh, its voices one pool with the first's
    bool skip_unknown = false;
    int transpose = 0;
    bool general_midi = false; // the departures of General MIDI playback (machine_start_song)
    int loop_passes = 0;       // General MIDI: a song's loop played this often in all; 0: until a key
    const GmBank *gm_bank = nullptr; // General MIDI's FM bank, outliving the song; null: the default
    // The song starts here rather than at 0: played up to it without the
    // host's waits and without a sounding note (program_clock.seek_to_ms).
    uint64_t seek_to_ms = 0;
};

// Every module as at start-up (the last song's blocks released), the run's
// host set, the chips on the bus and the options in place: ready to play.
void machine_start_song(const SongRun &run);
// Runs the main program from there to its end; returns the exit code.
int machine_play_song(const SongRun &run);
// Both: the one way a song is run.
int machine_run_song(const SongRun &run);
