// The machine in-process on the tests' own host: the virtual clock (a wait
// returns at once), a recording port log, scripted keys and breaks, the
// notices kept, and sound events handed to a test's hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/session/song_session.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/pc/port_bus.h"
#include "machine/pc/sound_event.h"
#include "support/inspect.h"
#include "support/smf_builder.h"
#include "synth/opl_synth.h"

struct ScriptedKey {
    uint64_t at_ms; // the key arrives once the clock has reached this time
    std::vector<uint8_t> codes;
};

using SoundHook = void (*)(SoundEventKind kind, uint16_t value, uint64_t time_ms);
using HarnessWait = uint64_t (*)(uint64_t due_ms);

struct HarnessState {
    std::vector<ScriptedKey> keys;
    bool waited_for_key = false; // read_key had to wait (the song ran to its end)
    bool no_keys = false;        // as a host without a terminal: no key can ever come
    std::vector<PortAccess> port_log;
    std::vector<PortAccess> *port_sink = nullptr; // where accesses are recorded; null: port_log
    uint64_t break_at_ms = UINT64_MAX;            // Ctrl-Break arrives at this time
    StopRequest stop;                             // pending now
    std::vector<std::string> notices;             // "velkaro: " and the line
    SoundHook sound = nullptr;                    // hears every sound event
    HarnessWait wait = nullptr;                   // runs in each wait (a render's synthesis)
    void (*ring_out)() = nullptr;                 // with no_keys: in place of the key wait
    // The run's options, as the command line gives them (the device comes
    // with each song); its songs are built as the player builds them.
    RunSettings settings;
    uint64_t seek_to_ms = 0; // each song starts from here (SongRun::seek_to_ms)
    const Host *host = nullptr; // the song's host; null: harness_host()
    // Between the song's start and its play, where the player opens its
    // outputs: a test's change to a module after the reset.
    void (*before_play)() = nullptr;
};
extern HarnessState harness;

// The tests' host table; its entries read and write `harness`.
const Host &harness_host();
// Every module back to its start-up state on this host (the tests' own by
// default), both chips on the bus; `harness` afresh.
void reset_program_state(const Host &table = harness_host());
// Each song as the player runs one: started from the harness's settings
// (machine_start_song), then played. Returns its exit code.
// An OPL sound event as the machine hands it to the host.
struct OplEvent {
    SoundEventKind kind;
    uint16_t value;
    bool operator==(const OplEvent &) const = default;
};
// The machine as a run starts it, with an OPL3 at 388h (and with chips 2 a
// second one at 38Ch) or an OPL2; its OPL sound events from then on into `events`.
void start_machine_with_chips(bool opl3, uint8_t chips, std::vector<OplEvent> &events);
struct GmBank;
// The General MIDI FM driver alone on a fresh machine: an OPL3 (or an OPL2;
// with chips 2 a second OPL3 too) on the bus, playing `bank` (null: the
// default), found and reset, its port accesses from then on into `log`.
void start_fm_gm_driver(bool opl3, std::vector<PortAccess> &log, uint8_t chips = 1, const GmBank *bank = nullptr);
int run_program(const std::string &song_path, uint8_t device_flags = 2);
int run_song(const Bytes &smf, uint8_t device_flags = 2);
// The song from memory: no file is written or opened.
int run_song_bytes(const uint8_t *data, std::size_t size, uint8_t device_flags = 2);

std::vector<std::string> diagnostics_lines();

// The harness as the player's render host: sound events to the stream, the
// waits making samples, no key (the end rings out), this FM core. The
// render itself is opened by the test.
void use_render_host(OplCore core);
// The sound of the harness's settings, for a test that opens a render itself.
SoundSettings harness_sound();
