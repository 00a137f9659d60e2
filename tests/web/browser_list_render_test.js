// The page's render of several songs opened together, against the
// terminal: one file set per song, each file the terminal's render,
// capture and port log of that song alone byte for byte, named as the
// terminal's render into a folder names it, with its run report, and the
// lot as one ZIP; a render started while the list plays leaves the song
// playing and the list whole; Stop, with no song playing, cuts it short.
//   node browser_list_render_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, sleep, waitFor, check } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const kinds = ['wav', 'vgm', 'log'];

// The songs under the names the page opens them by (a name with dots in
// it: only its last is the extension), in a folder of their own.
function songFolder(songs) {
  const work = fs.mkdtempSync(path.join(outDir, 'list-'));
  for (const [name, file] of songs) fs.copyFileSync(path.join(songsDir, file), path.join(work, name));
  return work;
}

function run(work, args) {
  const done = childProcess.spawnSync(velkaro, ['--no-config', ...args],
                                      { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
  return { code: done.status, stderr: done.stderr.toString() };
}

// The terminal's files of each song rendered alone (--render, --capture,
// --port-log), under the names its render of them all into a folder gives
// their WAVs, and that render's report.
function terminalSets(work, names, args) {
  fs.mkdirSync(path.join(work, 'folder'));
  const folder = run(work, [...args, '--screen', 'none', '--render', 'folder', ...names]);
  const inFolder = fs.readdirSync(path.join(work, 'folder'));
  const sets = names.map((name, at) => {
    const made = run(work, [...args, '--screen', 'none', '--render', `alone${at}.wav`, '--capture', `alone${at}.vgm`,
                            '--port-log', `alone${at}.log`, name]);
    assert.strictEqual(made.code, 0, made.stderr);
    const read = (kind) => fs.readFileSync(path.join(work, `alone${at}.${kind}`));
    const wav = inFolder.find((file) => fs.readFileSync(path.join(work, 'folder', file)).equals(read('wav')));
    assert.ok(wav, `the folder render holds ${name}'s WAV: ${inFolder.join(', ')}`);
    return Object.fromEntries(kinds.map((kind) => [wav.replace(/wav$/, kind), sha256(read(kind))]));
  });
  const report = folder.stderr.split('\n').filter((line) => /^velkaro: \d+ (of \d+ )?songs/.test(line));
  return { sets, report };
}

// What the page offers, set by set: each link's file name and the SHA-256 of what it gives.
function pageSets(page) {
  return page.evaluate(async () => {
    const sets = [];
    for (const set of document.querySelectorAll('#downloads .render-set')) {
      const files = {};
      for (const link of set.querySelectorAll('a')) {
        const bytes = await (await (await fetch(link.href)).blob()).arrayBuffer();
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        files[link.download] = [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
      }
      sets.push(files);
    }
    return sets;
  });
}

// The archive the page offers beside the sets: each member's SHA-256 by
// its name, in order, read by Python's zipfile (which checks each CRC-32).
async function archived(page, work) {
  const text = await page.evaluate(async () => {
    const link = document.querySelector('#downloads a[data-kind="zip"]');
    if (!link) return null;
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  assert.ok(text !== null, 'an archive is offered');
  const file = path.join(work, 'page.zip');
  fs.writeFileSync(file, Buffer.from(text, 'base64'));
  const read = childProcess.spawnSync('python3', ['-c', `import hashlib, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None, 'a CRC-32'
print(json.dumps([[n, hashlib.sha256(z.read(n)).hexdigest()] for n in z.namelist()]))`, file]);
  assert.strictEqual(read.status, 0, read.stderr.toString());
  return JSON.parse(read.stdout.toString());
}

async function tickAll(page) {
  for (const kind of kinds) if (!(await page.$eval(`#make-${kind}`, (box) => box.checked))) await page.click(`#make-${kind}`);
}

async function renderClicked(page) {
  const before = await page.evaluate(() => window.velkaro.state.rendered.length);
  await page.click('#render');
  await waitFor(page, (n) => window.velkaro.state.rendered.length > n, before, 120000);
  return page.evaluate(() => window.velkaro.state.rendered[window.velkaro.state.rendered.length - 1]);
}

runSuite('list render', () => serveSite(siteDir), async (browser, server) => {
  await check("three songs opened at once render into three file sets, each the terminal's render, capture and " +
              "port log of that song byte for byte, named as its render into a folder names them, with its report",
              async () => {
    const songs = [['demo.mid', 'demo.mid'], ['stops.mid', 'stops.mid'], ['clock.take.2.mid', 'clock.mid']];
    const work = songFolder(songs);
    const page = await openPage(browser, server.url + '?clock=virtual');
    try {
      const names = songs.map(([name]) => name);
      const args = ['--device', 'fm', '--opl-core', 'nuked'];
      const terminal = terminalSets(work, names, args);
      await page.evaluate(() => window.velkaro.setOptions({ device: 'fm', core: 'nuked' }));
      // opened together with the file picker, as a visitor opens them
      await (await page.$('#file')).uploadFile(...names.map((name) => path.join(work, name)));
      await waitFor(page, () => window.velkaro.state.list && window.velkaro.state.list.at === 2 &&
                    window.velkaro.state.waitingForKey, null, 60000);
      await tickAll(page);
      const noticesAt = await page.evaluate(() => window.velkaro.state.notices.length);
      const rendered = await renderClicked(page);
      assert.deepStrictEqual([rendered.songs, rendered.written, rendered.failed, rendered.stoppedEarly],
                             [3, 2, 0, 1], 'the counts');
      assert.deepStrictEqual(await pageSets(page), terminal.sets, 'the file sets: names and SHA-256');
      assert.deepStrictEqual(await archived(page, work), terminal.sets.flatMap((set) => Object.entries(set)),
                             'the archive of them all');
      const notices = await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesAt);
      assert.deepStrictEqual(notices.filter((line) => /^velkaro: \d+ (of \d+ )?songs/.test(line)), terminal.report,
                             "the run's report");
      const labels = await page.$$eval('#downloads .render-set > span', (spans) => spans.map((span) => span.textContent));
      assert.deepStrictEqual(labels, names.map((name) => `${name}:`), 'each set under its song');
      assert.deepStrictEqual(await page.evaluate(() => [window.velkaro.state.list.songs.length,
                                                        window.velkaro.state.list.at]), [3, 2], 'the list kept');
    } finally {
      await page.close();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  await check('a render while a list plays asks nothing: the song plays on (its position moves), the list is ' +
              "kept (Next plays the second song) and the list's files are the terminal's --gm files", async () => {
    const songs = [['gm-loop.mid', 'gm-loop.mid'], ['gm.mid', 'gm.mid'], ['demo.mid', 'demo.mid']];
    const work = songFolder(songs);
    const page = await openPage(browser, server.url);
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    try {
      const names = songs.map(([name]) => name);
      const terminal = terminalSets(work, names, ['--gm', '--device', 'fm', '--opl-core', 'nuked']);
      await page.$eval('#gm', (box) => { box.checked = true; });
      await page.evaluate(() => window.velkaro.setOptions({ device: 'fm', core: 'nuked' }));
      await page.evaluate((list) => window.velkaro.playList(list),
                          names.map((name) => ({ name, bytes: [...fs.readFileSync(path.join(work, name))] })));
      // its loop plays until a key: it is still playing after the render
      const playing = () => page.evaluate(() => ({ playing: window.velkaro.state.playing, at: window.velkaro.state.list.at,
                                                   positionMs: window.velkaro.state.positionAtMs,
                                                   status: document.getElementById('status').textContent,
                                                   ended: window.velkaro.state.ended.filter((e) => e.mode !== 'render').length }));
      await waitFor(page, () => window.velkaro.state.positionAtMs > 500, null, 20000);
      await tickAll(page);
      const before = await playing();
      const rendered = await renderClicked(page);
      assert.deepStrictEqual([rendered.songs, rendered.written], [3, 3], 'the counts');
      await sleep(1000);
      const after = await playing();
      assert.ok(after.playing && after.at === 0 && after.ended === before.ended,
                `the first song plays on: ${JSON.stringify(after)}`);
      assert.ok(after.status.startsWith('Playing gm-loop.mid (1 of 3)'), `the status row: ${after.status}`);
      assert.ok(after.positionMs > before.positionMs + 500, `its position moved on: ${before.positionMs} -> ${after.positionMs}`);
      assert.deepStrictEqual(dialogs, [], 'nothing asked');
      assert.deepStrictEqual(await pageSets(page), terminal.sets, 'the file sets: names and SHA-256');
      await page.click('#next');
      await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.list.at === 1 &&
                    document.getElementById('status').textContent.startsWith('Playing gm.mid (2 of 3)'), null, 20000);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  await check('with no song playing, Stop stops the render of a list: the songs after it are not rendered, ' +
              'the song cut short offers no file, and the status row and the report say so', async () => {
    const songs = [['long.mid', 'long.mid'], ['demo.mid', 'demo.mid'], ['clock.mid', 'clock.mid']];
    const page = await openPage(browser, server.url + '?clock=virtual');
    try {
      await page.evaluate(() => window.velkaro.setOptions({ device: 'speaker', core: 'nuked' }));
      await page.evaluate((list) => window.velkaro.playList(list),
                          songs.map(([name, file]) => ({ name, bytes: [...fs.readFileSync(path.join(songsDir, file))] })));
      await waitFor(page, () => window.velkaro.state.list.at === 2 && window.velkaro.state.waitingForKey, null, 180000);
      await page.click('#stop'); // the last song's closing key: the list is over
      await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
      await tickAll(page);
      const before = await page.evaluate(() => window.velkaro.state.rendered.length);
      const noticesAt = await page.evaluate(() => window.velkaro.state.notices.length);
      await page.click('#render');
      await waitFor(page, () => /^1 of 3, long\.mid: [1-9]\d?% /.test(document.getElementById('progress-text').textContent),
                    null, 60000);
      assert.strictEqual(await page.$eval('#stop', (button) => button.disabled), false, 'Stop is on while the render runs');
      await page.click('#stop');
      await waitFor(page, (n) => window.velkaro.state.rendered.length > n, before, 60000);
      const rendered = await page.evaluate(() => window.velkaro.state.rendered[window.velkaro.state.rendered.length - 1]);
      assert.deepStrictEqual([rendered.stopped, rendered.written, rendered.failed], [true, 0, 0], 'the counts');
      assert.deepStrictEqual(await page.$$eval('#downloads a', (links) => links.map((link) => link.download)), [],
                             'no file offered');
      assert.strictEqual(await page.$eval('#status', (e) => e.textContent), 'Render stopped: 0 of 3 songs rendered');
      const notices = await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesAt);
      assert.deepStrictEqual(notices, ['velkaro: 1 of 3 songs: 0 written, 0 failed, 0 stopped early'], 'the report');
      assert.strictEqual(await page.$eval('#stop', (button) => button.disabled), true, 'Stop is off once it has stopped');
    } finally {
      await page.close();
    }
  });
});
