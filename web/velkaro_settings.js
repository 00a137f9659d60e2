// The page's settings: the command line's options, checked as the terminal
// checks them, kept for the next visit, and the options a song plays with.
'use strict';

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
