// The page's render: the files ticked, made for each song open (the songs
// opened together, or the one last played) and offered as downloads, a set
// per song, named as the terminal names a song's render in a folder. The
// renders run in a Worker of their own, one song after another: the
// machine is one instance a Worker, so the song playing in the page's
// Worker plays on, its list kept.
'use strict';

const fileKinds = ['wav', 'vgm', 'log'];
const fileBoxes = () => fileKinds.filter((kind) => element('make-' + kind).checked);
const fileChoiceKey = 'velkaro-render-files';

// The render button renders what is ticked; the choice outlasts the page.
function fileChoiceChanged() {
  element('render').disabled = !state.lastSong || fileBoxes().length === 0;
  try { localStorage.setItem(fileChoiceKey, JSON.stringify(fileBoxes())); } catch (error) { /* storage off */ }
}
function restoreFileChoice() {
  try {
    const kept = JSON.parse(localStorage.getItem(fileChoiceKey));
    if (Array.isArray(kept)) for (const kind of fileKinds) element('make-' + kind).checked = kept.includes(kind);
  } catch (error) { /* none kept, or storage off */ }
  for (const kind of fileKinds) element('make-' + kind).addEventListener('change', fileChoiceChanged);
}

// worker: made at the first render; bankSent: the bank file it was last
// given (undefined: none yet); batch: the render under way (songs, the one
// at, the options taken at the click, the counts); next: a render asked for
// while one runs, started once that one has stopped.
const renderer = { worker: null, opening: null, bankSent: undefined, batch: null, next: null };

// The terminal's name for a song's file in a render folder: the name
// without its extension (a leading dot is no extension) and the file's own.
function renderName(songName, extension) {
  const name = songName.slice(songName.lastIndexOf('/') + 1) || 'stdin';
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) + extension;
}

// As the terminal refuses a folder render where two songs would write one file.
function nameClash(songs, kinds) {
  const names = new Set();
  for (const one of songs) {
    for (const kind of kinds) {
      const name = renderName(one.name, fileNames[kind][1]);
      if (names.has(name)) return `velkaro: two songs would render to ${name}`;
      names.add(name);
    }
  }
  return null;
}

function renderWorker() {
  if (renderer.worker) return renderer.worker;
  renderer.worker = new Worker('velkaro_worker.js');
  // stored files open asynchronously: the messages after them wait, as the page's Worker's do
  renderer.worker.onmessage = (event) => {
    const message = event.data;
    const taken = renderer.opening ? renderer.opening.then(() => takeRender(message)) : takeRender(message);
    if (taken instanceof Promise) {
      const last = renderer.opening = taken.then(() => { if (renderer.opening === last) renderer.opening = null; });
    }
  };
  return renderer.worker;
}

// The render's Worker reads the bank the page's Worker holds, from the same
// file, before the first song that plays from it.
async function sendBankToRenders() {
  const wanted = bank.held ? bank.source : null;
  if (renderer.bankSent === wanted) return;
  const bytes = wanted ? await wanted.arrayBuffer() : null;
  renderWorker().postMessage({ type: 'bank', name: wanted ? bank.name : null, bytes }, bytes ? [bytes] : []);
  renderer.bankSent = wanted;
}

async function render() {
  if (!state.lastSong || fileBoxes().length === 0) return;
  const songs = state.lastSong.songs || [state.lastSong], kinds = fileBoxes();
  const clash = nameClash(songs, kinds);
  if (clash) {
    renderSays(clash, true);
    return;
  }
  const batch = { songs: songs.map((one) => ({ name: one.name, bytes: one.bytes })), at: 0,
                  options: { ...options('render'), files: kinds, filesInPage: params.get('files') === 'page' },
                  started: 0, written: 0, failed: 0, stoppedEarly: 0, stopped: false, noticesAt: state.notices.length };
  try {
    await sendBankToRenders();
  } catch (error) { // the bank's file gone from the disk since it was chosen, say
    renderSays(`velkaro: ${bank.name}: cannot be read: ${error.message}`, true);
    return;
  }
  for (const link of element('downloads').querySelectorAll('a')) URL.revokeObjectURL(link.href);
  element('downloads').textContent = '';
  state.renders = [];
  state.render = batch;
  element('stop').disabled = false;
  const progress = element('progress');
  progress.hidden = false;
  progress.value = 0;
  element('progress-text').textContent = '';
  if (renderer.batch) { // the render under way stops first; this one starts when it has
    renderer.batch.stopped = true;
    renderer.next = batch;
    renderer.worker.postMessage({ type: 'stop' });
    return;
  }
  startRenderSong(batch);
}

function startRenderSong(batch) {
  renderer.batch = batch;
  const { name, bytes } = batch.songs[batch.at];
  state.files = {};
  state.filesAt = {};
  state.pieces = {};
  state.chunkCount = {};
  state.renders.push({ name, files: state.files, filesAt: state.filesAt });
  const copy = bytes.slice(0);
  renderWorker().postMessage({ type: 'play', name, bytes: copy.buffer,
                               options: { ...batch.options, renderIndex: batch.at } }, [copy.buffer]);
}

function stopRender() {
  if (!renderer.batch) return;
  renderer.batch.stopped = true;
  renderer.worker.postMessage({ type: 'stop' });
}

// "2 of 3, b.mid: " before a song's progress in a render of several.
function renderPlace(batch) {
  return batch.songs.length > 1 ? `${batch.at + 1} of ${batch.songs.length}, ${batch.songs[batch.at].name}: ` : '';
}

// The status row says what the render does unless a song plays there:
// then the song's state keeps it, and the render's progress is told beside
// its button.
function renderSays(line, isError) {
  if (song.state !== 'playing') setStatus(line, isError);
}

function renderNotice(line) {
  state.notices.push(line);
  const item = document.createElement('li');
  item.textContent = pageWords(line);
  element('notices').prepend(item);
  renderSays(line, true);
}

function takeRender(message) {
  const batch = renderer.batch;
  switch (message.type) {
  case 'started':
    batch.songStartedAt = performance.now();
    ++batch.started;
    if (batch.songs.length > 1) renderSays(`Rendering ${message.name} (${batch.at + 1} of ${batch.songs.length})…`);
    else renderSays(`Rendering ${message.name}…`);
    break;
  case 'notice':
    renderNotice(message.line);
    break;
  case 'progress':
    showRenderProgress(batch, message);
    break;
  case 'file-part':
    if (!batch.stopped) keepPart(message);
    break;
  case 'files-done':
    batch.songStoppedEarly = message.stoppedEarly;
    if (batch.stopped) break;
    if (message.stored) return offerStored(batch, message.kinds, message.stored);
    for (const kind of message.kinds) offerFile(batch, kind);
    state.pieces = {}; // a render that made no file drops its pieces
    break;
  case 'ended':
    return renderSongEnded(batch, message);
  }
}

function showRenderProgress(batch, message) {
  const doneMs = message.totalMs > 0 ? Math.min(message.doneMs, message.totalMs) : message.doneMs;
  const fraction = message.totalMs > 0 ? doneMs / message.totalMs : 0;
  const songs = batch.songs.length;
  element('progress').value = (batch.at + fraction) / songs;
  element('progress-text').textContent = `${renderPlace(batch)}${Math.floor(fraction * 100)}% ${clockText(doneMs)} / ` +
                                         clockText(message.totalMs);
}

// A song's render has ended: the next one starts, or the render is done.
function renderSongEnded(batch, message) {
  state.ended.push({ name: message.name, code: message.code, mode: 'render',
                     wallMs: performance.now() - batch.songStartedAt });
  // counted as the terminal's run counts them: a song stopped or broken off is neither
  if (message.code === 0 && batch.songStoppedEarly) ++batch.stoppedEarly;
  else if (message.code === 0) ++batch.written;
  else if (message.code === 1) ++batch.failed;
  batch.songStoppedEarly = false;
  if (!batch.stopped && batch.at + 1 < batch.songs.length) {
    ++batch.at;
    startRenderSong(batch);
    return;
  }
  renderer.batch = null;
  if (renderer.next) {
    const next = renderer.next;
    renderer.next = null;
    startRenderSong(next);
    return;
  }
  return renderDone(batch, message);
}

async function renderDone(batch, message) {
  state.render = null;
  element('stop').disabled = !state.playing;
  if (batch.songs.length > 1) {
    const songs = batch.started < batch.songs.length ? `${batch.started} of ${batch.songs.length} songs`
                                                     : `${batch.songs.length} songs`;
    renderNotice(`velkaro: ${songs}: ${batch.written} written, ${batch.failed} failed, ${batch.stoppedEarly} stopped early`);
    // as the terminal's run report: each such song said why, but those lines have scrolled away
    if (batch.stoppedEarly > 0)
      renderNotice(`velkaro: ${batch.stoppedEarly} of ${batch.songs.length} songs stopped early at a system-exclusive ` +
                   'or unknown meta event; add --gm to play them as General MIDI, or --skip-unknown to pass such events');
  }
  element('progress').hidden = batch.written + batch.stoppedEarly === 0;
  // a render that stopped at an unknown event keeps its files up to there, and says why it stopped
  const stop = batch.stoppedEarly > 0 ?
    state.notices.slice(batch.noticesAt).filter((line) => line.includes(': stopped at ')).pop() : null;
  if (batch.songs.length === 1 && message.code !== 0) {
    if (!element('status').classList.contains('error')) renderSays(`${message.name}: ended (${message.code})`);
  } else if (batch.songs.length === 1 && stop) renderSays(stop, true);
  else if (batch.songs.length === 1) renderSays(`Rendered ${message.name}`);
  else if (batch.stopped) renderSays(`Render stopped: ${batch.written + batch.stoppedEarly} of ${batch.songs.length} ` +
                                     'songs rendered');
  else if (batch.written === batch.songs.length) renderSays(`Rendered ${batch.songs.length} songs`);
  else renderSays(`Rendered ${batch.written + batch.stoppedEarly} of ${batch.songs.length} songs ` +
                  `(${batch.failed} failed, ${batch.stoppedEarly} stopped early)`, true);
  if (batch.songs.length > 1 && !batch.stopped) await offerArchive(state.renders);
  state.rendered.push({ songs: batch.songs.length, written: batch.written, failed: batch.failed,
                        stoppedEarly: batch.stoppedEarly, stopped: batch.stopped });
}

// A list's files as one archive too, where that is cheap: a ZIP that stores
// them as they are, its entries the files themselves, so only the CRC-32
// reads them; past archiveLimit the files are offered one by one alone.
const archiveLimit = 64 << 20;
const crcTable = Uint32Array.from({ length: 256 }, (unused, byte) => {
  let crc = byte;
  for (let bit = 0; bit < 8; ++bit) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  return crc;
});

async function crc32(blob) {
  let crc = 0xffffffff;
  for (let at = 0, step = 8 << 20; at < blob.size; at += step) {
    const bytes = new Uint8Array(await blob.slice(at, at + step).arrayBuffer());
    for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// [value, width in bytes] each, little-endian, as a ZIP's records are
function littleEndian(fields) {
  const view = new DataView(new ArrayBuffer(fields.reduce((sum, [, width]) => sum + width, 0)));
  let at = 0;
  for (const [value, width] of fields) {
    if (width === 2) view.setUint16(at, value, true);
    else view.setUint32(at, value, true);
    at += width;
  }
  return new Uint8Array(view.buffer);
}

async function zipOf(entries) {
  const now = new Date(), pieces = [], central = [];
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  let offset = 0;
  for (const { name, blob } of entries) {
    const nameBytes = new TextEncoder().encode(name);
    // version 2.0, names in UTF-8, stored; the sizes twice (nothing compressed), no extra field
    const fields = [[20, 2], [0x0800, 2], [0, 2], [time, 2], [date, 2], [await crc32(blob), 4], [blob.size, 4],
                    [blob.size, 4], [nameBytes.length, 2], [0, 2]];
    const local = littleEndian([[0x04034b50, 4], ...fields]);
    pieces.push(local, nameBytes, blob);
    central.push(littleEndian([[0x02014b50, 4], [20, 2], ...fields, [0, 2], [0, 2], [0, 2], [0, 4], [offset, 4]]),
                 nameBytes);
    offset += local.length + nameBytes.length + blob.size;
  }
  const centralSize = central.reduce((sum, piece) => sum + piece.length, 0);
  const end = littleEndian([[0x06054b50, 4], [0, 2], [0, 2], [entries.length, 2], [entries.length, 2],
                            [centralSize, 4], [offset, 4], [0, 2]]);
  return new Blob([...pieces, ...central, end], { type: 'application/zip' });
}

async function offerArchive(renders) {
  const entries = [];
  renders.forEach((set, at) => {
    const links = document.querySelectorAll(`#render-set-${at} a`);
    for (const link of links) entries.push({ name: link.download, blob: set.files[link.dataset.kind] });
  });
  if (entries.length === 0 || entries.reduce((sum, entry) => sum + entry.blob.size, 0) > archiveLimit) return;
  let blob;
  try {
    blob = await zipOf(entries);
  } catch (error) { // a stored file gone meanwhile: its own link says so when followed
    return;
  }
  if (state.renders !== renders) return; // another render has started since
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = 'velkaro-renders.zip';
  link.textContent = `All as ZIP (${Math.ceil(blob.size / 1024)} KiB)`;
  link.dataset.kind = 'zip';
  element('downloads').append(link);
}

const fileNames = { wav: ['WAV', '.wav', 'audio/wav'], vgm: ['VGM', '.vgm', 'application/octet-stream'],
                    log: ['port log', '.log', 'text/plain'] };

// Each chunk becomes a Blob at once, so the browser may keep it out of the
// page's memory; the file is a Blob of those, never a copy of them all.
function keepPart(message) {
  const pieces = state.pieces[message.kind] ||= { head: [], body: [] };
  state.chunkCount[message.kind] = (state.chunkCount[message.kind] || 0) + 1;
  (message.header ? pieces.head : pieces.body).push(new Blob([message.bytes]));
}

// The song's files go together, under its name when there are several.
function songSet(batch) {
  const id = `render-set-${batch.at}`;
  let set = document.getElementById(id);
  if (set) return set;
  set = document.createElement('span');
  set.id = id;
  set.className = 'render-set';
  set.dataset.song = String(batch.at);
  if (batch.songs.length > 1) {
    const label = document.createElement('span');
    label.textContent = `${batch.songs[batch.at].name}:`;
    set.append(label, ' ');
  }
  element('downloads').append(set);
  return set;
}

// blob: the file as the Worker stored it; else a Blob of the chunks it sent
function offerFile(batch, kind, blob) {
  const [label, extension, type] = fileNames[kind];
  state.filesAt[kind] = blob ? 'storage' : 'page';
  if (!blob) {
    const pieces = state.pieces[kind] || { head: [], body: [] };
    blob = new Blob([...pieces.head, ...pieces.body], { type });
  }
  delete state.pieces[kind];
  state.files[kind] = blob;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = renderName(batch.songs[batch.at].name, extension);
  link.textContent = `${label} (${Math.ceil(blob.size / 1024)} KiB)`;
  link.dataset.kind = kind;
  link.dataset.at = state.filesAt[kind];
  songSet(batch).append(link);
}

// The files the Worker wrote into the origin's storage, offered as they
// lie on disk (the File reads from there, never held in memory).
async function offerStored(batch, kinds, stored) {
  try {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(stored.folder);
    for (const kind of kinds) {
      state.chunkCount[kind] = stored.chunks[kind];
      offerFile(batch, kind, await (await folder.getFileHandle(stored.names[kind])).getFile());
    }
  } catch (error) {
    renderNotice(`velkaro: a file of the render could not be opened: ${error}`);
  }
}

function clockText(ms) {
  return `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}`;
}
