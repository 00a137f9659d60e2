// The page's render: the files ticked, made by the Worker from the song
// last played, and offered as downloads.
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

function render() {
  if (!state.lastSong || fileBoxes().length === 0) return;
  for (const link of element('downloads').querySelectorAll('a')) URL.revokeObjectURL(link.href);
  element('downloads').textContent = '';
  state.files = {};
  state.filesAt = {};
  state.pieces = {};
  state.chunkCount = {};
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
  const pieces = state.pieces[message.kind] ||= { head: [], body: [] };
  state.chunkCount[message.kind] = (state.chunkCount[message.kind] || 0) + 1;
  (message.header ? pieces.head : pieces.body).push(new Blob([message.bytes]));
}

// blob: the file as the Worker stored it; else a Blob of the chunks it sent
function offerFile(kind, blob) {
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
      state.chunkCount[kind] = stored.chunks[kind];
      offerFile(kind, await (await folder.getFileHandle(stored.names[kind])).getFile());
    }
  } catch (error) {
    addNotice(`velkaro: a file of the render could not be opened: ${error}`);
  }
}

function clockText(ms) {
  return `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}`;
}
