/*
 * Plays the song in rounds: find the smallest delta among unfinished tracks, wait that long, then
 * visit the tracks in number order. A visit takes the shared delay off the track's delta, and at
 * zero decodes one event and reads the next delta. A negative delta means a finished track; the
 * loop ends when no other kind remains or a key is pressed. Measuring runs the same loop with
 * waits, key poll and output off, then puts the saved state back.
 */
#include "player/playback.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "player/decoder.h"

PlaybackState playback;

namespace {

constexpr uint16_t longest_delay_ms = 65535;
constexpr int tempo_row = 3;

// ticks * tempo / division in 64 bits: a huge delta with a slow tempo gives
// the long wait it means instead of a wrapped one.
int64_t ticks_to_ms(int64_t ticks) {
    if (song.division == 0)
        return 0; // refused at load; kept safe for callers that set the song by hand
    // Dividing last keeps the fraction: 10 ticks at 500 ms and division 96 give 5000 / 96 = 52,
    // not 10 * 5 = 50.
    return ticks * song.tempo_ms / song.division;
}

void wait_for(int64_t wait) {
    if (playback.measure_only)
        return;
    while (wait > 0) {
        // Each chunk must fit 16 bits: a wait of 70000 becomes 65535, then 4465.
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
    explicit TrackRowVisibility(int track) { console.muted = playback.measure_only || track > max_shown_tracks; }
    ~TrackRowVisibility() { console.muted = playback.measure_only; }
};

void visit_track(int number) {
    TrackRowVisibility visibility(number);
    TrackState& track = song.tracks[number - 1];
    console_write_text("Track #");
    console_write_number(number, 3);
    console_write_text(", ");
    // The delay is the smallest unfinished delta, so this stops at zero and cannot make a live
    // track look finished.
    if (track.track_delta > 0)
        track.track_delta -= static_cast<int32_t>(playback.delay_ticks);
    if (track.track_delta < 0) {
        clear_to_line_end();
        console_write_text("done.");
        console_newline();
    } else if (track.track_delta > 0) {
        console_newline(); // not due: the old text behind the prefix stays
    } else {
        clear_to_line_end();
        decode_event(track);
        read_next_delta(track);
    }
}

void write_status_rows() {
    move_cursor(1, tempo_row);
    clear_to_line_end();
    console_write_text("Tempo = ");
    console_write_number(song.tempo_ms);
    console_newline();
    clear_to_line_end();
    print_clock();
}

} // namespace

int32_t next_event_delay() {
    int32_t smallest = -1;
    for (int n = 1; n <= song.track_count; ++n) {
        int32_t delta = song.tracks[n - 1].track_delta;
        // Deltas 5, -1 and 3 give 3; -1 is returned only when no track is left to play.
        if (delta >= 0 && (smallest < 0 || delta < smallest))
            smallest = delta;
    }
    return smallest;
}

void print_clock() {
    // Every call advances the clock, so call it once per round, before the tracks are visited: a
    // tempo event there would change what the delay just waited is worth.
    playback.elapsed_ms += ticks_to_ms(playback.delay_ticks);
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
    // Pads to three digits together with the call below: 7 gives "0" and "07".
    if (milliseconds < 100)
        console_write_char('0');
    write_two_digits(milliseconds);
    console_newline();
}

void read_next_delta(TrackState& track) {
    if (track.track_position >= track.track_length) {
        track.track_delta = track_finished;
        return;
    }
    bool complete = false;
    int32_t delta = read_vlq(track.track_data, track.track_length, track.track_position, complete);
    // A quantity cut off by the track's end, or one with bit 31 set, finishes the track.
    track.track_delta = complete && delta >= 0 ? delta : track_finished;
}

void play_song() {
    playback.delay_ticks = next_event_delay();
    while (playback.delay_ticks >= 0) {
        playback.wait_ms = ticks_to_ms(playback.delay_ticks);
        clear_to_line_end();
        console_write_text("Delay ");
        console_write_number(playback.wait_ms);
        console_newline();
        wait_for(playback.wait_ms);
        write_status_rows();
        int count = song.track_count;
        for (int number = 1; number <= count; ++number)
            visit_track(number);
        playback.delay_ticks = next_event_delay();
        // The key stays queued for the next reader.
        if (!playback.measure_only && key_pressed())
            return;
    }
}

int64_t measure_song_ms() {
    // a dry run over a copy of the playback state: nothing shown, sounded or halted
    std::vector<TrackState> saved(song.tracks, song.tracks + song.track_count);
    Song saved_song = song;
    PlaybackState saved_playback = playback;
    bool saved_dry_run = decoder.dry_run;
    ConsoleState saved_console = console;
    playback = {};
    playback.measure_only = true;
    decoder.dry_run = true;
    console.muted = true;
    play_song();
    // Taken before the restore below overwrites it.
    int64_t total = playback.elapsed_ms;
    std::copy(saved.begin(), saved.end(), song.tracks);
    song = saved_song;
    playback = saved_playback;
    decoder.dry_run = saved_dry_run;
    console = saved_console;
    return total;
}
