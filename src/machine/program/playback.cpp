#include "machine/program/playback.h"

#include <algorithm>

#include "machine/pc/breaks.h"
#include "machine/pc/clock.h"
#include "machine/pc/console.h"
#include "machine/pc/keyboard.h"
#include "machine/program/decoder.h"
#include "machine/program/song_loop.h"

namespace {

constexpr uint16_t longest_delay_ms = 65535;
constexpr int tempo_row = 3;

// A break ends the wait: it is acted on at the next output, not after
// hours of a long wait's further chunks.
void wait_for(int64_t wait) {
    while (wait > 0 && !breaks_pending()) {
        auto chunk = static_cast<uint16_t>(wait > longest_delay_ms ? longest_delay_ms : wait);
        delay_ms(chunk);
        wait -= chunk;
    }
}

void write_two_digits(int64_t value) {
    if (value < 10)
        console_write_char('0');
    console_write_number(value);
}

// Tracks beyond the rows the screen has are played without a row.
struct TrackRowVisibility {
    explicit TrackRowVisibility(int track) { console.muted = track > max_shown_tracks; }
    ~TrackRowVisibility() { console.muted = false; }
};

void take_event(int index) {
    TrackState& track = song.tracks[index];
    song_loop_meet(playback.walker, track);
    decode_event(track);
    read_next_delta(track);
    walker_track_read(playback.walker, index);
}

// A shown track's row, every pass: finished, not due, or its event. A
// track due after the loop's end mark, in a pass that jumps, takes nothing
// and shows as one not due.
void show_track(int number) {
    int32_t delta = walker_delta(playback.walker, number - 1);
    console_write_text("Track #");
    console_write_number(number, 3);
    console_write_text(", ");
    if (delta < 0) {
        clear_to_line_end();
        console_write_text("done.");
        console_newline();
    } else if (delta > 0 || song_loop_seam_reached()) {
        console_newline(); // not due: the old text behind the prefix stays
    } else {
        clear_to_line_end();
        take_event(number - 1);
    }
}

// Every track in order as the program visits them: the shown ones each
// with its row, then the due ones beyond the rows, which show nothing (a
// track without a row that is not due has nothing to do).
void visit_tracks() {
    int shown = std::min<int>(song.track_count, max_shown_tracks);
    for (int number = 1; number <= shown; ++number)
        show_track(number);
    const std::vector<int>& due = playback.walker.due;
    for (auto at = std::lower_bound(due.begin(), due.end(), shown); at != due.end(); ++at) {
        if (song_loop_seam_reached())
            return; // the rest is the song after the loop: the jump restores every track
        TrackRowVisibility visibility(*at + 1);
        take_event(*at);
    }
}

// Each pass waits until the due events' exact time, rounded to the clock's
// ms: the wait counts from where the clock is, so the rounding never adds up.
int64_t exact_pass_wait_ms() {
    exact_time_advance(playback.song_time, playback.delay_ticks, tick_length(song, song.tempo_us));
    int64_t target_ms = exact_time_ms(playback.song_time);
    int64_t wait = target_ms - playback.elapsed_ms;
    playback.elapsed_ms = target_ms;
    return wait;
}

int64_t pass_wait_ms() {
    if (playback.clock_rule == ClockRule::exact)
        return exact_pass_wait_ms();
    return ticks_to_ms(playback.delay_ticks, song.tempo_ms, song.division);
}

void write_status_rows() {
    move_cursor(1, tempo_row);
    clear_to_line_end();
    console_write_text("Tempo = ");
    console_write_number(tempo_shown_ms());
    console_newline();
    clear_to_line_end();
    print_clock();
}

} // namespace

int32_t next_event_delay() { return walker_next_delay(playback.walker); }

LengthSettings playback_length_settings() {
    return {decoder.skip_unknown, playback.clock_rule, song_loop.rule, song_loop_passes_to_play()};
}

int32_t tempo_shown_ms() {
    if (playback.clock_rule == ClockRule::exact)
        return tempo_rounded_ms(song.tempo_us);
    return song.tempo_ms;
}

// The exact clock has its time set by the pass, before its wait.
void print_clock() {
    if (playback.clock_rule == ClockRule::as_written)
        playback.elapsed_ms += ticks_to_ms(playback.delay_ticks, song.tempo_ms, song.division);
    // the clock's seconds wrap at 65,536 like the 16-bit count it shows
    auto seconds = static_cast<uint16_t>(playback.elapsed_ms / 1000);
    int64_t milliseconds = playback.elapsed_ms % 1000;
    console_write_char('0');
    console_write_number(seconds / 3600);
    console_write_char(':');
    write_two_digits(seconds / 60 % 60);
    console_write_char(':');
    write_two_digits(seconds % 60);
    console_write_char('.');
    if (milliseconds < 100)
        console_write_char('0');
    write_two_digits(milliseconds);
    console_newline();
}

void play_song() {
    walker_start(playback.walker, song.tracks, song.track_count);
    song_loop_begin();
    playback.delay_ticks = next_event_delay();
    while (playback.delay_ticks >= 0) {
        playback.wait_ms = pass_wait_ms();
        clear_to_line_end();
        console_write_text("Delay ");
        console_write_number(playback.wait_ms);
        console_newline();
        wait_for(playback.wait_ms);
        write_status_rows();
        walker_begin_pass(playback.walker, static_cast<int32_t>(playback.delay_ticks));
        song_loop_pass_start(static_cast<int32_t>(playback.delay_ticks));
        visit_tracks();
        song_loop_pass_end(playback.walker);
        playback.delay_ticks = next_event_delay();
        if (key_pressed())
            return;
    }
}
