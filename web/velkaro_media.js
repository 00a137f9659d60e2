// The Media Session: the song's name on the lock screen and the media keys,
// which reach the player as its own buttons do (pause, seeks, next and
// previous only where the page has them: a General MIDI song's; as written
// only Stop). It follows the Worker's messages once the page has taken them.
'use strict';

const mediaArtwork = [{ src: 'icon-512.png', sizes: '512x512', type: 'image/png' },
                      { src: 'icon-192.png', sizes: '192x192', type: 'image/png' },
                      { src: 'favicon.svg', sizes: 'any', type: 'image/svg+xml' }];
const mediaSeekS = 10;

const mediaActions = {
  play: () => { if (!state.waitingForKey) setPause(false); },
  pause: () => { if (!state.waitingForKey) setPause(true); },
  stop: () => endSong('quit', stopKey),
  nexttrack: () => endSong('next', stopKey),
  previoustrack: () => endSong('previous', stopKey),
  seekto: (details) => seek({ toMs: Math.round(details.seekTime * 1000) }),
  seekbackward: (details) => seek({ stepMs: -Math.round((details.seekOffset || mediaSeekS) * 1000) }),
  seekforward: (details) => seek({ stepMs: Math.round((details.seekOffset || mediaSeekS) * 1000) }),
};
const mediaActionNames = Object.keys(mediaActions);

const mediaShown = { offered: '', title: null };

const mediaSongPlays = () => state.playing;

function offerMediaActions() {
  const offered = !mediaSongPlays() ? [] : state.steering ? mediaActionNames : ['stop'];
  if (offered.join() === mediaShown.offered) return;
  mediaShown.offered = offered.join();
  for (const action of mediaActionNames) {
    try {
      navigator.mediaSession.setActionHandler(action, offered.includes(action) ? mediaActions[action] : null);
    } catch (error) { /* an action this browser does not know */ }
  }
}

function showMediaMetadata() {
  const title = mediaSongPlays() ? song.name : null;
  if (title === mediaShown.title) return;
  mediaShown.title = title;
  navigator.mediaSession.metadata = title === null ? null
    : new MediaMetadata({ title, artist: 'Velkaro', artwork: mediaArtwork });
}

function showMediaPosition() {
  try {
    if (!mediaSongPlays() || !(state.lengthMs > 0)) navigator.mediaSession.setPositionState();
    else {
      navigator.mediaSession.setPositionState({ duration: state.lengthMs / 1000, playbackRate: 1,
                                               position: Math.min(Math.max(state.positionAtMs, 0), state.lengthMs) / 1000 });
    }
  } catch (error) { /* a browser without positions */ }
}

// the messages that change what a song's session shows (not the screen's frames)
const mediaMessages = new Set(['started', 'length', 'clock', 'seek', 'paused', 'waiting-for-key', 'ended']);

function mediaFollows(event) {
  if (!mediaMessages.has(event.data.type)) return;
  // a seek or the list's next song is on its way: the lock screen keeps the song until it starts
  if (event.data.type === 'ended' && song.state === 'loading') return;
  offerMediaActions();
  showMediaMetadata();
  navigator.mediaSession.playbackState = !mediaSongPlays() ? 'none' : state.paused ? 'paused' : 'playing';
  showMediaPosition();
}

// after the page's own handler, which has set the page's state from the message
if ('mediaSession' in navigator) worker.addEventListener('message', mediaFollows);
