// The page's keys, as the terminal sends them to the program, and the
// steering of a General MIDI song: pause, the level, seeks, the list's
// songs. What steering decides the Worker answers (the session layer's).
'use strict';

// --- steering a General MIDI song: pause, the level, the list's songs ---

function steeringControls() {
  const on = state.playing && state.steering;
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
  showLevel(message.text);
  if (message.stepped) { // the field follows, and is kept as if typed
    setLevel(message.gainDb);
    saveSettings();
    refuseSettings();
  }
  showPosition();
}

// Where the list goes, then the key that ends the song (its end then says
// "Done."). A seek made while paused plays on from the seek point paused.
function endSong(turn, codes) {
  state.turn = turn;
  worker.postMessage({ type: 'turn', turn });
  if (turn === 'seek') state.seekPaused = state.paused;
  else setPause(false);
  sendKey(codes);
}

// A seek ends the song as n/p do, and it plays again from where the Worker
// puts it (keys typed together add up). Once the song's length is known: one
// asked while a seek's restart loads is held until then (the slider shows over it).
// step: {stepMs}, {toStart: true} or {toMs}.
function seek(step) {
  if (!state.lengthTold) {
    if (state.lengthMs !== null) state.seekHeld = step;
    return;
  }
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
  const shown = state.steering && state.lengthMs !== null;
  const box = element('position');
  if (box.hidden !== !shown) box.hidden = !shown;
  element('position-bar').tabIndex = shown ? 0 : -1; // hidden, the slider is out of the Tab order too
  if (!shown) {
    if (document.title !== 'Velkaro') document.title = 'Velkaro';
    return;
  }
  const position = state.positionText;
  const text = `${state.paused ? 'paused  ' : ''}${position}  ${state.levelText}${level.muted ? ' (muted)' : ''}`;
  if (element('position-text').textContent !== text) element('position-text').textContent = text;
  showSlider();
  const title = state.playing && !state.waitingForKey
    ? `Velkaro: ${state.paused ? 'paused' : 'playing'} ${position} ${song.name}` : 'Velkaro';
  if (document.title !== title) document.title = title;
}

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
function listenForKeys() {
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
    if (event.button !== 0 || !state.playing) return;
    if (state.steering && !state.waitingForKey) return; // steering: only the keys that end a song end it
    if (state.waitingForKey || document.activeElement === canvas) sendKey(tapKey);
  });
  const focusMoved = () => { if (song.state === 'playing') showState('playing'); };
  canvas.addEventListener('focus', focusMoved);
  canvas.addEventListener('blur', focusMoved);
}
