/*
 * Owns the single Machine object that holds the modules' state, and runs songs on it one after
 * another. Starting a song frees the old one, replaces the whole state with defaults, then applies
 * the run's options and attaches the chips. Playing runs the main program on that state and turns
 * the ways it can end into an exit code, so the start must come first.
 */
#include "machine/machine.h"

#include <new>

#include "machine/program/main_program.h"

Machine machine;

// These references bind to members of a static object. Assigning a fresh Machine changes the
// members' values but not their addresses, so the references stay valid from song to song.
const Host *const &host = machine.host;
Song &song = machine.song;
ConsoleState &console = machine.console;
KeyboardState &keyboard = machine.keyboard;
HeapState &heap = machine.heap;
ExitChainState &exit_chain = machine.exit_chain;
BreakState &breaks = machine.breaks;
ClockState &program_clock = machine.program_clock;
CommandLineState &command_line = machine.command_line;
FileState &file_io = machine.file_io;
PortBusState &port_bus = machine.port_bus;
PitSpeakerState &pit_speaker = machine.pit_speaker;
Opl2State &opl2 = machine.opl2;
Opl2State &opl2_chip2 = machine.opl2_chip2;
SpeakerState &speaker = machine.speaker;
SpeakerGmState &speaker_gm = machine.speaker_gm;
FmState &fm = machine.fm;
FmGmState &fm_gm = machine.fm_gm;
GmBankState &gm_bank_state = machine.gm_bank;
OutputState &output = machine.output;
PanelState &panel = machine.panel;
DecoderState &decoder = machine.decoder;
PlaybackState &playback = machine.playback;
SongLoopState &song_loop = machine.song_loop;

namespace {

// General MIDI playback: each departure from the program as written is
// chosen here, once, and is a rule of the module it changes.
void choose_general_midi() {
    song.loader_rule = LoaderRule::general_midi;
    decoder.event_rule = EventRule::general_midi;
    decoder.skip_unknown = true; // system-exclusive and unknown meta events are shown and passed over
    playback.clock_rule = ClockRule::exact;
    program_clock.origin_rule = OriginRule::song_start; // renders and captures start with the song
    output.drivers = DriverSet::general_midi;
    song_loop.rule = LoopRule::honoured;
}

} // namespace

void machine_start_song(const SongRun &run) {
    free_song(); // its blocks go back before the heap's count is reset
    // Options set before this line would be lost, so all of them follow it.
    machine = {};
    machine.host = run.host;
    console_reset();
    command_line.parameters = {run.file};
    decoder.skip_unknown = run.skip_unknown;
    decoder.transpose = run.transpose;
    // Comes after the run's own skip_unknown is stored, because General MIDI overrides it with
    // true.
    if (run.general_midi)
        choose_general_midi();
    song_loop.passes = run.loop_passes;
    gm_bank_state.bank = run.gm_bank;
    program_clock.seek_to_ms = run.seek_to_ms;
    pit_speaker_attach();
    if (run.fm_chip && run.opl3)
        opl3_attach();
    else if (run.fm_chip)
        opl2_attach();
    output.opl3 = run.fm_chip && run.opl3;
    // A second chip counts only beside an OPL3: a run with chips = 2 but opl3 or fm_chip false
    // gets 1.
    output.chips = output.opl3 && run.chips == 2 ? 2 : 1;
    if (output.chips == 2)
        opl3_chip2_attach();
}

int machine_play_song(const SongRun &run) {
    int code = 0;
    try {
        run_main_program(run);
    } catch (const Halt &halt) {
        code = halt.code;
    } catch (const std::bad_alloc &) {
        // Running out of memory unwinds straight to here, so the exit chain is run by hand, which
        // lets device_exit_procedure silence the sound if a device was selected.
        run_exit_chain();
        code = exit_heap_exhausted;
    }
    // Reached after a normal end, a Halt or exhausted memory alike, so the song's blocks are
    // released in each case.
    free_song();
    return code;
}

int machine_run_song(const SongRun &run) {
    machine_start_song(run);
    return machine_play_song(run);
}
