// The page's bank file, as the terminal's --bank: the file's bytes go to
// the Worker, whose machine reads them with the terminal's bank readers and
// answers with its refusal or its notice; a bank it holds plays every song
// with General MIDI until another is chosen, and is kept for the next visit
// (in IndexedDB: a WAD is too big for localStorage).
'use strict';

// name: the file chosen (null: the default bank); held: the Worker read it
// as a bank; line: its refusal or notice, as the terminal prints them.
// stored: the bank's keeping for the next visit (IndexedDB writes a WAD in a while);
// source: the file it was read from, which the render's Worker reads too.
const bank = { name: null, held: false, line: '', answer: null, answered: Promise.resolve(), stored: Promise.resolve(),
               source: null };
const bankDb = { name: 'velkaro', store: 'files', key: 'bank' };

function bankStore(mode, use) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(bankDb.name, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(bankDb.store);
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const db = opening.result, done = db.transaction(bankDb.store, mode);
      const request = use(done.objectStore(bankDb.store));
      done.oncomplete = () => { db.close(); resolve(request.result); };
      done.onerror = done.onabort = () => { db.close(); reject(done.error); };
    };
  });
}

// A WAD of a whole game is tens of megabytes; past this a file is no bank.
const maxBankBytes = 2 ** 30;

// The Worker's answer comes as a 'bank-read' message (bankRead); `why`: the
// file is refused unread.
function sendBank(name, bytes, why) {
  bank.name = name;
  bank.held = false;
  bank.line = '';
  bank.answered = new Promise((resolve) => { bank.answer = resolve; });
  showBank();
  worker.postMessage({ type: 'bank', name, bytes, why }, bytes ? [bytes] : []);
  return bank.answered;
}

function bankRead(message) {
  if (message.name !== bank.name) return; // an answer for a file chosen before this one
  bank.held = message.held;
  bank.line = message.line;
  showBank();
  if (bank.answer) bank.answer();
  bank.answer = null;
}

// A file chosen with the picker: kept once the Worker holds it as a bank
// (a refused one is not, as a refused field's value is not).
async function chooseBank(file) {
  bank.source = file;
  // as the terminal's reader, which stops there: such a file is never read whole into the page
  if (file.size > maxBankBytes) await sendBank(file.name, null, 'larger than any bank file (over 1 GiB)');
  else await sendBank(file.name, await file.arrayBuffer());
  if (bank.held && bank.line) addNotice(bank.line); // what of it plays the default bank's
  settingChanged('bank');
  if (!bank.held) return;
  bank.stored = bankStore('readwrite', (store) => store.put({ name: file.name, file }, bankDb.key))
    .catch(() => {}); // storage off: the bank lasts as long as the page
}

async function clearBank() {
  bank.source = null;
  await sendBank(null, null);
  settingChanged('bank');
  bank.stored = bankStore('readwrite', (store) => store.delete(bankDb.key)).catch(() => {}); // storage off
}

// A song started while the kept bank is being read waits for it too.
function restoreBank() {
  bank.answered = (async () => {
    let kept;
    try { kept = await bankStore('readonly', (store) => store.get(bankDb.key)); } catch (error) { return; }
    if (kept && typeof kept.name === 'string' && kept.file instanceof Blob) {
      bank.source = kept.file;
      await sendBank(kept.name, await kept.file.arrayBuffer());
      refuseSettings();
    }
  })();
}

// The refusal of the bank chosen (as the terminal's, which plays nothing),
// or null; only General MIDI reads a bank.
function bankRefusal() {
  return element('gm').checked && bank.name !== null && !bank.held && bank.answer === null ? bank.line : null;
}

function showBank() {
  element('bank-name').textContent = element('bank-name').title = bank.name === null ? 'default' : bank.name;
  element('bank-clear').hidden = bank.name === null;
  element('bank-open').setAttribute('aria-invalid', bankRefusal() ? 'true' : 'false');
}

element('bank-open').addEventListener('click', () => element('bank-file').click());
element('bank-file').addEventListener('change', (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (file) chooseBank(file);
});
element('bank-clear').addEventListener('click', () => { clearBank(); element('bank-open').focus(); });
