// The page for a screen reader: the screen as text (a view its button
// opens, refreshed while open), the song's report at its start and the
// closing report at its end spoken once each, and the position as a slider
// that seeks. The canvas keeps its role and its keys.
'use strict';

// the view follows the screen about once a second: often enough to read, and
// a reader's place in the text is not swept away by every frame
const readerRefreshMs = 1000;

const reader = {
  lines: [],          // the view's text nodes, one a row
  shownChange: -2,    // the screen's change the view shows
  timer: null,
  reportDue: false,   // a song started: its report is spoken from the first screen that shows it
  restarting: false,  // the song ends to play again from a seek: no report either way
};

// --- the screen as text: 50 lines of 80 characters, mapped as the canvas maps them ---

function screenRowText(row) {
  let line = '';
  for (let column = 0; column < columns; ++column) {
    const byte = state.cells[2 * (row * columns + column)];
    line += state.glyphs ? String.fromCodePoint(state.glyphs[byte]) : ' ';
  }
  return line;
}

function screenText() {
  const lines = [];
  for (let row = 0; row < rows; ++row) lines.push(screenRowText(row));
  return lines.join('\n');
}

// Only the rows that changed are rewritten, so the rest of the text stays as a reader left it.
function refreshTextView() {
  if (reader.shownChange === state.change) return;
  reader.shownChange = state.change;
  for (let row = 0; row < rows; ++row) {
    const text = screenRowText(row);
    if (reader.lines[row].data !== text) reader.lines[row].data = text;
  }
}

function openTextView(open) {
  const view = element('screen-text');
  element('screen-text-open').setAttribute('aria-expanded', String(open));
  view.hidden = !open;
  clearInterval(reader.timer);
  reader.timer = null;
  if (!open) return;
  reader.shownChange = -2;
  refreshTextView();
  reader.timer = setInterval(refreshTextView, readerRefreshMs);
}

function makeTextView() {
  const view = element('screen-text');
  for (let row = 0; row < rows; ++row) {
    reader.lines.push(document.createTextNode(''));
    view.append(reader.lines[row], row + 1 < rows ? '\n' : '');
  }
  element('screen-text-open').addEventListener('click', () => {
    openTextView(element('screen-text').hidden);
  });
}

// --- the reports, spoken once each through the polite live region ---

// the note panel's header ("   1      2      3 ..."): the report is the rows above it
const panelHeader = /^ {3}1 {6}2 {6}3 /;

// The report the screen shows: its rows above the note panel, blank ones left out;
// none while the panel is not drawn (a song that did not load shows only the banner).
function screenReport() {
  const lines = [];
  for (let row = 0; row < rows; ++row) {
    const line = screenRowText(row).trimEnd();
    if (panelHeader.test(line)) return lines.join('\n');
    if (line) lines.push(line);
  }
  return null;
}

function announceReport(text) {
  element('screen-report').textContent = text;
}

function readerSongStarted(message) {
  reader.reportDue = message.mode !== 'render' && !reader.restarting;
  reader.restarting = false;
}

function readerScreen() {
  if (reader.reportDue && !state.playing) reader.reportDue = false; // ended before a screen showed it
  if (!reader.reportDue) return;
  const report = screenReport();
  if (report === null) return;
  reader.reportDue = false;
  announceReport(report);
}

// A song's end: the screen's closing report ("Done." in it), unless the
// song only ends to play again from a seek.
function readerSongEnded(message) {
  reader.reportDue = false;
  reader.restarting = message.mode !== 'render' && state.turn === 'seek';
  if (message.mode === 'render' || reader.restarting) return;
  const report = screenReport();
  if (report !== null) announceReport(report);
}

// --- the position as a slider ---

// "1:23 / 4:05  pass 1 of 3" as a slider's value: "1:23 of 4:05, pass 1 of 3"
const sliderText = (position) => position.replace(' / ', ' of ').replace(/ {2}/, ', ');

function setAttributeOnce(target, name, value) {
  if (target.getAttribute(name) !== value) target.setAttribute(name, value);
}

// The slider's value, in whole seconds, and its text as the position's.
function showSlider() {
  const bar = element('position-bar');
  const lengthMs = state.lengthMs || 0;
  const atMs = Math.min(Math.max(state.positionAtMs, 0), lengthMs);
  bar.style.setProperty('--at', `${lengthMs > 0 ? (atMs / lengthMs) * 100 : 0}%`);
  setAttributeOnce(bar, 'aria-valuemax', String(Math.round(lengthMs / 1000)));
  setAttributeOnce(bar, 'aria-valuenow', String(Math.floor(atMs / 1000))); // as the text counts seconds
  setAttributeOnce(bar, 'aria-valuetext', sliderText(state.positionText));
}

// the slider's keys: Left and Right 10 s, Up and Down or Page Up and Page Down 60 s, Home and End
const sliderSteps = { ArrowLeft: -10000, ArrowRight: 10000, ArrowDown: -60000, ArrowUp: 60000,
                      PageDown: -60000, PageUp: 60000 };

const sliderSeeks = () => state.playing && state.steering && state.lengthMs !== null;

function listenToSlider() {
  const bar = element('position-bar');
  bar.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    let step = null;
    if (event.key in sliderSteps) step = { stepMs: sliderSteps[event.key] };
    else if (event.key === 'Home') step = { toStart: true };
    else if (event.key === 'End') step = { toMs: state.lengthMs };
    if (!step) return;
    event.preventDefault(); // the page does not scroll under the slider
    if (sliderSeeks()) seek(step);
  });
  // a click or a tap seeks where it lands; the focus stays on the slider
  bar.addEventListener('click', (event) => {
    if (!sliderSeeks()) return;
    const box = bar.getBoundingClientRect();
    const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
    seek({ toMs: Math.round(fraction * state.lengthMs) });
  });
}

function startReader() {
  makeTextView();
  listenToSlider();
}
