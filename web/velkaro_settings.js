// The page's settings: the command line's options, checked as the terminal
// checks them, kept for the next visit, and the options a song plays with.
'use strict';

const settingIds = ['device', 'core', 'gain', 'transpose', 'skip-unknown', 'gm', 'loop', 'fade', 'chip', 'chips'];
const fixedWhilePlaying = ['device', 'core', 'transpose', 'skip-unknown', 'gm', 'loop', 'fade'];
// General MIDI's own settings (the terminal refuses them without --gm): off
// unless its box is ticked, and fixed while a song plays
const generalMidiOnly = ['chip', 'chips', 'bank-open', 'bank-clear'];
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

// The terminal's refusal of the settings together, or null. The chip is
// given only when chosen: by default General MIDI's chip is an OPL3 where
// the core can be one (the MAME-derived core plays its OPL2, with a notice).
function combinationRefusal() {
  if (!element('gm').checked) return null;
  const chip = element('chip').value, two = element('chips').checked, mame = element('core').value === 'mame';
  if (chip === 'opl3' && mame)
    return 'velkaro: --chip opl3 needs a core that can be an OPL3: --opl-core nuked (mame is an OPL2 only)';
  if (two && chip === 'opl2') return 'velkaro: --chips 2 plays on two OPL3s: it cannot go with --chip opl2';
  if (two && mame) return 'velkaro: --chips 2 needs a core that can be an OPL3: --opl-core nuked (mame is an OPL2 only)';
  return null;
}

// The first setting refused, shown; false when all are good. The order is
// the terminal's: each option's value, the options together, the bank file.
function refuseSettings() {
  let refused = false;
  const refuse = (id, line) => {
    element(id).setAttribute('aria-invalid', line ? 'true' : 'false');
    if (line && !refused) {
      showRefusal(line);
      refused = true;
    }
  };
  for (const id of Object.keys(numberRules)) refuse(id, refusal(id));
  refuse('chip', combinationRefusal());
  refuse('bank-open', bankRefusal());
  if (!refused && song.state === 'refused') showState(song.refusedFrom);
  return refused;
}

function settingValue(id) {
  if (id === 'gain') return String(level.gainDb);
  const control = element(id);
  return control.type === 'checkbox' ? control.checked : control.value;
}

function saveSettings() {
  try {
    const kept = JSON.parse(localStorage.getItem(settingsKey) || '{}');
    for (const id of settingIds) if (!numberRules[id] || !refusal(id)) kept[id] = settingValue(id);
    kept.muted = level.muted;
    localStorage.setItem(settingsKey, JSON.stringify(kept));
  } catch (error) { /* storage off: the settings last as long as the page */ }
}

function restoreSettings() {
  let kept;
  try { kept = JSON.parse(localStorage.getItem(settingsKey)); } catch (error) { return; }
  if (!kept || typeof kept !== 'object') return;
  if (typeof kept.muted === 'boolean') setMuted(kept.muted);
  for (const id of settingIds) {
    if (!(id in kept)) continue;
    const control = element(id);
    if (id === 'gain') {
      const gainDb = Number(kept.gain);
      if (Number.isFinite(gainDb) && gainDb >= numberRules.gain.low && gainDb <= numberRules.gain.high) setLevel(gainDb);
    } else if (control.type === 'checkbox') control.checked = kept[id] === true;
    else if (control.tagName !== 'SELECT' || [...control.options].some((option) => option.value === kept[id]))
      control.value = String(kept[id]);
  }
}

function settingChanged(id) {
  if (id === 'gm') generalMidiControls();
  saveSettings(); // what is good is kept, beside a field refused
  if (refuseSettings()) return;
  if (id === 'gain') levelMoved();
}

// --- the level: the gain slider and the mute toggle ---

// The gain exactly as set: the slider moves in whole dB, and shows a gain
// kept from a typed or stepped one (-4.5, say) at the step its text names
// (halves away from zero, as the level's text rounds them).
const level = { gainDb: 0, muted: false };

function setLevel(gainDb) {
  level.gainDb = gainDb;
  element('gain').value = String(Math.sign(gainDb) * Math.round(Math.abs(gainDb)));
}

// The synth takes a new gain at once, and a render keeps the one it started
// with; either way the Worker words the level as the terminal does.
function levelMoved() {
  const gainDb = level.gainDb;
  const playing = state.playing;
  worker.postMessage({ type: playing ? 'gain' : 'level-text', gainDb });
}

function showLevel(text) {
  element('gain').setAttribute('aria-valuetext', text);
  element('level-text').textContent = text;
}

// Muted, the synth plays on in silence (its clock and the song's with it),
// and the level stays as it was: unmuting gives it back. Renders are not muted.
function setMuted(muted) {
  level.muted = muted;
  element('mute').setAttribute('aria-pressed', String(muted));
  if (state.audio.node) state.audio.node.port.postMessage({ type: 'mute', muted });
}

function listenForLevel() {
  element('gain').addEventListener('input', () => { // while it is dragged, not only where it is let go
    level.gainDb = Number(element('gain').value);
    levelMoved();
  });
  element('mute').addEventListener('click', () => {
    setMuted(!level.muted);
    saveSettings();
    showPosition();
  });
}

function fixSettings(fixed) {
  for (const id of fixedWhilePlaying) element(id).disabled = fixed;
  generalMidiControls();
}

// General MIDI's settings can be set with its box ticked, and no song playing;
// a label says why one is off.
function generalMidiControls() {
  const on = element('gm').checked;
  element('gm-off').hidden = on;
  for (const id of generalMidiOnly) {
    const control = element(id);
    control.disabled = !on || state.playing;
    const label = control.closest('label, .setting');
    if (on) label.removeAttribute('title');
    else label.title = 'General MIDI\'s setting: tick General MIDI to set it';
  }
}

// A render's limit of song time, as the terminal's --max-seconds; 0: the
// terminal's default (the tests set a shorter one to see the cut quickly).
const renderLimit = { seconds: 0 };

function options(mode) {
  const generalMidi = element('gm').checked;
  return {
    mode,
    deviceFlags: Number(element('device').value),
    core: element('core').value,
    gainDb: level.gainDb,
    transpose: Math.trunc(Number(element('transpose').value) || 0),
    skipUnknown: element('skip-unknown').checked,
    generalMidi,
    // the chips and the bank only with General MIDI, as --no-gm drops them
    chip: generalMidi ? element('chip').value : '',
    chips: generalMidi && element('chips').checked ? 2 : 1,
    bank: generalMidi && bank.name !== null,
    loopCount: element('loop').value.trim() === '' ? 0 : Number(element('loop').value),
    fadeS: Number(element('fade').value),
    maxSeconds: renderLimit.seconds,
  };
}
