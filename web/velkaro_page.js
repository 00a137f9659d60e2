// The page: the controls, the screen drawn from the machine's screen memory
// at display refresh, keys to the machine, the sound's AudioWorklet, the
// render's downloads. The machine itself runs in a Worker.
'use strict';

const columns = 80, rows = 50;
// the VGA's cell, 9x16 pixels: the screen keeps its shape at any size
const baseCellWidth = 9, baseCellHeight = 16;
const eventLatencyMs = 12; // the events' lead over the samples being made: a message and a render quantum
// the PC's 16 text colours, in its own order (blue = 1, red = 4)
const palette = ['#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
                 '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff'];
// to the terminal's order, as the ANSI dump writes them
const terminalColourOfDos = [0, 4, 2, 6, 1, 5, 3, 7];

const element = (id) => document.getElementById(id);
const canvas = element('screen');
const context = canvas.getContext('2d', { alpha: false });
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
  files: {},             // kind -> Blob of the last render (a File in the origin's storage where it has one)
  filesAt: {},           // kind -> where the Worker wrote it: 'storage', or 'page' (a Blob of its chunks)
  parts: {},             // kind -> {head, body}: Blobs of the render's chunks so far
  partCount: {},         // kind -> chunks the render has sent
  render: null,          // {noticesAt, stoppedEarly} of the render under way
  lastSong: null,        // {name, bytes}: what the render button renders
  list: null,            // {songs: [{name, bytes}], at, mode}: the songs opened together, played in order
  turn: 'on',            // where the list goes when this song ends: on, next, previous, quit
  steering: false,       // the song playing was started with General MIDI: keys steer
  paused: false,
  clockMs: 0,            // the song's clock, as the Worker last told it
  lengthMs: null,        // the song's length, once it has loaded
  seekTo: null,          // where a seek key moves the song, until it plays again from there
  positionAtMs: 0,       // where the position shows the song, and its text, as the Worker last told them
  positionText: '',
  levelText: '',         // the level as the Worker words it
  audio: { state: 'none', context: null, node: null, promise: null, status: null },
};

const worker = new Worker('velkaro_worker.js');
let readyResolve;
const ready = new Promise((resolve) => { readyResolve = resolve; });

// --- drawing ---

const blockGlyphs = { 0xdb: [0, 0, 1, 1], 0xdc: [0, 0.5, 1, 0.5], 0xdd: [0, 0, 0.5, 1], 0xde: [0.5, 0, 0.5, 1],
                      0xdf: [0, 0, 1, 0.5] };
const shadeGlyphs = { 0xb0: 0.25, 0xb1: 0.5, 0xb2: 0.75 };

// The cell in device pixels (whole ones, so cells meet without seams), fitted to the window.
const cell = { width: baseCellWidth, height: baseCellHeight, ratio: 1 };

function drawScreen() {
  const cellWidth = cell.width, cellHeight = cell.height;
  const halfWidth = Math.round(cellWidth / 2), halfHeight = Math.round(cellHeight / 2);
  context.textBaseline = 'middle';
  context.textAlign = 'center';
  context.font = `${Math.max(1, Math.round(cellHeight * 7 / 8))}px "DejaVu Sans Mono", "Liberation Mono", monospace`;
  let hasBlink = false;
  for (let row = 0; row < rows; ++row) {
    for (let column = 0; column < columns; ++column) {
      const at = 2 * (row * columns + column);
      const byte = state.cells[at], attribute = state.cells[at + 1];
      const x = column * cellWidth, y = row * cellHeight;
      const blink = (attribute & 0x80) !== 0;
      hasBlink ||= blink;
      context.fillStyle = palette[(attribute >> 4) & 7];
      context.fillRect(x, y, cellWidth, cellHeight);
      if (blink && !state.blinkOn) continue;
      const foreground = palette[attribute & 15];
      const block = blockGlyphs[byte];
      // the note panel's half cells and the bars are drawn, not typeset, so they meet exactly
      if (block) {
        // halves on whole pixels, so a lower and an upper half meet exactly
        const left = block[0] ? halfWidth : 0, top = block[1] ? halfHeight : 0;
        const width = block[2] === 1 ? cellWidth : block[0] ? cellWidth - halfWidth : halfWidth;
        const height = block[3] === 1 ? cellHeight : block[1] ? cellHeight - halfHeight : halfHeight;
        context.fillStyle = foreground;
        context.fillRect(x + left, y + top, width, height);
        continue;
      }
      if (shadeGlyphs[byte]) {
        context.globalAlpha = shadeGlyphs[byte];
        context.fillStyle = foreground;
        context.fillRect(x, y, cellWidth, cellHeight);
        context.globalAlpha = 1;
        continue;
      }
      const glyph = state.glyphs ? state.glyphs[byte] : 32;
      if (glyph === 32) continue;
      context.fillStyle = foreground;
      context.fillText(String.fromCodePoint(glyph), x + cellWidth / 2, y + cellHeight / 2 + cellHeight / 16, cellWidth);
    }
  }
  state.hasBlink = hasBlink;
}

// --- the screen's size: what the controls and the status row leave of the window ---

const leastRowCss = 5; // CSS pixels a row at the least: smaller, no one reads it

function fitScreen() {
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.parentElement;
  const status = element('status'), position = element('position');
  const width = box.clientWidth;
  const top = box.getBoundingClientRect().top + window.scrollY;
  // below the screen: the status row, its margin, the body's padding and the screen's focus ring
  const below = parseFloat(getComputedStyle(status).marginTop) + parseFloat(getComputedStyle(document.body).paddingBottom) + 3;
  let cellWidth = cell.width, cellHeight = cell.height, statusHeight = -1;
  // the status row is as wide as the screen, and may wrap the taller the narrower it is
  const rowHeight = () => status.offsetHeight + position.offsetHeight;
  for (let pass = 0; pass < 4 && rowHeight() !== statusHeight; ++pass) {
    statusHeight = rowHeight();
    const height = Math.max(window.innerHeight - top - statusHeight - below, rows * leastRowCss);
    const scale = Math.min(width / (columns * baseCellWidth), height / (rows * baseCellHeight)) * ratio;
    cellWidth = Math.max(1, Math.floor(baseCellWidth * scale));
    cellHeight = Math.max(1, Math.floor(baseCellHeight * scale));
    status.style.width = position.style.width = `${(columns * cellWidth) / ratio}px`;
  }
  if (cellWidth === cell.width && cellHeight === cell.height && ratio === cell.ratio && canvas.style.width) return;
  Object.assign(cell, { width: cellWidth, height: cellHeight, ratio });
  canvas.width = columns * cellWidth;
  canvas.height = rows * cellHeight;
  canvas.style.width = `${canvas.width / ratio}px`;
  canvas.style.height = `${canvas.height / ratio}px`;
  drawScreen();
}

let fitAsked = false;
function askFit() {
  if (fitAsked) return;
  fitAsked = true;
  requestAnimationFrame(() => { fitAsked = false; fitScreen(); });
}
window.addEventListener('resize', askFit);
new ResizeObserver(askFit).observe(document.body);
new ResizeObserver(askFit).observe(element('status'));
new ResizeObserver(askFit).observe(element('position'));
// a window moved to a screen of another pixel ratio
function watchRatio() {
  matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener('change', () => {
    askFit();
    watchRatio();
  }, { once: true });
}
watchRatio();

function frame() {
  if (!state.frameAsked) {
    state.frameAsked = true;
    worker.postMessage({ type: 'frame' });
  }
  if (state.change !== state.drawnChange) {
    state.drawnChange = state.change;
    drawScreen();
  }
  requestAnimationFrame(frame);
}

// Blinking cells change with time, not with the screen.
setInterval(() => {
  state.blinkOn = !state.blinkOn;
  if (state.hasBlink) drawScreen();
}, 267);

// --- the screen as the terminal prints it (text, or ANSI colours) ---

function cellBlank(at, mode) {
  const byte = state.cells[at];
  if (byte !== 0 && byte !== 0x20) return false;
  return mode === 'text' || ((state.cells[at + 1] >> 4) & 7) === 0;
}

function ansiSgr(attribute) {
  const terminal = (dos) => terminalColourOfDos[dos & 7] + (dos & 8);
  const foreground = terminal(attribute & 15), background = terminal((attribute >> 4) & 7);
  let sgr = '\x1b[0;' + (foreground < 8 ? 30 + foreground : 90 + foreground - 8) + ';' + (40 + background);
  if (attribute & 0x80) sgr += ';5';
  return sgr + 'm';
}

function screenDump(mode) {
  const lengths = [];
  for (let row = 0; row < rows; ++row) {
    let length = columns;
    while (length > 0 && cellBlank(2 * (row * columns + length - 1), mode)) --length;
    lengths.push(length);
  }
  let lastRow = rows;
  while (lastRow > 0 && lengths[lastRow - 1] === 0) --lastRow;
  let out = '';
  for (let row = 0; row < lastRow; ++row) {
    let shown = -1;
    for (let column = 0; column < lengths[row]; ++column) {
      const at = 2 * (row * columns + column);
      if (mode === 'ansi' && state.cells[at + 1] !== shown) {
        shown = state.cells[at + 1];
        out += ansiSgr(shown);
      }
      out += String.fromCodePoint(state.glyphs[state.cells[at]]);
    }
    if (mode === 'ansi' && lengths[row] > 0) out += '\x1b[0m';
    out += '\n';
  }
  return out;
}

// --- status, notices ---

// The one notice that names a command-line flag names the page's checkbox
// instead; state.notices keeps the program's own lines.
const pageWords = (line) => line.replace('; add --gm to play it as General MIDI, or --skip-unknown to pass such events',
                                         '; tick "General MIDI" to play it, or "skip unknown events" to pass such events');

function setStatus(text, isError) {
  const status = element('status');
  status.textContent = pageWords(text);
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
  if (state.running === 'render') {
    setStatus(line, true);
    return;
  }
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

// --- sound ---

function soundNote(text) {
  const note = element('sound-note');
  note.textContent = text;
  note.hidden = !text;
}

async function startAudio() {
  const audio = state.audio;
  if (audio.state !== 'none') return audio.promise;
  if (!window.isSecureContext || !window.AudioWorkletNode) {
    audio.state = 'unavailable';
    soundNote('No sound: browsers give a page its audio worklet only in a secure context (HTTPS, or ' +
              'http://127.0.0.1 and localhost); this page came over plain HTTP. The monitor plays all the same.');
    return null;
  }
  audio.state = 'starting';
  audio.promise = (async () => {
    try {
      const audioContext = new AudioContext({ latencyHint: 'interactive' });
      await audioContext.audioWorklet.addModule('velkaro_worklet.js');
      const node = new AudioWorkletNode(audioContext, 'velkaro-synth',
                                        { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      node.connect(audioContext.destination);
      node.port.onmessage = (event) => { if (event.data.type === 'status') audio.status = event.data; };
      const bytes = await (await fetch('velkaro_synth.wasm')).arrayBuffer();
      const module = await WebAssembly.compile(bytes);
      node.port.postMessage({ type: 'latency', ms: eventLatencyMs });
      try {
        node.port.postMessage({ type: 'module', module });
      } catch (error) { // a browser that cannot pass a module to the worklet
        node.port.postMessage({ type: 'module', module: bytes });
      }
      const channel = new MessageChannel();
      node.port.postMessage({ type: 'events-port', port: channel.port2 }, [channel.port2]);
      worker.postMessage({ type: 'audio-port', port: channel.port1 }, [channel.port1]);
      audio.context = audioContext;
      audio.node = node;
      audio.state = 'ready';
      await Promise.race([audioContext.resume(), new Promise((resolve) => setTimeout(resolve, 500))]);
      if (audioContext.state !== 'running')
        soundNote('Sound waits for a click or a key on the page, as browsers require.');
      audioContext.onstatechange = () => { if (audioContext.state === 'running') soundNote(''); };
    } catch (error) {
      audio.state = 'unavailable';
      soundNote('No sound: ' + error);
    }
  })();
  return audio.promise;
}

// Any gesture lets the sound start.
function gesture() {
  startAudio();
  const audioContext = state.audio.context;
  if (audioContext && audioContext.state !== 'running') audioContext.resume();
}

// --- songs ---

// --- settings: checked as the terminal checks its options, kept for the next visit ---

const settingIds = ['device', 'core', 'gain', 'transpose', 'skip-unknown', 'gm', 'loop', 'fade'];
const fixedWhilePlaying = ['device', 'core', 'transpose', 'skip-unknown', 'gm', 'loop', 'fade'];
const settingsKey = 'velkaro-settings';
const numberRules = {
  gain: { flag: '--gain', low: -30, high: 20, whole: false, range: '-30 to +20' },
  transpose: { flag: '--transpose', low: -60, high: 60, whole: true, range: '-60 to +60' },
  // left empty, the option is not given: the loop plays until a key
  loop: { flag: '--loop', low: 1, high: 1000, whole: true, range: '1 to 1000', optional: true },
  fade: { flag: '--fade', low: 0, high: 60, whole: false, range: '0 to 60' },
};

// The terminal's refusal of the field's text, or null: a number as strtod
// (strtol for a whole one) reads it all, in range.
function refusal(id) {
  const rule = numberRules[id];
  const text = element(id).value;
  if (rule.optional && text.trim() === '') return null;
  const number = rule.whole ? /^\s*[+-]?\d+$/.test(text) && Math.abs(Number(text)) <= Number.MAX_SAFE_INTEGER
                            : /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(text) && Number.isFinite(Number(text));
  if (!number) return `velkaro: ${rule.flag}: "${text}" is not a ${rule.whole ? 'whole number' : 'number'} (${rule.range})`;
  const value = Number(text);
  if (value < rule.low || value > rule.high) return `velkaro: ${rule.flag}: ${text} is out of range (${rule.range})`;
  return null;
}

// The first setting refused, shown; false when all are good.
function refuseSettings() {
  let refused = false;
  for (const id of Object.keys(numberRules)) {
    const line = refusal(id);
    element(id).setAttribute('aria-invalid', line ? 'true' : 'false');
    if (line && !refused) {
      showRefusal(line);
      refused = true;
    }
  }
  if (!refused && song.state === 'refused') showState(song.refusedFrom);
  return refused;
}

function settingValue(id) {
  const control = element(id);
  return control.type === 'checkbox' ? control.checked : control.value;
}

function saveSettings() {
  try {
    const kept = JSON.parse(localStorage.getItem(settingsKey) || '{}');
    for (const id of settingIds) if (!numberRules[id] || !refusal(id)) kept[id] = settingValue(id);
    localStorage.setItem(settingsKey, JSON.stringify(kept));
  } catch (error) { /* storage off: the settings last as long as the page */ }
}

function restoreSettings() {
  let kept;
  try { kept = JSON.parse(localStorage.getItem(settingsKey)); } catch (error) { return; }
  if (!kept || typeof kept !== 'object') return;
  for (const id of settingIds) {
    if (!(id in kept)) continue;
    const control = element(id);
    if (control.type === 'checkbox') control.checked = kept[id] === true;
    else if (control.tagName !== 'SELECT' || [...control.options].some((option) => option.value === kept[id]))
      control.value = String(kept[id]);
  }
}

function settingChanged(id) {
  saveSettings(); // what is good is kept, beside a field refused
  if (refuseSettings()) return;
  // the synth takes a new gain at once; a render keeps the one it started with
  if (id === 'gain' && state.playing && state.running !== 'render')
    worker.postMessage({ type: 'gain', gainDb: Number(element('gain').value) });
}

function fixSettings(fixed) {
  for (const id of fixedWhilePlaying) element(id).disabled = fixed;
}

// --- songs ---

function options(mode) {
  return {
    mode,
    deviceFlags: Number(element('device').value),
    core: element('core').value,
    gainDb: Number(element('gain').value) || 0,
    transpose: Math.trunc(Number(element('transpose').value) || 0),
    skipUnknown: element('skip-unknown').checked,
    generalMidi: element('gm').checked,
    loopCount: element('loop').value.trim() === '' ? 0 : Number(element('loop').value),
    fadeS: Number(element('fade').value),
  };
}

// One song, or several opened together: they play in order, as the
// terminal plays the files of its command line.
async function play(name, bytes, mode) {
  return playList([{ name, bytes }], mode);
}

async function playList(songs, mode) {
  if (refuseSettings() || songs.length === 0) return;
  mode = mode || (params.get('clock') === 'virtual' ? 'virtual' : 'live');
  state.list = { songs: songs.map((one) => ({ name: one.name, bytes: one.bytes.slice(0) })), at: 0, mode };
  if (mode === 'live') await startAudio();
  playListed();
}

// The list's song at `at` (from seekToMs on, as after the terminal's seek keys): the last one's end waits for a key, the earlier ones go straight on.
function playListed(seekToMs = 0) {
  const list = state.list, { name, bytes } = list.songs[list.at];
  if (song.state !== 'loading' || song.name !== name) showLoading(name);
  state.lastSong = { name, bytes: bytes.slice(0) };
  element('render').disabled = fileBoxes().length === 0;
  state.turn = 'on';
  const chosen = options(list.mode);
  chosen.last = list.at === list.songs.length - 1;
  chosen.at = list.at;
  chosen.songs = list.songs.length;
  chosen.seekToMs = seekToMs;
  state.startsAt = seekToMs;
  state.seekTo = null;
  state.steerNext = chosen.generalMidi;
  const copy = bytes.slice(0);
  worker.postMessage({ type: 'play', name, bytes: copy.buffer, options: chosen }, [copy.buffer]);
  canvas.focus();
}

// After a song of the list: `next`, as the Worker chose it from the turn
// (none after q); a break or a stop by another song ends the list.
function listMoves(code, next) {
  const list = state.list;
  if (!list || code === 255 || code === 143) return;
  if (state.turn === 'seek') { // the same song again, from the seek point
    playListed(state.seekTo);
    return;
  }
  if (!(next >= 0 && next < list.songs.length)) return;
  list.at = next;
  playListed();
}

// --- steering a General MIDI song: pause, the level, the list's songs ---

function steeringControls() {
  const on = state.playing && state.steering && state.running !== 'render';
  for (const id of ['pause', 'previous', 'next']) element(id).disabled = !on;
  element('pause').textContent = state.paused ? 'Resume' : 'Pause';
}

function setPause(paused) {
  if (!state.steering || !state.playing) return;
  worker.postMessage({ type: 'pause', paused });
}

// The Worker steps the level the song plays at, as the terminal steps it,
// and answers with it.
function stepGain(steps) {
  worker.postMessage({ type: 'level-step', steps });
}

function levelTold(message) {
  state.levelText = message.text;
  if (message.stepped) { // the field follows, and is kept as if typed
    element('gain').value = String(message.gainDb);
    saveSettings();
    refuseSettings();
  }
  showPosition();
}

// Where the list goes, then the key that ends the song (its end then says "Done.").
function endSong(turn, codes) {
  state.turn = turn;
  worker.postMessage({ type: 'turn', turn });
  setPause(false);
  sendKey(codes);
}

// A seek ends the song as n/p do, and it plays again from where the Worker
// puts it (keys typed together add up). Once the song's length is known.
// step: {stepMs}, {toStart: true} or {toMs}.
function seek(step) {
  if (state.lengthMs === null) return;
  worker.postMessage({ type: 'seek', ...step });
}

function seekTaken(message) {
  state.seekTo = state.positionAtMs = message.ms;
  state.positionText = message.text;
  showPosition();
  if (state.turn !== 'seek') endSong('seek', stopKey);
}

function positionTold(message) {
  state.positionAtMs = message.atMs;
  state.positionText = message.text;
  showPosition();
}

// The steering's part of the status row and the title: paused or not, the
// position, the level; shown while a General MIDI song plays.
function showPosition() {
  const shown = state.steering && state.running !== 'render' && state.lengthMs !== null;
  const box = element('position');
  if (box.hidden !== !shown) box.hidden = !shown;
  if (!shown) {
    if (document.title !== 'Velkaro') document.title = 'Velkaro';
    return;
  }
  const position = state.positionText;
  const text = `${state.paused ? 'paused  ' : ''}${position}  ${state.levelText}`;
  if (element('position-text').textContent !== text) element('position-text').textContent = text;
  const bar = element('position-bar');
  bar.value = state.lengthMs > 0 ? Math.min(state.positionAtMs / state.lengthMs, 1) : 0;
  const title = state.playing && !state.waitingForKey
    ? `Velkaro: ${state.paused ? 'paused' : 'playing'} ${position} ${song.name}` : 'Velkaro';
  if (document.title !== title) document.title = title;
}

const fileKinds = ['wav', 'vgm', 'log'];
const fileBoxes = () => fileKinds.filter((kind) => element('make-' + kind).checked);
const fileChoiceKey = 'velkaro-render-files';

// The render button renders what is ticked; the choice outlasts the page.
function fileChoiceChanged() {
  element('render').disabled = !state.lastSong || fileBoxes().length === 0;
  try { localStorage.setItem(fileChoiceKey, JSON.stringify(fileBoxes())); } catch (error) { /* storage off */ }
}
try {
  const kept = JSON.parse(localStorage.getItem(fileChoiceKey));
  if (Array.isArray(kept)) for (const kind of fileKinds) element('make-' + kind).checked = kept.includes(kind);
} catch (error) { /* none kept, or storage off */ }
for (const kind of fileKinds) element('make-' + kind).addEventListener('change', fileChoiceChanged);

function render() {
  if (!state.lastSong || fileBoxes().length === 0) return;
  for (const link of element('downloads').querySelectorAll('a')) URL.revokeObjectURL(link.href);
  element('downloads').textContent = '';
  state.files = {};
  state.filesAt = {};
  state.parts = {};
  state.partCount = {};
  const progress = element('progress');
  progress.hidden = false;
  progress.value = 0;
  const copy = state.lastSong.bytes.slice(0);
  worker.postMessage({ type: 'play', name: state.lastSong.name, bytes: copy.buffer,
                       options: { ...options('render'), files: fileBoxes(),
                                  filesInPage: params.get('files') === 'page' } }, [copy.buffer]);
}

const fileNames = { wav: ['WAV', '.wav', 'audio/wav'], vgm: ['VGM', '.vgm', 'application/octet-stream'],
                    log: ['port log', '.log', 'text/plain'] };

// Each chunk becomes a Blob at once, so the browser may keep it out of the
// page's memory; the file is a Blob of those, never a copy of them all.
function keepPart(message) {
  const parts = state.parts[message.kind] ||= { head: [], body: [] };
  state.partCount[message.kind] = (state.partCount[message.kind] || 0) + 1;
  (message.header ? parts.head : parts.body).push(new Blob([message.bytes]));
}

// blob: the file as the Worker stored it; else a Blob of the chunks it sent
function offerFile(kind, blob) {
  const [label, extension, type] = fileNames[kind];
  state.filesAt[kind] = blob ? 'storage' : 'page';
  if (!blob) {
    const parts = state.parts[kind] || { head: [], body: [] };
    blob = new Blob([...parts.head, ...parts.body], { type });
  }
  delete state.parts[kind];
  state.files[kind] = blob;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = state.lastSong.name.replace(/\.[^.]*$/, '') + extension;
  link.textContent = `${label} (${Math.ceil(blob.size / 1024)} KiB)`;
  link.dataset.kind = kind;
  link.dataset.at = state.filesAt[kind];
  element('downloads').append(link);
}

// The files the Worker wrote into the origin's storage, offered as they
// lie on disk (the File reads from there, never held in memory).
async function offerStored(kinds, stored) {
  try {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(stored.folder);
    for (const kind of kinds) {
      state.partCount[kind] = stored.chunks[kind];
      offerFile(kind, await (await folder.getFileHandle(stored.names[kind])).getFile());
    }
  } catch (error) {
    addNotice(`velkaro: a file of the render could not be opened: ${error}`);
  }
}

function clockText(ms) {
  return `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}`;
}

// Stored files open asynchronously: the messages after them (the render's
// end) wait, so they are taken in the order the Worker sent them.
let opening = null;
worker.onmessage = (event) => {
  const message = event.data;
  const taken = opening ? opening.then(() => take(message)) : take(message);
  if (taken instanceof Promise) {
    const last = opening = taken.then(() => { if (opening === last) opening = null; });
  }
};

function take(message) {
  switch (message.type) {
  case 'ready':
    state.glyphs = message.glyphs;
    message.glyphs.forEach((glyph, byte) => { if (byte >= 0x80) state.byteOfGlyph.set(glyph, byte); });
    readyResolve();
    break;
  case 'screen':
    state.cells = message.cells;
    state.change = message.change;
    state.frameAsked = false;
    break;
  case 'no-change':
    state.frameAsked = false;
    break;
  case 'started':
    state.playing = true;
    state.startedAt = performance.now();
    state.running = message.mode;
    state.steering = message.mode !== 'render' && !!state.steerNext;
    state.paused = false;
    state.clockMs = state.positionAtMs = state.startsAt || 0;
    state.lengthMs = null;
    state.positionText = '';
    state.levelText = message.level;
    steeringControls();
    showPosition();
    element('stop').disabled = false;
    fixSettings(true);
    if (message.mode === 'render') setStatus(`Rendering ${message.name}…`);
    else {
      song.lines = [];
      showState('playing', message.name);
    }
    if (message.mode === 'render') state.render = { noticesAt: state.notices.length, stoppedEarly: false };
    break;
  case 'length':
    state.lengthMs = message.ms;
    positionTold(message);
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
    if (message.waiting && state.running !== 'render') showState('waiting');
    break;
  case 'notice':
    addNotice(message.line);
    break;
  case 'progress': {
    const doneMs = message.totalMs > 0 ? Math.min(message.doneMs, message.totalMs) : message.doneMs;
    const fraction = message.totalMs > 0 ? doneMs / message.totalMs : 0;
    element('progress').value = fraction;
    element('progress-text').textContent = `${Math.floor(fraction * 100)}% ${clockText(doneMs)} / ` +
                                           clockText(message.totalMs);
    break;
  }
  case 'file-part':
    keepPart(message);
    break;
  case 'files-done':
    if (state.render) state.render.stoppedEarly = message.stoppedEarly;
    if (message.stored) return offerStored(message.kinds, message.stored);
    for (const kind of message.kinds) offerFile(kind);
    state.parts = {}; // a render that made no file drops its parts
    break;
  case 'ended':
    state.playing = false;
    state.ended.push({ name: message.name, code: message.code, mode: message.mode,
                       wallMs: performance.now() - state.startedAt });
    element('stop').disabled = true;
    fixSettings(false);
    state.running = null;
    state.paused = false;
    steeringControls();
    showPosition();
    // focus left on the Stop button, now disabled, goes back to the screen
    if (document.activeElement === element('stop') || document.activeElement === document.body) canvas.focus();
    if (message.mode !== 'render') {
      state.ended[state.ended.length - 1].screen = screenDump('text');
      songEnded(message.code);
      listMoves(message.code, message.next);
      break;
    }
    if (message.mode === 'render') element('progress').hidden = message.code === 0 ? false : true;
    // a render that stopped at an unknown event keeps its files up to there, and says why it stopped
    const stop = message.mode === 'render' && state.render && state.render.stoppedEarly ?
      state.notices.slice(state.render.noticesAt).filter((line) => line.includes(': stopped at ')).pop() : null;
    if (message.mode === 'render') state.render = null;
    if (message.code === 0 && stop) setStatus(stop, true);
    else if (message.code === 0)
      setStatus(message.mode === 'render' ? `Rendered ${message.name}` : `Done: ${message.name}`);
    else if (!element('status').classList.contains('error'))
      setStatus(`${message.name}: ended (${message.code})`);
    break;
  }
}

// --- keys: as the terminal sends them to the program ---

const extendedKeys = { ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79,
                       PageUp: 73, PageDown: 81, Insert: 82, Delete: 83 };
const plainKeys = { Enter: 13, Escape: 27, Backspace: 8 };

function keyCodes(event) {
  if (event.key in extendedKeys) return [0, extendedKeys[event.key]];
  const f = /^F([1-9]|10)$/.exec(event.key);
  if (f) return [0, 58 + Number(f[1])];
  if (event.key in plainKeys) return [plainKeys[event.key]];
  if ([...event.key].length !== 1) return null;
  const point = event.key.codePointAt(0);
  if (event.ctrlKey && point < 0x80) return [point & 0x1f];
  if (point < 0x80) return [point];
  const byte = state.byteOfGlyph.get(point);
  return byte === undefined ? null : [byte];
}

const sendKey = (codes) => worker.postMessage({ type: 'key', codes });

const seekSteps = { back: -10000, forward: 10000, back_long: -60000, forward_long: 60000, to_start: 0 };

// The terminal's steering keys with General MIDI.
function steerKey(event) {
  if (event.ctrlKey) return null;
  switch (event.key) {
  case ' ': return 'pause';
  case 'q': case 'Q': case 'Escape': return 'quit';
  case 'n': case 'N': case 'PageDown': return 'next';
  case 'p': case 'P': case 'PageUp': return 'previous';
  case '+': case '=': return 'louder'; // = is + without Shift
  case '-': return 'quieter';
  case 'ArrowLeft': return 'back';
  case 'ArrowRight': return 'forward';
  case 'ArrowDown': return 'back_long';
  case 'ArrowUp': return 'forward_long';
  case 'Home': return 'to_start';
  default: return null;
  }
}

// With General MIDI a steering key acts, and reaches the machine only when
// it ends the song; another key is dropped while the song plays. At the
// song's end every key but the level's goes on.
function steer(event, codes) {
  const key = steerKey(event);
  if (key === 'louder' || key === 'quieter') stepGain(key === 'louder' ? 1 : -1);
  else if (key === 'pause' && !state.waitingForKey) setPause(!state.paused);
  else if (key === 'quit' || key === 'next' || key === 'previous') endSong(key, codes);
  else if (key in seekSteps) seek(key === 'to_start' ? { toStart: true } : { stepMs: seekSteps[key] });
  else if (state.waitingForKey) sendKey(codes);
}
const stopKey = [27], tapKey = [13]; // Escape, Enter: any key would do

// The song's keys come from the screen alone: a focused control keeps its
// own keys, and Tab leaves the screen as it leaves any control.
canvas.addEventListener('keydown', (event) => {
  if (event.key === 'Tab' || event.altKey || event.metaKey) return;
  if (event.ctrlKey && (event.key === 'c' || event.key === 'C' || event.key === 'Cancel')) {
    event.preventDefault();
    worker.postMessage({ type: 'break' }); // the terminal's Ctrl-C: "^C", exit 255
    return;
  }
  const codes = keyCodes(event);
  if (!codes) return;
  event.preventDefault();
  if (state.playing && state.steering) steer(event, codes);
  else sendKey(codes);
});
// A tap or a click on the screen is a key; mid-song, one that only brings
// the keys back to the screen is not.
canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0 || !state.playing || state.running === 'render') return;
  if (state.steering && !state.waitingForKey) return; // steering: only the keys that end a song end it
  if (state.waitingForKey || document.activeElement === canvas) sendKey(tapKey);
});
const focusMoved = () => { if (song.state === 'playing') showState('playing'); };
canvas.addEventListener('focus', focusMoved);
canvas.addEventListener('blur', focusMoved);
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
    const name = decodeURIComponent(url.pathname.split('/').pop());
    return { url: url.href, name: name || url.href };
  } catch (error) { // a host the URL cannot have, say
    return null;
  }
}

function playLinked(address) {
  const linked = linkedSong(address);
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
// a render takes no keys, and stops as the page's own stop does.
element('stop').addEventListener('click', () => {
  if (state.running === 'render') worker.postMessage({ type: 'stop' });
  else endSong('quit', stopKey);
});
// the buttons act as the keys do, and give the keys back to the screen
element('pause').addEventListener('click', () => { setPause(!state.paused); canvas.focus(); });
element('previous').addEventListener('click', () => { endSong('previous', stopKey); canvas.focus(); });
element('next').addEventListener('click', () => { endSong('next', stopKey); canvas.focus(); });
// a click on the position bar seeks there (the keys: the arrows and Home on the screen)
element('position-bar').addEventListener('click', (event) => {
  if (!state.playing || !state.steering || state.lengthMs === null) return;
  const box = element('position-bar').getBoundingClientRect();
  const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
  seek({ toMs: Math.round(fraction * state.lengthMs) });
  canvas.focus();
});
element('render').addEventListener('click', () => { if (!refuseSettings()) render(); });
for (const id of settingIds) element(id).addEventListener('change', () => settingChanged(id));

const overlay = element('drop-overlay');
document.addEventListener('dragover', (event) => { event.preventDefault(); overlay.hidden = false; });
document.addEventListener('dragleave', (event) => { if (!event.relatedTarget) overlay.hidden = true; });
document.addEventListener('drop', (event) => {
  event.preventDefault();
  overlay.hidden = true;
  gesture();
  playFiles([...event.dataTransfer.files]);
});

restoreSettings();
fitScreen();
document.fonts.ready.then(askFit);
requestAnimationFrame(frame);
showState('idle');
// index.html?song=URL plays that song
if (params.get('song')) playLinked(params.get('song'));

// For the browser tests and the bench: the page as a program sees it.
window.velkaro = {
  ready,
  state,
  play: (name, bytes, mode) => play(name, Uint8Array.from(bytes), mode),
  // songs: [{name, bytes}], played in order as files opened together
  playList: (songs, mode) => playList(songs.map((one) => ({ name: one.name, bytes: Uint8Array.from(one.bytes) })), mode),
  render,
  // the controls as a user sets them: device (speaker, fm, auto), core, gain, transpose
  setOptions: (chosen) => {
    const devices = { speaker: '2', fm: '4', auto: '6' };
    if (chosen.device) element('device').value = devices[chosen.device];
    if (chosen.core) element('core').value = chosen.core;
    if (chosen.gain !== undefined) element('gain').value = String(chosen.gain);
    if (chosen.transpose !== undefined) element('transpose').value = String(chosen.transpose);
    if (chosen.loop !== undefined) element('loop').value = String(chosen.loop);
    if (chosen.fade !== undefined) element('fade').value = String(chosen.fade);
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
  stop: () => worker.postMessage({ type: 'stop' }),
  audioLatency: () => {
    const audio = state.audio;
    if (!audio.context) return null;
    return { eventLatencyMs, baseLatency: audio.context.baseLatency, outputLatency: audio.context.outputLatency,
             sampleRate: audio.context.sampleRate, status: audio.status };
  },
};
