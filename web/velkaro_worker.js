// The machine's Worker: one song at a time through the WebAssembly machine
// (velkaro.js). While the machine sleeps in a wait or a key read (Asyncify),
// this loop takes the page's messages: keys, a stop, a frame request.
'use strict';

var Module = {
  velkaroKeys: [],
  velkaroStop: false,
  velkaroBreak: false, // Ctrl-C on the page's screen
  audioPort: null,
};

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
// A render's files go to the page chunk by chunk as they are made (the
// machine's memory holds none of them whole); a header comes last, to lay first.
const fileKinds = ['wav', 'vgm', 'log'];
Module.velkaroFilePart = (kind, pointer, size, header) => {
  const bytes = Module.HEAPU8.slice(pointer, pointer + size);
  postMessage({ type: 'file-part', kind: fileKinds[kind], header: !!header, bytes: bytes.buffer }, [bytes.buffer]);
};
Module.velkaroFilesDone = (made, stoppedEarly) => {
  postMessage({ type: 'files-done', kinds: fileKinds.filter((kind, bit) => made & (1 << bit)),
                stoppedEarly: !!stoppedEarly });
};

Module.onRuntimeInitialized = () => {
  runtimeReady = true;
  const glyphs = [];
  for (let byte = 0; byte < 256; ++byte) glyphs.push(Module._web_glyph(byte));
  postMessage({ type: 'ready', glyphs });
  sendScreen(true);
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

const cores = { none: 0, nuked: 1, mame: 2 };
const modes = { live: 0, virtual: 1, render: 2 };
// the files a render makes, as web_play's mask: all three unless told
const fileMask = (files) => fileKinds.reduce((mask, kind, bit) => (!files || files.includes(kind) ? mask | (1 << bit) : mask), 0);

async function startNext() {
  const song = queued;
  queued = null;
  playing = true;
  Module.velkaroStop = false;
  Module.velkaroBreak = false;
  Module.velkaroKeys.length = 0;
  const options = song.options;
  if (options.mode === 'live' && Module.audioPort)
    Module.audioPort.postMessage({ type: 'start', core: cores[options.core], gainDb: options.gainDb });
  const bytes = new Uint8Array(song.bytes);
  const pointer = Module._malloc(Math.max(bytes.length, 1));
  Module.HEAPU8.set(bytes, pointer);
  postMessage({ type: 'started', name: song.name, mode: options.mode });
  let code;
  try {
    code = await Module.ccall('web_play', 'number',
      ['number', 'number', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
      [pointer, bytes.length, song.name, options.deviceFlags, cores[options.core], options.gainDb,
       options.transpose, options.skipUnknown ? 1 : 0, options.generalMidi ? 1 : 0, modes[options.mode],
       fileMask(options.files)],
      { async: true });
  } catch (error) {
    code = -1;
    postMessage({ type: 'notice', line: 'velkaro: internal error: ' + error });
  }
  Module._free(pointer);
  playing = false;
  sendScreen(true);
  postMessage({ type: 'ended', code, name: song.name, mode: options.mode });
  if (queued) startNext();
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
  case 'key':
    Module.velkaroKeys.push(...message.codes);
    break;
  case 'break':
    if (playing) Module.velkaroBreak = true;
    break;
  case 'gain': // the song playing takes it at once; the next starts with it from its options
    if (Module.audioPort) Module.audioPort.postMessage({ type: 'gain', gainDb: message.gainDb });
    break;
  case 'frame':
    if (runtimeReady && !sendScreen(false)) postMessage({ type: 'no-change' });
    break;
  }
};

importScripts('velkaro.js');
