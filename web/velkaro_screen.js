// The page's screen: the machine's 80x50 text screen drawn on the canvas
// from the cells the Worker sends, fitted to the window at its pixel ratio,
// and printed as the terminal prints it (text, or ANSI colours).
'use strict';

const columns = 80, rows = 50;
// the VGA's cell, 9x16 pixels: the screen keeps its shape at any size
const baseCellWidth = 9, baseCellHeight = 16;
// the PC's 16 text colours, in its own order (blue = 1, red = 4)
const palette = ['#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
                 '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff'];
// to the terminal's order, as the ANSI dump writes them
const terminalColourOfDos = [0, 4, 2, 6, 1, 5, 3, 7];

const element = (id) => document.getElementById(id);
const canvas = element('screen');
const context = canvas.getContext('2d', { alpha: false });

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

// CSS pixels a row at the least: smaller, no one reads it; the page scrolls instead
const leastRowCss = 9;
// beside the screen (a low window), the status row and the controls keep this share of the width
const sideShare = 0.32;

// The cell for a box of width x height CSS pixels: the VGA's 9x16 shape at one scale, or where the
// width is too narrow for rows of the least height, narrower cells the box's width rather than a
// screen that runs off the side.
function cellFor(width, height, ratio) {
  const scale = Math.min(width / (columns * baseCellWidth), Math.max(height, rows * leastRowCss) / (rows * baseCellHeight));
  return { width: Math.max(1, Math.floor(baseCellWidth * scale * ratio)),
           height: Math.max(Math.floor(baseCellHeight * scale * ratio), Math.ceil(leastRowCss * ratio)) };
}

function fitScreen() {
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.parentElement;
  const status = element('status'), position = element('position');
  const bodyStyle = getComputedStyle(document.body);
  // a low window's layout sets the status row beside the screen, which then has no box of its own
  const beside = getComputedStyle(box).display === 'contents';
  const width = beside ? Math.floor(window.innerWidth * (1 - sideShare)) - parseFloat(bodyStyle.paddingLeft)
                       : box.clientWidth;
  const top = canvas.getBoundingClientRect().top + window.scrollY;
  // below the screen: the status row, its margin, the body's padding and the screen's focus ring
  const below = (beside ? 0 : parseFloat(getComputedStyle(status).marginTop)) + parseFloat(bodyStyle.paddingBottom) + 3;
  let fit = cell, statusHeight = -1;
  const rowHeight = () => (beside ? 0 : status.offsetHeight + position.offsetHeight);
  for (let pass = 0; pass < 4 && rowHeight() !== statusHeight; ++pass) {
    statusHeight = rowHeight();
    fit = cellFor(width, window.innerHeight - top - statusHeight - below, ratio);
    status.style.width = position.style.width = beside ? '' : `${(columns * fit.width) / ratio}px`;
  }
  if (fit.width === cell.width && fit.height === cell.height && ratio === cell.ratio && canvas.style.width) return;
  Object.assign(cell, { width: fit.width, height: fit.height, ratio });
  canvas.width = columns * cell.width;
  canvas.height = rows * cell.height;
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
// a window moved to a screen of another pixel ratio
function watchRatio() {
  matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener('change', () => {
    askFit();
    watchRatio();
  }, { once: true });
}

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

// The screen follows the window and blinks, from when the page starts
// (its state is the last script's).
function watchScreen() {
  window.addEventListener('resize', askFit);
  new ResizeObserver(askFit).observe(document.body);
  new ResizeObserver(askFit).observe(element('status'));
  new ResizeObserver(askFit).observe(element('position'));
  watchRatio();
  // blinking cells change with time, not with the screen
  setInterval(() => {
    state.blinkOn = !state.blinkOn;
    if (state.hasBlink) drawScreen();
  }, 267);
}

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
