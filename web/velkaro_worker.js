// The machine's Worker: one song at a time through the WebAssembly machine
// (velkaro.js). While the machine sleeps in a wait or a key read (Asyncify),
// this loop takes the page's messages: keys, a stop, a frame request.
'use strict';

var Module = {
  velkaroKeys: [],
  velkaroStop: false,
  velkaroBreak: false, // Ctrl-C on the page's screen
  velkaroPaused: false,
  velkaroCutWait: false, // a steering key ended the song: its wait ends now, as the terminal's
  audioPort: null,
};

// A pause is timed here, where its message comes in, so the machine's clock
// and the worklet's sound (paused by the same message) hold for the same time.
const pause = { heldMs: 0, since: 0 };
Module.velkaroHeldMs = () => pause.heldMs + (Module.velkaroPaused ? performance.now() - pause.since : 0);
function setPaused(paused) {
  if (paused === Module.velkaroPaused) return;
  if (paused) pause.since = performance.now();
  else pause.heldMs += performance.now() - pause.since;
  Module.velkaroPaused = paused;
  if (Module.audioPort) Module.audioPort.postMessage({ type: 'pause', paused });
  postMessage({ type: 'paused', paused });
}

// Steering a General MIDI song: the texts, the seek's target, the song after
// a turn and the level's step are the session layer's (the terminal's), in
// the machine; this keeps the song's part of them: where it started (the
// clock stays below a seek point until the machine reaches it), the seek
// asked for since, how its end was asked for, and the level it plays at
// (the steps of keys typed together add up from there).
const turns = { on: 0, next: 1, previous: 2, quit: 3, seek: 4 };
const steer = { startsAtMs: 0, seekTo: null, turn: 'on', at: 0, songs: 1, gainDb: 0, steering: false };
const positionText = (ms) => Module.UTF8ToString(Module._web_position_text(ms));
const levelText = (gainDb) => Module.UTF8ToString(Module._web_level_text(gainDb));
const steerAtMs = (positionMs) => (steer.seekTo !== null ? steer.seekTo : Math.max(positionMs, steer.startsAtMs));

function setGain(gainDb) {
  steer.gainDb = gainDb;
  if (Module.audioPort) Module.audioPort.postMessage({ type: 'gain', gainDb });
}

function seek(message) {
  const from = steerAtMs(Module._web_position_ms());
  // a seek to a point counts from the whole millisecond the target's arithmetic takes, so it lands
  // on that point, not a millisecond before it
  const step = message.toStart ? -from : message.toMs !== undefined ? message.toMs - Math.floor(from) : message.stepMs;
  steer.seekTo = Module._web_seek_target(from, step);
  postMessage({ type: 'seek', ms: steer.seekTo, text: positionText(steer.seekTo) });
}

Module.velkaroSongLength = (ms) => {
  const atMs = steerAtMs(Module._web_position_ms());
  postMessage({ type: 'length', ms, atMs, text: positionText(atMs) });
};
// the song's clock, for the page's position: a few times a second is enough to read
const clockIntervalMs = 200;
let clockSentAt = -Infinity;
function sendClock() {
  const now = performance.now();
  if (now - clockSentAt < clockIntervalMs) return;
  clockSentAt = now;
  const ms = Module._web_clock_ms(), atMs = steerAtMs(Module._web_position_ms());
  postMessage({ type: 'clock', ms, atMs, text: positionText(atMs) });
}

let runtimeReady = false;
let playing = false;
let queued = null; // the song asked for while another plays
let sentChange = -1;

// A sleep that wakes through a message rather than inside a timer, so the
// next timer is not nested in this one and keeps its full precision.
const waker = new MessageChannel();
let wakeUp = null;
waker.port1.onmessage = () => {
  const wake = wakeUp;
  wakeUp = null;
  if (wake) wake();
};
Module.velkaroSleep = (ms, wake) => {
  wakeUp = wake;
  if (ms <= 0) waker.port2.postMessage(0);
  else setTimeout(() => waker.port2.postMessage(0), ms);
};

Module.velkaroTakeKeys = (out, capacity) => {
  const keys = Module.velkaroKeys;
  const count = Math.min(capacity, keys.length);
  for (let i = 0; i < count; ++i) Module.HEAPU8[out + i] = keys[i];
  keys.splice(0, count);
  return count;
};

Module.velkaroEvents = (pointer, count, elapsedMs) => {
  if (!Module.audioPort) return;
  const triples = Module.HEAPU32.slice(pointer >> 2, (pointer >> 2) + 3 * count);
  Module.audioPort.postMessage({ type: 'events', elapsedMs, triples }, [triples.buffer]);
};

Module.velkaroWaitingForKey = (waiting, clockMs, wallMs) => {
  if (waiting) sendScreen(false); // what the key answers is on the screen first
  postMessage({ type: 'waiting-for-key', waiting: !!waiting, clockMs, wallMs });
};
Module.velkaroNotice = (line) => postMessage({ type: 'notice', line });
Module.velkaroProgress = (doneMs, totalMs) => postMessage({ type: 'progress', doneMs, totalMs });
// A render's files are written chunk by chunk as they are made (the
// machine's memory holds none of them whole); a header comes last, to lay
// first. They go into the origin's private file system, a file on disk
// each, which the page offers as it is: Chromium cannot read back a Blob of
// pieces past a few hundred MB, so a long WAV could not be saved from one.
// Where that storage or its synchronous writes are missing, the chunks go
// to the page, which makes a Blob of them.
const fileKinds = ['wav', 'vgm', 'log'];
const renderFolder = 'velkaro-renders';
// the header's room before the first chunk: its size as it mostly is (an RF64 header is bigger, the body moves then)
const headerRoom = { wav: 44, vgm: 128, log: 0 };
let stored = null; // the render's files in storage: {folder, files: kind -> {name, handle, room, at, error}}

// The last render's files go when a render starts and when the page loads,
// so the origin's storage holds one render at most (of one song, or of the
// songs of a list, each song's files under its number).
async function clearRenders() {
  try {
    await (await navigator.storage.getDirectory()).removeEntry(renderFolder, { recursive: true });
  } catch (error) { /* none there, or no such storage */ }
}
const clearedAtLoad = clearRenders();

// The files of a render in storage, ready for writes; null: its chunks go to
// the page (inPage: asked for, as the tests of that way do). index: the
// song's place in the render of a list; the first clears the last render's.
async function openStore(kinds, inPage, index) {
  await clearedAtLoad;
  if (!index) await clearRenders();
  if (inPage || !self.navigator || !navigator.storage || !navigator.storage.getDirectory ||
      !self.FileSystemFileHandle || !FileSystemFileHandle.prototype.createSyncAccessHandle)
    return null;
  const store = { folder: null, files: {} };
  try {
    store.folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(renderFolder, { create: true });
    for (const kind of kinds) {
      const name = (index ? `render-${index + 1}.` : 'render.') + kind;
      const handle = await (await store.folder.getFileHandle(name, { create: true })).createSyncAccessHandle();
      handle.truncate(0);
      store.files[kind] = { name, handle, room: headerRoom[kind], at: headerRoom[kind], chunks: 0, error: null };
    }
    return store;
  } catch (error) {
    closeStore(store);
    return null;
  }
}

function closeStore(store) {
  for (const file of Object.values(store.files)) {
    try {
      file.handle.flush();
      file.handle.close();
    } catch (error) {
      file.error ||= error;
    }
  }
}

function write(file, bytes, at) {
  if (file.handle.write(bytes, { at }) !== bytes.length) throw new Error('the disk took part of a write');
}

// The body moves to make the header's room `room` bytes, back to front
// when it moves on, so no part is overwritten before it is read.
function moveBody(file, room) {
  const length = file.at - file.room, step = 8 << 20, buffer = new Uint8Array(Math.min(step, length));
  const on = room > file.room;
  for (let done = 0; done < length; done += step) {
    const part = buffer.subarray(0, Math.min(step, length - done));
    const from = on ? file.at - done - part.length : file.room + done;
    file.handle.read(part, { at: from });
    write(file, part, from + room - file.room);
  }
  file.handle.truncate(room + length);
  file.room = room;
  file.at = room + length;
}

function storeChunk(file, bytes, header) {
  ++file.chunks;
  if (file.error) return;
  try {
    if (!header) {
      write(file, bytes, file.at);
      file.at += bytes.length;
      return;
    }
    if (bytes.length !== file.room) moveBody(file, bytes.length);
    write(file, bytes, 0);
  } catch (error) {
    file.error = error; // a full disk, say: this file is not offered
  }
}

Module.velkaroFilePart = (kind, pointer, size, header) => {
  if (stored) {
    storeChunk(stored.files[fileKinds[kind]], Module.HEAPU8.subarray(pointer, pointer + size), !!header);
    return;
  }
  const bytes = Module.HEAPU8.slice(pointer, pointer + size);
  postMessage({ type: 'file-part', kind: fileKinds[kind], header: !!header, bytes: bytes.buffer }, [bytes.buffer]);
};
Module.velkaroFilesDone = (made, stoppedEarly) => {
  let kinds = fileKinds.filter((kind, bit) => made & (1 << bit));
  let names = null, chunks = null;
  if (stored) {
    const store = stored;
    stored = null;
    closeStore(store);
    for (const kind of kinds) {
      const error = store.files[kind].error;
      if (error) postMessage({ type: 'notice', line: `velkaro: the ${kind} file could not be stored: ${error}` });
    }
    kinds = kinds.filter((kind) => !store.files[kind].error);
    names = Object.fromEntries(kinds.map((kind) => [kind, store.files[kind].name]));
    chunks = Object.fromEntries(kinds.map((kind) => [kind, store.files[kind].chunks]));
    // files not made (a render cut short, a VGM of the speaker) are not kept
    for (const [kind, file] of Object.entries(store.files))
      if (!kinds.includes(kind)) store.folder.removeEntry(file.name).catch(() => {});
  }
  postMessage({ type: 'files-done', kinds, stoppedEarly: !!stoppedEarly,
                stored: names && { folder: renderFolder, names, chunks } });
};

Module.onRuntimeInitialized = () => {
  runtimeReady = true;
  const glyphs = [];
  for (let byte = 0; byte < 256; ++byte) glyphs.push(Module._web_glyph(byte));
  postMessage({ type: 'ready', glyphs });
  sendScreen(true);
  readWaitingBank();
  if (queued) startNext();
};

function sendScreen(force) {
  const count = Module.HEAPU32[Module._web_change_count() >> 2];
  if (!force && count === sentChange) return false;
  sentChange = count;
  const at = Module._web_screen();
  const cells = Module.HEAPU8.slice(at, at + 8000);
  postMessage({ type: 'screen', cells, change: count }, [cells.buffer]);
  return true;
}

// The bank file the page chose: read by the machine's bank readers when it
// comes, or, while a song plays from the bank held, once that song ends.
const bank = { held: false, waiting: null };

function readBank(chosen) {
  bank.held = false;
  let line = chosen.why ? `velkaro: ${chosen.name}: ${chosen.why}` : '';
  const bytes = chosen.bytes && new Uint8Array(chosen.bytes);
  const pointer = bytes ? Module._malloc(Math.max(bytes.length, 1)) : 0;
  if (bytes && !pointer) line = `velkaro: ${chosen.name}: cannot be read (out of memory)`;
  if (pointer) {
    Module.HEAPU8.set(bytes, pointer);
    bank.held = Module.ccall('web_bank_read', 'number', ['number', 'number', 'string'],
                             [pointer, bytes.length, chosen.name]) === 1;
    Module._free(pointer);
    line = Module.UTF8ToString(Module._web_bank_line());
  }
  postMessage({ type: 'bank-read', name: chosen.name, held: bank.held, line });
}

function takeBank(chosen) {
  if (playing || !runtimeReady) bank.waiting = chosen;
  else readBank(chosen);
}

function readWaitingBank() {
  if (!bank.waiting) return;
  const chosen = bank.waiting;
  bank.waiting = null;
  readBank(chosen);
}

const cores = { none: 0, nuked: 1, mame: 2 };
const modes = { live: 0, virtual: 1, render: 2 };
// the files a render makes, as web_play's mask: all three unless told
const fileMask = (files) => fileKinds.reduce((mask, kind, bit) => (!files || files.includes(kind) ? mask | (1 << bit) : mask), 0);

async function startNext() {
  readWaitingBank(); // chosen before this song: it plays from it
  const song = queued;
  queued = null;
  playing = true;
  Module.velkaroStop = false;
  Module.velkaroBreak = false;
  Module.velkaroKeys.length = 0;
  Module.velkaroPaused = false;
  Module.velkaroCutWait = false;
  pause.heldMs = 0;
  const options = song.options;
  Object.assign(steer, { startsAtMs: options.seekToMs || 0, seekTo: null, turn: 'on', at: options.at || 0,
                         songs: options.songs || 1, gainDb: options.gainDb,
                         steering: !!options.generalMidi && options.mode !== 'render' });
  if (options.mode === 'render')
    stored = await openStore(fileKinds.filter((kind, bit) => fileMask(options.files) & (1 << bit)),
                             options.filesInPage, options.renderIndex || 0);
  if (options.mode === 'live' && Module.audioPort)
    Module.audioPort.postMessage({ type: 'start', core: cores[options.core], gainDb: options.gainDb,
                                   generalMidi: options.generalMidi ? 1 : 0,
                                   channels: Module._web_sound_channels(options.deviceFlags, cores[options.core],
                                                                        options.generalMidi ? 1 : 0,
                                                                        options.chip === 'opl2' ? 0 : 1) });
  const bytes = new Uint8Array(song.bytes);
  const pointer = Module._malloc(Math.max(bytes.length, 1));
  Module.HEAPU8.set(bytes, pointer);
  postMessage({ type: 'started', name: song.name, mode: options.mode, level: levelText(options.gainDb) });
  if (options.paused && steer.steering) setPaused(true); // a seek made while paused
  let code;
  try {
    code = await Module.ccall('web_play', 'number',
      ['number', 'number', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number',
       'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
      [pointer, bytes.length, song.name, options.deviceFlags, cores[options.core], options.gainDb,
       options.transpose, options.skipUnknown ? 1 : 0, options.generalMidi ? 1 : 0, options.loopCount || 0,
       options.fadeS === undefined ? 8 : options.fadeS, options.last === false ? 0 : 1, options.seekToMs || 0,
       modes[options.mode],
       fileMask(options.files), options.chip === 'opl2' ? 0 : 1, options.chips || 1,
       options.bank && bank.held ? 1 : 0, options.maxSeconds || 0],
      { async: true });
  } catch (error) {
    code = -1;
    postMessage({ type: 'notice', line: 'velkaro: internal error: ' + error });
  }
  Module._free(pointer);
  if (Module.velkaroPaused) setPaused(false); // the next song's sound starts unpaused
  if (stored) { // the machine failed before its files were done
    closeStore(stored);
    stored = null;
  }
  playing = false;
  sendScreen(true);
  postMessage({ type: 'ended', code, name: song.name, mode: options.mode,
                next: Module._web_next_song(steer.at, steer.songs, turns[steer.turn]) });
  if (queued) startNext();
  else readWaitingBank();
}

onmessage = (event) => {
  const message = event.data;
  switch (message.type) {
  case 'audio-port':
    Module.audioPort = message.port;
    break;
  case 'play':
    queued = message;
    if (playing) Module.velkaroStop = true; // the song now playing ends first
    else if (runtimeReady) startNext();
    break;
  case 'stop':
    if (playing) Module.velkaroStop = true;
    break;
  case 'bank': // {name, bytes}; no bytes: the default bank again
    takeBank(message);
    break;
  case 'key':
    Module.velkaroKeys.push(...message.codes);
    break;
  case 'pause':
    if (playing) setPaused(!!message.paused);
    break;
  case 'break':
    if (playing) Module.velkaroBreak = true;
    break;
  case 'gain': // the song playing takes it at once; the next starts with it from its options
    setGain(message.gainDb);
    if (runtimeReady) postMessage({ type: 'level', gainDb: steer.gainDb, text: levelText(steer.gainDb) });
    break;
  case 'level-text': // the level's words for the page's slider, the song's gain left alone
    if (runtimeReady) postMessage({ type: 'level', gainDb: message.gainDb, text: levelText(message.gainDb) });
    break;
  case 'level-step':
    if (!playing) break;
    setGain(Module._web_gain_step(steer.gainDb, message.steps));
    postMessage({ type: 'level', gainDb: steer.gainDb, text: levelText(steer.gainDb), stepped: true });
    break;
  case 'seek':
    if (playing) seek(message);
    break;
  case 'turn': // how the page ends the song playing: where its list goes after it
    if (!playing || !(message.turn in turns)) break;
    steer.turn = message.turn;
    // as written, a key stops the song at the program's next look, as in the terminal
    if (steer.steering && message.turn !== 'on') Module.velkaroCutWait = true;
    break;
  case 'frame':
    if (playing) sendClock();
    if (runtimeReady && !sendScreen(false)) postMessage({ type: 'no-change' });
    break;
  }
};

importScripts('velkaro.js');
