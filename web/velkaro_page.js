// The page: its state, the status row and the notices, the songs and the
// list they play in, the Worker's messages, the controls, and the page as
// the tests see it. The screen, the settings, the sound, the render and
// the keys are the scripts index.html loads before this one. The machine
// itself runs in a Worker.
'use strict';

const params = new URLSearchParams(location.search);

const state = {
  glyphs: null,          // code page 437 to Unicode, from the machine's table
  byteOfGlyph: new Map(),
  cells: new Uint8Array(columns * rows * 2),
  change: -1,
  drawnChange: -2,
  frameAsked: false,
  playing: false,
  waitingForKey: false,
  blinkOn: true,
  hasBlink: false,
  notices: [],
  ended: [],             // {name, code, mode} of every song that ended
  files: {},             // kind -> Blob of the last song rendered (a File in the origin's storage where it has one)
  filesAt: {},           // kind -> where the Worker wrote it: 'storage', or 'page' (a Blob of its chunks)
  pieces: {},            // kind -> {head, body}: Blobs of the song's chunks so far
  chunkCount: {},        // kind -> chunks the song's render has sent
  renders: [],           // {name, files, filesAt} of each song of the last render, in order
  rendered: [],          // {songs, written, failed, stoppedEarly, stopped} of every render that ended
  render: null,          // the render under way (velkaro_render.js)
  lastSong: null,        // {name, bytes, songs}: what the render button renders (songs: the list it is in)
  list: null,            // {songs: [{name, bytes}], at, mode}: the songs opened together, played in order
  turn: 'on',            // where the list goes when this song ends: on, next, previous, quit
  steering: false,       // the song playing was started with General MIDI: keys steer
  paused: false,
  clockMs: 0,            // the song's clock, as the Worker last told it
  lengthMs: null,        // the song's length, once it has loaded (kept over a seek's restart)
  lengthTold: false,     // this run of the song has loaded: a seek can count from it
  seekHeld: null,        // a seek asked before this run had loaded, made once it has
  seekTo: null,          // where a seek key moves the song, until it plays again from there
  seekPaused: false,     // the seek was made while paused: the song plays on from there paused
  positionAtMs: 0,       // where the position shows the song, and its text, as the Worker last told them
  positionText: '',
  levelText: '',         // the level as the Worker words it
  focusBack: null,       // the transport button a song's end took the focus from
  audio: { state: 'none', context: null, node: null, promise: null, status: null },
};

const worker = new Worker('velkaro_worker.js');
let readyResolve;
const ready = new Promise((resolve) => { readyResolve = resolve; });

// --- status, notices ---

// The notices that name a command-line flag name the page's checkbox
// instead; state.notices keeps the program's own lines.
const pageWords = (line) => line.replace(/; add --gm to play (it|them) as General MIDI, or --skip-unknown to pass such events/,
                                         '; tick "General MIDI" to play $1, or "skip unknown events" to pass such events');

function setStatus(text, isError) {
  const status = element('status');
  status.textContent = pageWords(text);
  status.title = status.textContent; // the row shows one line: the whole of it on hover
  status.classList.toggle('error', !!isError);
}

// The song's state on the status row, with what the program said during
// it: each state stays until the next, and a notice stays beside it.
const song = { state: 'idle', name: '', lines: [], code: 0, refusedFrom: 'idle', refusal: '' };

// Which of the songs opened together plays: "2 of 5"; nothing for one song.
function listText() {
  const list = state.list;
  return list && list.songs.length > 1 ? ` (${list.at + 1} of ${list.songs.length})` : '';
}

function stateText() {
  const name = song.name + listText();
  switch (song.state) {
  case 'loading': return `Loading ${name}…`;
  case 'playing':
    if (state.paused) return `Paused ${name}: Space or the Resume button goes on`;
    return document.activeElement === canvas ? `Playing ${name}: keys go to the player (the screen has focus)`
                                             : `Playing ${name}: click the screen or Tab to it to give it the keys`;
  case 'waiting': return `${name} has ended: press a key or tap the screen`;
  case 'done': return `Done: ${name}`;
  case 'broken': return `^C: ${name} broken off with Ctrl-C (exit 255)`;
  case 'ended': return `${name}: ended (exit ${song.code})`;
  default: return 'Drop a MIDI file on the page, open one, or play the demo.';
  }
}

function showState(kind, name) {
  if (name !== undefined) song.name = name;
  song.state = kind;
  if (kind === 'refused') setStatus(song.refusal, true);
  else if (kind === 'error') setStatus(song.lines.join('\n'), true);
  else setStatus([stateText(), ...song.lines].join('\n'), false);
}

function showLoading(name) {
  song.lines = [];
  showState('loading', name);
}

// A song that cannot start: the line instead of it.
function showFailure(line) {
  song.lines = [line];
  showState('error');
}

// A setting refused, kept until it is put right or the song moves on.
function showRefusal(line) {
  if (song.state !== 'refused') song.refusedFrom = song.state;
  song.refusal = line;
  showState('refused');
}

function addNotice(line) {
  state.notices.push(line);
  const item = document.createElement('li');
  item.textContent = pageWords(line);
  element('notices').prepend(item);
  song.lines.push(line);
  if (song.state !== 'refused') showState(song.state);
}

function songEnded(code) {
  if (song.state === 'loading') return; // it made room for the next song, whose state is shown
  song.code = code;
  if (code === 0) showState('done');
  else if (code === 255) showState('broken');
  else showState(song.lines.length > 0 ? 'error' : 'ended');
}

// --- songs ---

// One song, or several opened together: they play in order, as the
// terminal plays the files of its command line.
async function play(name, bytes, mode) {
  return playList([{ name, bytes }], mode);
}

async function playList(songs, mode) {
  await bank.answered; // a bank file chosen plays, or is refused, before the song
  if (refuseSettings() || songs.length === 0) return;
  mode = mode || (params.get('clock') === 'virtual' ? 'virtual' : 'live');
  state.list = { songs: songs.map((one) => ({ name: one.name, bytes: one.bytes.slice(0) })), at: 0, mode };
  if (mode === 'live') await startAudio();
  playListed();
}

// The list's song at `at` (from seekToMs on, as after the terminal's seek
// keys, and paused if the seek was): the last one's end waits for a key,
// the earlier ones go straight on.
function playListed(seekToMs = 0, paused = false) {
  const list = state.list, { name, bytes } = list.songs[list.at];
  if (song.state !== 'loading' || song.name !== name) showLoading(name);
  state.lastSong = { name, bytes: bytes.slice(0), songs: list.songs };
  element('render').disabled = fileBoxes().length === 0;
  state.turn = 'on';
  const chosen = options(list.mode);
  chosen.last = list.at === list.songs.length - 1;
  chosen.at = list.at;
  chosen.songs = list.songs.length;
  chosen.seekToMs = seekToMs;
  chosen.paused = paused;
  state.startsAt = seekToMs;
  state.seekTo = null;
  state.steerNext = chosen.generalMidi;
  const copy = bytes.slice(0);
  worker.postMessage({ type: 'play', name, bytes: copy.buffer, options: chosen }, [copy.buffer]);
  // focus stays where the visitor left it: the screen has the keys only if it had them
}

// After a song of the list: `next`, as the Worker chose it from the turn
// (none after q); a break or a stop by another song ends the list.
function listMoves(code, next) {
  const list = state.list;
  if (!list || code === 255 || code === 143) return;
  if (state.turn === 'seek') { // the same song again, from the seek point
    playListed(state.seekTo, state.seekPaused);
    return;
  }
  if (!(next >= 0 && next < list.songs.length)) return;
  list.at = next;
  playListed();
}

worker.onmessage = (event) => take(event.data);

function take(message) {
  switch (message.type) {
  case 'ready':
    state.glyphs = message.glyphs;
    message.glyphs.forEach((glyph, byte) => { if (byte >= 0x80) state.byteOfGlyph.set(glyph, byte); });
    levelMoved(); // the slider's text, in the Worker's words
    readyResolve();
    break;
  case 'screen':
    state.cells = message.cells;
    state.change = message.change;
    state.frameAsked = false;
    readerScreen();
    break;
  case 'no-change':
    state.frameAsked = false;
    break;
  case 'bank-read':
    bankRead(message);
    break;
  case 'started':
    state.playing = true;
    state.startedAt = performance.now();
    state.steering = !!state.steerNext;
    state.paused = false;
    state.clockMs = state.positionAtMs = state.startsAt || 0;
    // a seek's restart is the same song again: its position line stays shown over it (the
    // slider keeps the focus), with the length and the text the seek already told
    state.lengthTold = false;
    if (!reader.restarting) {
      state.seekHeld = null;
      state.lengthMs = null;
      state.positionText = '';
    }
    state.levelText = message.level;
    readerSongStarted(message);
    steeringControls();
    if (state.focusBack && document.activeElement === document.body && !state.focusBack.disabled) state.focusBack.focus();
    showPosition();
    element('stop').disabled = false;
    fixSettings(true);
    song.lines = [];
    showState('playing', message.name);
    break;
  case 'length':
    state.lengthMs = message.ms;
    state.lengthTold = true;
    positionTold(message);
    if (state.seekHeld) {
      const step = state.seekHeld;
      state.seekHeld = null;
      seek(step);
    }
    break;
  case 'clock':
    state.clockMs = message.ms;
    positionTold(message);
    break;
  case 'seek':
    if (state.playing) seekTaken(message);
    break;
  case 'level':
    levelTold(message);
    break;
  case 'paused':
    state.paused = message.paused;
    steeringControls();
    showPosition();
    if (song.state === 'playing') showState('playing');
    break;
  case 'waiting-for-key':
    state.waitingForKey = message.waiting;
    if (message.waiting) state.keyWait = { clockMs: message.clockMs, wallMs: message.wallMs };
    if (message.waiting) showState('waiting');
    break;
  case 'notice':
    addNotice(message.line);
    break;
  case 'ended':
    // Pause, Previous and Next are off until the next song starts, and a browser may move the focus off
    // them meanwhile: it comes back to the one the visitor used
    state.focusBack = ['pause', 'previous', 'next'].includes(document.activeElement.id) ? document.activeElement : null;
    state.playing = false;
    state.ended.push({ name: message.name, code: message.code, mode: message.mode,
                       wallMs: performance.now() - state.startedAt });
    element('stop').disabled = !state.render; // a render under way stops with it
    fixSettings(false);
    state.paused = false;
    steeringControls();
    showPosition();
    // focus left on the Stop button, disabled now that nothing runs, goes back to the screen
    const stopGone = element('stop').disabled && document.activeElement === element('stop');
    if (!state.focusBack && (stopGone || document.activeElement === document.body))
      canvas.focus();
    state.ended[state.ended.length - 1].screen = screenDump('text');
    readerSongEnded(message);
    songEnded(message.code);
    listMoves(message.code, message.next);
    break;
  }
}

// any gesture lets the sound start
document.addEventListener('keydown', gesture);
document.addEventListener('pointerdown', gesture);

// --- files in ---

async function playFiles(files) {
  if (refuseSettings() || files.length === 0) return;
  showLoading(files[0].name);
  const songs = [];
  for (const file of files) songs.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
  await playList(songs);
}

// A song from this site, or from a server that lets the page read it.
async function playFetched(url, name) {
  if (refuseSettings()) return;
  showLoading(name);
  let response;
  try {
    response = await fetch(url);
  } catch (error) { // no answer the page may read: the network, or a server that does not allow it
    showFailure(`velkaro: could not fetch ${url}: ${error.message}`);
    return;
  }
  if (!response.ok) {
    showFailure(`velkaro: could not fetch ${url}: ${response.status} ${response.statusText}`.trimEnd());
    return;
  }
  await play(name, new Uint8Array(await response.arrayBuffer()));
}

// The link's song address, decoded once already by URLSearchParams: each
// '%' left in it is the name's own (50%25off.mid is the file 50%off.mid),
// escaped again for the request, and the name is never decoded twice.
function linkedSong(address) {
  try {
    const url = new URL(address.replace(/%/g, '%25'), location.href);
    if (!fetchedSchemes.includes(url.protocol)) return null; // mailto:, javascript: and such are no song
    const name = decodeURIComponent(url.pathname.split('/').pop());
    return { url: url.href, name: name || url.href };
  } catch (error) { // a host the URL cannot have, say
    return null;
  }
}
const fetchedSchemes = ['http:', 'https:', 'data:', 'blob:'];

// URLSearchParams keeps a '%' without two hex digits after it as it is, so
// the link as written is looked at: such a '%' is a link's mistake, not a name.
function linkEscapesWell(search) {
  for (const pair of search.replace(/^\?/, '').split('&')) {
    const cut = pair.includes('=') ? pair.indexOf('=') : pair.length;
    const key = pair.slice(0, cut), value = pair.slice(cut + 1);
    if (new URLSearchParams(key + '=').keys().next().value === 'song' && /%(?![0-9A-Fa-f]{2})/.test(value)) return false;
  }
  return true;
}

function playLinked(address) {
  const linked = linkEscapesWell(location.search) ? linkedSong(address) : null;
  if (linked) playFetched(linked.url, linked.name);
  else showFailure(`velkaro: this link's song address is malformed: ${address}`);
}

element('file').addEventListener('change', (event) => {
  playFiles([...event.target.files]);
  event.target.value = '';
});
element('open').addEventListener('click', () => element('file').click());
element('demo').addEventListener('click', () => playFetched('demo.mid', 'demo.mid'));
// Stop is the key that stops a song, as in the terminal ("Done." follows);
// with no song playing it stops the render (which takes no keys).
element('stop').addEventListener('click', () => {
  if (!state.playing) stopRender();
  else endSong('quit', stopKey);
});
// the buttons act as the keys do; focus stays on them, where the visitor put it
element('pause').addEventListener('click', () => setPause(!state.paused));
element('previous').addEventListener('click', () => endSong('previous', stopKey));
element('next').addEventListener('click', () => endSong('next', stopKey));
element('render').addEventListener('click', async () => {
  await bank.answered;
  if (!refuseSettings()) render();
});
for (const id of settingIds) element(id).addEventListener('change', () => settingChanged(id));

const overlay = element('drop-overlay');
document.addEventListener('dragover', (event) => { event.preventDefault(); overlay.hidden = false; });
document.addEventListener('dragleave', (event) => { if (!event.relatedTarget) overlay.hidden = true; });
document.addEventListener('drop', (event) => {
  event.preventDefault();
  overlay.hidden = true;
  gesture();
  if (event.target === canvas) canvas.focus(); // dropped on the screen: the song is started from it
  playFiles([...event.dataTransfer.files]);
});

restoreSettings();
listenForLevel();
generalMidiControls();
restoreBank();
restoreFileChoice();
listenForKeys();
startReader();
showState('idle'); // first: the status row's height is part of the screen's fit
watchScreen();
fitScreen();
document.fonts.ready.then(askFit);
requestAnimationFrame(frame);
// index.html?song=URL plays that song
if (params.get('song')) playLinked(params.get('song'));

// For the browser tests and the bench: the page as a program sees it.
window.velkaro = {
  ready,
  state,
  // a song started here is one started from the screen: the screen has the keys
  play: (name, bytes, mode) => { canvas.focus(); return play(name, Uint8Array.from(bytes), mode); },
  // songs: [{name, bytes}], played in order as files opened together
  playList: (songs, mode) => {
    canvas.focus();
    return playList(songs.map((one) => ({ name: one.name, bytes: Uint8Array.from(one.bytes) })), mode);
  },
  render,
  // the controls as a user sets them: device (speaker, fm, auto), core, gain, transpose
  setOptions: (chosen) => {
    const devices = { speaker: '2', fm: '4', auto: '6' };
    if (chosen.device) element('device').value = devices[chosen.device];
    if (chosen.core) element('core').value = chosen.core;
    if (chosen.gain !== undefined) setLevel(Number(chosen.gain));
    if (chosen.transpose !== undefined) element('transpose').value = String(chosen.transpose);
    if (chosen.loop !== undefined) element('loop').value = String(chosen.loop);
    if (chosen.fade !== undefined) element('fade').value = String(chosen.fade);
    if (chosen.maxSeconds !== undefined) renderLimit.seconds = Number(chosen.maxSeconds);
  },
  fileBytes: async (kind) => {
    const blob = state.files[kind];
    if (!blob) return null;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  },
  // a file's SHA-256 in hex, so a long render is compared without moving it out of the page
  // (from start to end alone where given: slices of a file too big to read whole)
  fileSha256: async (kind, start, end) => {
    const blob = state.files[kind];
    if (!blob) return null;
    const part = start === undefined ? blob : blob.slice(start, end);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await part.arrayBuffer()));
    return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  },
  screenDump,
  screenText,
  stop: () => worker.postMessage({ type: 'stop' }),
  audioLatency: () => {
    const audio = state.audio;
    if (!audio.context) return null;
    return { eventLatencyMs, baseLatency: audio.context.baseLatency, outputLatency: audio.context.outputLatency,
             sampleRate: audio.context.sampleRate, status: audio.status };
  },
};
