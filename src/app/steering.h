// Steering a run with --gm: the keys that pause, seek, change the level and
// move between songs, as the presenter hands them over, and what they do to
// the song, its real clock and its sound. What steering decides (the
// position, the seek's target, the next song, the level's text) is the
// session layer's, shared with the page; this is the terminal's side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/session/song_session.h"
#include "frontends/terminal/presenter.h"

// This song's steering, reset at its start (steering_start_song).
struct SteerState {
    SongTurn turn = SongTurn::on; // where the run goes when this song ends
    bool has_length = false;      // the song has loaded: its length is known
    bool loop_read = false;       // the timeline has the song's loop (known once it plays)
    SongTimeline timeline;
    int64_t paused_at_ns = 0;     // monotonic time of the pause, while paused
    uint64_t seek_to_ms = 0;      // with SongTurn::seek: where the song starts again
    bool seeking = false;         // this song is being sought: its clock is not yet there
};
extern SteerState steer;

// What lasts from song to song of a run.
struct SteerRunState {
    // Keys that came once this song's way out was chosen: they steer the
    // song that follows, rather than being lost with this one.
    std::vector<SteerKey> carried;
    bool pause_after_seek = false; // a seek made while paused lands paused
    std::string failure;           // why a song of the list failed, in the title a while
    int64_t failure_until_ns = 0;
};
extern SteerRunState steer_run;

// The presenter's steering hook (presenter.steer).
bool steer_act(SteerKey key);
// Shows the state on the status row and in the title.
void show_steering();
// A song starts; again: the same song from seek_to_ms after a seek.
void steering_start_song(bool again, uint64_t seek_to_ms);
// The song has loaded: its length.
void steering_song_loaded(uint64_t length_ms);
// The host's wait, before the clock's: the loop is read, a seek lands, a
// pause carried over a seek holds here, carried keys act.
void steering_before_wait();
// A song of the list failed: the title of the songs that follow says why
// for a few seconds.
void steering_tell_failure(const std::string &why);
// The host's key read: a song that ended before its seek point lands there.
void steering_before_key_read(bool wait);
