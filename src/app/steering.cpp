#include "app/steering.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frontends/posix/real_clock.h"
#include "frontends/terminal/audio_live.h"
#include "frontends/terminal/terminal_title.h"

SteerState steer;
SteerRunState steer_run;

namespace {

constexpr int64_t ns_per_ms = 1'000'000;

uint64_t steer_position_ms() {
    if (steer.seeking || steer.turn == SongTurn::seek)
        return steer.seek_to_ms; // keys typed together add up
    int64_t now = presenter.song.paused ? steer.paused_at_ns : monotonic_ns();
    return static_cast<uint64_t>(std::max<int64_t>(now - real_clock.start_ns, 0) / ns_per_ms);
}

void steer_pause() {
    if (presenter.song.paused) {
        steer.paused_at_ns = monotonic_ns();
        audio_live_pause(true);
    } else {
        int64_t held = monotonic_ns() - steer.paused_at_ns;
        real_clock_hold(held);
        audio_live_hold(held);
        audio_live_pause(false);
    }
}

void steer_gain(int steps) {
    double gain_db = song_session_gain_step(song_session.settings.gain_db, steps);
    song_session.settings.gain_db = gain_db; // the next songs and the clip report too
    audio_live_set_gain(static_cast<float>(std::pow(10.0, gain_db / 20)));
}

// A seek ends the song as n/p do, and the run plays it again from the new
// time (the machine runs up to it at once): one way to run a song.
bool steer_seek(int64_t delta_ms, bool to_start) {
    if (!steer.has_length)
        return false;
    if (presenter.song.paused)
        steer_run.pause_after_seek = true;
    steer.seek_to_ms = to_start ? 0 : song_session_seek_target(steer_position_ms(), delta_ms, steer.timeline);
    steer.turn = SongTurn::seek;
    return true;
}

// The machine has reached the seek point: the real clock reads the seek
// time now, the sound follows it as after a pause, and the screen is drawn.
void land_seek() {
    steer.seeking = false;
    int64_t moved = monotonic_ns() - static_cast<int64_t>(steer.seek_to_ms) * ns_per_ms - real_clock.start_ns;
    real_clock_hold(moved);
    audio_live_hold(moved);
    presenter.song.drawing_held = false;
}

// The pause the seek was made in, again where the seek landed; the machine
// is held here until a key resumes it.
void pause_where_sought() {
    steer_run.pause_after_seek = false;
    presenter.song.paused = true;
    steer_pause();
    show_steering();
    presenter_key_source(false);
}

bool is_seek(SteerKey key) {
    return key == SteerKey::back || key == SteerKey::forward || key == SteerKey::back_long ||
           key == SteerKey::forward_long || key == SteerKey::to_start;
}

bool chooses_turn(SteerKey key) {
    return is_seek(key) || key == SteerKey::quit || key == SteerKey::next || key == SteerKey::previous;
}

// The song's way out is chosen: another turn key is for the song after it
// (seeks typed together still add up on the song sought).
bool carry_over(SteerKey key) {
    if (!chooses_turn(key) || steer.turn == SongTurn::on || (steer.turn == SongTurn::seek && is_seek(key)))
        return false;
    steer_run.carried.push_back(key);
    return true;
}

// The keys carried from the last song act on this one as if typed now; one
// that ends it reaches the machine's keyboard as the presenter's would.
void act_on_carried() {
    std::vector<SteerKey> keys;
    keys.swap(steer_run.carried);
    for (SteerKey key : keys)
        if (steer_act(key))
            presenter.song.keys.push_back(static_cast<uint8_t>('n'));
}

} // namespace

void show_steering() {
    std::string position =
        steer.has_length ? song_session_position_text(steer_position_ms(), steer.timeline) : "";
    std::string text = position.empty() ? "" : position + "  "; // the presenter says paused or playing
    presenter_set_steer_status(text + song_session_level_text(song_session.settings.gain_db));
    if (steer.has_length && !presenter.song.at_prompt) {
        std::string detail = position;
        if (!steer_run.failure.empty() && monotonic_ns() < steer_run.failure_until_ns)
            detail += "  (" + steer_run.failure + ")";
        terminal_title_state(presenter.song.paused ? TitleState::paused : TitleState::playing, detail);
    }
}

void steering_tell_failure(const std::string &why) {
    constexpr int64_t failure_shown_ns = 5'000'000'000;
    steer_run.failure = why;
    steer_run.failure_until_ns = monotonic_ns() + failure_shown_ns;
}

bool steer_act(SteerKey key) {
    constexpr int64_t seek_step_ms = 10'000, seek_long_ms = 60'000;
    if (carry_over(key))
        return false;
    bool ends_song = false;
    switch (key) {
    case SteerKey::back: ends_song = steer_seek(-seek_step_ms, false); break;
    case SteerKey::forward: ends_song = steer_seek(seek_step_ms, false); break;
    case SteerKey::back_long: ends_song = steer_seek(-seek_long_ms, false); break;
    case SteerKey::forward_long: ends_song = steer_seek(seek_long_ms, false); break;
    case SteerKey::to_start: ends_song = steer_seek(0, true); break;
    case SteerKey::pause: steer_pause(); break;
    case SteerKey::louder: steer_gain(1); break;
    case SteerKey::quieter: steer_gain(-1); break;
    case SteerKey::quit: steer.turn = SongTurn::quit; ends_song = true; break;
    case SteerKey::next: steer.turn = SongTurn::next; ends_song = true; break;
    case SteerKey::previous: steer.turn = SongTurn::previous; ends_song = true; break;
    case SteerKey::none: break;
    }
    // the song ends now, not at its next event, which may be minutes away
    // (the keys typed meanwhile steer the next song, so nothing is lost)
    real_clock.cut_wait = real_clock.cut_wait || ends_song;
    show_steering();
    return ends_song;
}

void steering_start_song(bool again, uint64_t seek_to_ms) {
    steer = {};
    if (!again)
        steer_run.pause_after_seek = false;
    steer.seek_to_ms = seek_to_ms;
    steer.seeking = seek_to_ms > 0;
    presenter.song.drawing_held = steer.seeking;
}

void steering_song_loaded(uint64_t length_ms) {
    steer.timeline = song_session_timeline(length_ms);
    steer.has_length = true;
    show_steering();
}

void steering_before_wait() {
    if (steer.has_length && !steer.loop_read) { // the song's loop is planned as it starts to play
        steer.timeline = song_session_timeline(steer.timeline.length_ms);
        steer.loop_read = true;
    }
    if (steer.seeking)
        land_seek(); // the machine waits again only once it is past the seek point
    // a wait before the load (the device's detection) is not yet the song's
    if (steer.seeking || presenter.steer == nullptr || !steer.has_length)
        return;
    if (steer_run.pause_after_seek)
        pause_where_sought();
    if (!steer_run.carried.empty() && steer.turn == SongTurn::on)
        act_on_carried();
}

void steering_before_key_read(bool wait) {
    if (steer.seeking && wait)
        land_seek(); // the song ended before the seek point
}
