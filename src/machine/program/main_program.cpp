#include "machine/program/main_program.h"

#include <string>

#include "machine/host.h"
#include "machine/machine.h"
#include "machine/pc/clock.h"
#include "machine/pc/command_line.h"
#include "machine/pc/console.h"
#include "machine/pc/exit_chain.h"
#include "machine/pc/keyboard.h"
#include "machine/program/panel.h"
#include "machine/program/playback.h"
#include "machine/song/song.h"
#include "machine/drivers/output_device.h"

namespace {

void tell(const std::string& message) {
    if (host->notice != nullptr)
        host->notice(message);
}

[[noreturn]] void fail(const std::string& message) {
    tell(message);
    halt_program(exit_failure);
}

std::string shown_song_name() {
    std::string name = command_parameter(1);
    return name.empty() ? std::string("<stdin>") : name;
}

void load_or_fail(const SongRun& run) {
    std::string name = command_parameter(1);
    bool loaded = run.bytes != nullptr ? load_song_memory(run.bytes, run.size) : load_song(name);
    if (loaded)
        return;
    free_song(); // a partly loaded song keeps nothing
    fail(shown_song_name() + ": " + load_error_reason());
}

// A cut file played up to its cut (General MIDI): the song ends with where.
void report_cut() {
    if (std::string cut = song_cut_text(); !cut.empty())
        tell(shown_song_name() + ": " + cut);
}

void print_report() {
    console_write_text("Ticks = ");
    console_write_number(song.division);
    console_newline();
    console_write_text("Tempo = ");
    console_write_number(tempo_shown_ms());
    console_newline();
    // play_song counts on from here; under the exact clock a leftover value would shorten the
    // first wait.
    playback.elapsed_ms = 0;
    print_clock();
    print_track_list();
    console_newline();
}

// The screen has rows for 26 tracks; the rest play unseen, and the user is told.
void report_unshown_tracks() {
    if (song.track_count <= max_shown_tracks)
        return;
    // With 26 rows, 28 tracks give "2 tracks (27 to 28)" and 27 give "1 track (27)".
    int unshown = song.track_count - max_shown_tracks;
    tell(std::to_string(unshown) + (unshown == 1 ? " track" : " tracks") + " (" +
               std::to_string(max_shown_tracks + 1) +
               (unshown == 1 ? "" : " to " + std::to_string(song.track_count)) +
               ") played without a monitor row; the screen has rows for " + std::to_string(max_shown_tracks));
}

// When no key can come read_key does not wait (a render rings out there
// instead), so only a terminal skips the wait.
void take_key(bool wait) {
    // A key that ended play_song is still unread, so it is taken here even without waiting.
    if (!wait && !key_pressed() && keys_can_come())
        return;
    if (read_key() == 0)
        read_key(); // the extended key's second code
}

} // namespace

void run_main_program(const SongRun& run) {
    set_text_mode_80x50();
    console_write_text("Velkaro");
    console_newline();
    if (!select_output_device(run.device_flags))
        fail("no output device found (no FM synthesizer detected)");
    clock_start_song(); // the chip's detection and reset come before it
    load_or_fail(run);
    if (host->song_loaded != nullptr && !host->song_loaded())
        halt_program(exit_failure);
    print_report();
    draw_note_panel();
    move_cursor(1, panel.panel_row - 2);
    play_song();
    report_unshown_tracks();
    report_cut();
    take_key(run.wait_for_key);
    output.device.silence();
    console_write_text("Done.");
    console_newline();
    free_song();
    halt_program(0);
}
