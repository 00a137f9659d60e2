// The page's renders of long songs and of songs cut short, against the
// terminal player: the files come out of the Worker in chunks and are put
// together in the page, header first; only the files ticked are made; the
// progress never reads past the song's length; a song that stops at an
// unknown event keeps its files up to there and says why on the status row.
// The files are written into the origin's private file system and offered
// from there (a 2-hour WAV read back past where one Blob of its chunks fails);
// with ?files=page they come to the page as chunks, as where that storage
// is missing. A new render, and a page that loads, clear the last render's.
//   node browser_render_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, waitFor, check } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

function terminal(song, args) {
  const work = fs.mkdtempSync(path.join(outDir, 'terminal-'));
  fs.copyFileSync(path.join(songsDir, song), path.join(work, song));
  const run = childProcess.spawnSync(velkaro, [...args, song], { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
  const file = (name) => path.join(work, name);
  return { code: run.status, stderr: run.stderr.toString(), file, read: (name) => fs.readFileSync(file(name)),
           done: () => fs.rmSync(work, { recursive: true, force: true }) };
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The boxes as a user ticks them: a click each where one differs.
async function tick(page, kinds) {
  for (const kind of ['wav', 'vgm', 'log']) {
    const box = `#make-${kind}`;
    if ((await page.$eval(box, (b) => b.checked)) !== kinds.includes(kind)) await page.click(box);
  }
}

async function renderInPage(page, song, device, kinds, file = path.join(songsDir, song)) {
  const bytes = [...fs.readFileSync(file)];
  await page.evaluate((d) => window.velkaro.setOptions({ device: d, core: 'nuked' }), device);
  // played first, as a user opens a song and then renders it
  const before = await page.evaluate(() => window.velkaro.state.ended.length);
  await page.evaluate((name, b) => window.velkaro.play(name, b, 'virtual'), song, bytes);
  await waitFor(page, (n) => window.velkaro.state.waitingForKey || window.velkaro.state.ended.length > n, before, 120000);
  await tick(page, kinds);
  await page.click('#render'); // beside the song, which waits on for its key
  await waitFor(page, (n) => window.velkaro.state.ended.length > n &&
                window.velkaro.state.ended[window.velkaro.state.ended.length - 1].mode === 'render', before, 240000);
  return page.evaluate(() => {
    const { state } = window.velkaro;
    return { ended: state.ended[state.ended.length - 1], kinds: Object.keys(state.files).sort(),
             chunkCount: state.chunkCount, sizes: Object.fromEntries(Object.entries(state.files).map(([k, b]) => [k, b.size])),
             links: [...document.querySelectorAll('#downloads a')].map((a) => a.dataset.kind),
             at: Object.fromEntries([...document.querySelectorAll('#downloads a')].map((a) => [a.dataset.kind, a.dataset.at])),
             status: document.getElementById('status').textContent,
             progress: document.getElementById('progress-text').textContent };
  });
}

// The SHA-256 of what the download link gives, [start, end) alone where given.
function linkSha256(page, kind, start, end) {
  return page.evaluate(async (k, from, to) => {
    const link = document.querySelector(`#downloads a[data-kind="${k}"]`);
    const blob = await (await fetch(link.href)).blob();
    const part = from === undefined ? blob : blob.slice(from, to);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await part.arrayBuffer()));
    return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  }, kind, start, end);
}

// The names in the folder of the page's stored renders, null where there is none.
function storedNames(page) {
  return page.evaluate(async () => {
    try {
      const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('velkaro-renders');
      const names = [];
      for await (const name of folder.keys()) names.push(name);
      return names.sort();
    } catch (error) {
      return null;
    }
  });
}

function sliceSha256(file, start, end) {
  const bytes = Buffer.alloc(end - start);
  const fd = fs.openSync(file, 'r');
  try {
    fs.readSync(fd, bytes, 0, bytes.length, start);
  } finally {
    fs.closeSync(fd);
  }
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

async function fileBytes(page, kind) {
  const text = await page.evaluate((k) => window.velkaro.fileBytes(k), kind);
  return text === null ? null : Buffer.from(text, 'base64');
}


runSuite('render', () => serveSite(siteDir), async (browser, server) => {
  const page = await openPage(browser, server.url + '?clock=virtual');

  await check("a 30-minute song's WAV alone, made in chunks and stored in the origin's file system, is the " +
              "terminal's byte for byte as its link gives it; no VGM or port log is made; the progress ends at " +
              "the song's length", async () => {
    const run = terminal('long.mid', ['--device', 'speaker', '--screen', 'none', '--render', 'out.wav']);
    try {
      assert.strictEqual(run.code, 0, run.stderr);
      const started = Date.now();
      const made = await renderInPage(page, 'long.mid', 'speaker', ['wav']);
      const seconds = (Date.now() - started) / 1000;
      assert.strictEqual(made.ended.code, 0, `the render ended normally: ${made.status}`);
      assert.deepStrictEqual(made.kinds, ['wav'], 'the files offered');
      assert.deepStrictEqual(made.links, ['wav'], 'the download links');
      assert.deepStrictEqual(made.at, { wav: 'storage' }, 'where the WAV was written');
      assert.deepStrictEqual(await storedNames(page), ['render.wav'], 'the files in storage');
      assert.deepStrictEqual(Object.keys(made.chunkCount), ['wav'], 'no chunk of a file not asked for');
      const wavBytes = fs.statSync(run.file('out.wav')).size;
      assert.ok(made.chunkCount.wav > wavBytes / (4 << 20), `the WAV came in chunks: ${made.chunkCount.wav}`);
      assert.strictEqual(made.sizes.wav, wavBytes, 'the WAV sizes');
      assert.strictEqual(await linkSha256(page, 'wav'), sha256(run.file('out.wav')), "the WAV's SHA-256");
      const shown = /^(\d+)% (\d+:\d\d) \/ (\d+:\d\d)$/.exec(made.progress);
      assert.ok(shown && shown[1] === '100' && shown[2] === shown[3] && shown[3] === '30:00',
                `the progress at the end: ${made.progress}`);
      return `${(wavBytes / 1048576).toFixed(0)} MiB in ${made.chunkCount.wav} chunks, ${seconds.toFixed(1)} s`;
    } finally {
      run.done();
    }
  });

  // both ways the files reach the page: stored, and as chunks where storage is missing
  for (const where of ['page', 'storage']) {
    // (a tab of its own, opened now: a tab behind another is slow to answer)
    const onPage = where === 'storage' ? page : await openPage(browser, server.url + '?clock=virtual&files=page');
    await check("a render that stops at an unknown event offers its files up to there, the terminal's, " +
                `and the status row says why it stopped (the files written to the ${where})`, async () => {
      const run = terminal('stops.mid', ['--no-config', '--device', 'fm', '--opl-core', 'nuked', '--screen', 'none',
                                         '--render', 'out.wav', '--capture', 'out.vgm', '--port-log', 'out.log']);
      try {
        assert.strictEqual(run.code, 0, run.stderr);
        const told = run.stderr.split('\n').filter((line) => line.includes('stopped at'));
        assert.strictEqual(told.length, 1, `the terminal's notice in:\n${run.stderr}`);
        const made = await renderInPage(onPage, 'stops.mid', 'fm', ['wav', 'vgm', 'log']);
        assert.strictEqual(made.ended.code, 0, 'the render ended as the terminal did');
        // the page may word the way past such events its own way (a box, not an option)
        const why = told[0].split(';')[0];
        assert.ok(made.status.startsWith(why), `the status row: ${made.status}`);
        assert.deepStrictEqual(made.links, ['wav', 'vgm', 'log'], 'the download links');
        assert.deepStrictEqual(made.at, { wav: where, vgm: where, log: where }, 'where the files were written');
        // a render to the page still clears the last render's stored files
        const inStorage = where === 'storage' ? ['render.log', 'render.vgm', 'render.wav'] : null;
        assert.deepStrictEqual(await storedNames(onPage), inStorage, 'the files in storage');
        for (const [kind, name] of [['wav', 'out.wav'], ['vgm', 'out.vgm'], ['log', 'out.log']])
          assert.ok((await fileBytes(onPage, kind)).equals(run.read(name)), `the ${kind} file`);
      } finally {
        run.done();
      }
    });
    if (onPage !== page) await onPage.close();
  }

  await check("a 2-hour song's WAV, stored, reads back whole: its size and its first, middle and last MiB " +
              "are the terminal's", async () => {
    const work = fs.mkdtempSync(path.join(outDir, 'two-hours-'));
    const song = path.join(work, 'two_hours.mid');
    try {
      const made = childProcess.spawnSync('python3', [path.join(__dirname, 'long_song.py'), song, '120']);
      assert.strictEqual(made.status, 0, made.stderr.toString());
      const wav = path.join(work, 'out.wav');
      const run = childProcess.spawnSync(velkaro, ['--no-config', '--device', 'speaker', '--screen', 'none',
                                                   '--render', wav, song],
                                         { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
      assert.strictEqual(run.status, 0, run.stderr.toString());
      const size = fs.statSync(wav).size;
      const started = Date.now();
      const rendered = await renderInPage(page, 'two_hours.mid', 'speaker', ['wav'], song);
      const seconds = (Date.now() - started) / 1000;
      assert.strictEqual(rendered.ended.code, 0, `the render ended normally: ${rendered.status}`);
      assert.deepStrictEqual(rendered.at, { wav: 'storage' }, 'where the WAV was written');
      // the render before made all three: the render's start cleared them
      assert.deepStrictEqual(await storedNames(page), ['render.wav'], 'the files in storage');
      assert.strictEqual(rendered.sizes.wav, size, 'the WAV sizes');
      const mib = 1 << 20, middle = Math.floor(size / 2 / mib) * mib;
      for (const [start, end] of [[0, mib], [middle, middle + mib], [size - mib, size]])
        assert.strictEqual(await page.evaluate((a, b) => window.velkaro.fileSha256('wav', a, b), start, end),
                           sliceSha256(wav, start, end), `the WAV's bytes ${start} to ${end}`);
      return `${(size / 1048576).toFixed(0)} MiB, rendered and offered in ${seconds.toFixed(1)} s`;
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  await check('the file boxes are kept across a reload; with none ticked the render button is off; ' +
              "a page that loads clears the last render's stored files", async () => {
    await tick(page, ['vgm']);
    assert.deepStrictEqual(await storedNames(page), ['render.wav'], "the last render's files before the load");
    const fresh = await openPage(browser, server.url + '?clock=virtual');
    try {
      await waitFor(fresh, async () => {
        try {
          await (await navigator.storage.getDirectory()).getDirectoryHandle('velkaro-renders');
          return false;
        } catch (error) {
          return true;
        }
      }, undefined, 20000);
      const boxes = await fresh.evaluate(() => ['wav', 'vgm', 'log'].map((k) => document.getElementById('make-' + k).checked));
      assert.deepStrictEqual(boxes, [false, true, false], 'the boxes after a reload');
      await fresh.evaluate((b) => window.velkaro.play('stops.mid', b, 'virtual'),
                           [...fs.readFileSync(path.join(songsDir, 'stops.mid'))]);
      assert.strictEqual(await fresh.$eval('#render', (b) => b.disabled), false, 'on with a box ticked');
      await tick(fresh, []);
      assert.strictEqual(await fresh.$eval('#render', (b) => b.disabled), true, 'off with none');
    } finally {
      await tick(fresh, ['wav', 'vgm', 'log']);
      await fresh.close();
    }
  });
});
