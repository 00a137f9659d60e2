// The web page in headless Chromium against the terminal player, on the
// virtual clock: its final screen, its render, capture and port log equal
// the terminal's, as written and with General MIDI (--gm); a damaged file
// shows the terminal's line and the next song plays; the fallback to the
// speaker and the clip report read as the terminal's lines; a key stops a
// playing song, the Stop button is such a key and Ctrl-C the break; the page
// as people use it: the keyboard, the window's size and pixel ratio, a tap,
// the settings refused and kept, ?song=, axe-core's checks; the sound
// follows the Worker's clock once the two drift apart. Writes screenshots.
//   node browser_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { serveSite, launchBrowser, openPage, sleep, waitFor, results, check } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

// --- the terminal's side ---

function terminal(song, args) {
  const work = fs.mkdtempSync(path.join(outDir, 'terminal-'));
  fs.copyFileSync(path.join(songsDir, song), path.join(work, song));
  const run = childProcess.spawnSync(velkaro, [...args, song], { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
  const read = (name) => (fs.existsSync(path.join(work, name)) ? fs.readFileSync(path.join(work, name)) : null);
  const result = { code: run.status, stdout: run.stdout, stderr: run.stderr.toString(), read };
  return result;
}

function deviceArgs(device, core) {
  return ['--device', device, '--opl-core', core];
}

// --- the page's side ---

async function playInPage(page, song, chosen) {
  const bytes = [...fs.readFileSync(path.join(songsDir, song))];
  await page.evaluate((c) => window.velkaro.setOptions(c), chosen);
  const before = await page.evaluate(() => window.velkaro.state.ended.length);
  await page.evaluate((name, b) => window.velkaro.play(name, b, 'virtual'), song, bytes);
  return before;
}

async function endedAfter(page, before) {
  await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 60000);
  return page.evaluate(() => window.velkaro.state.ended[window.velkaro.state.ended.length - 1]);
}

// The song to its end, then a key: "Done."
async function playToDone(page, song, chosen) {
  const before = await playInPage(page, song, chosen);
  await waitFor(page, (n) => window.velkaro.state.waitingForKey || window.velkaro.state.ended.length > n, before, 60000);
  await page.keyboard.press('Space');
  return endedAfter(page, before);
}

// The page's velkaro.setOptions knows no General MIDI; the box as its click leaves it
// (a click would also start the sound, which the virtual clock never uses).
async function setGeneralMidi(page, on) {
  await page.$eval('#gm', (box, checked) => { box.checked = checked; }, on);
}

async function renderInPage(page, song, chosen) {
  const bytes = [...fs.readFileSync(path.join(songsDir, song))];
  await page.evaluate((c) => window.velkaro.setOptions(c), chosen);
  await page.evaluate((name, b) => { window.velkaro.state.lastSong = { name, bytes: Uint8Array.from(b) };
            document.getElementById('render').disabled = false; }, song, bytes);
  const before = await page.evaluate(() => window.velkaro.state.ended.length);
  await page.click('#render');
  const ended = await endedAfter(page, before);
  const file = async (kind) => {
    const text = await page.evaluate((k) => window.velkaro.fileBytes(k), kind);
    return text === null ? null : Buffer.from(text, 'base64');
  };
  return { ended, wav: await file('wav'), vgm: await file('vgm'), log: await file('log') };
}

// --- comparisons ---

// Sample for sample; where the two maths libraries round a table entry of
// a core differently, within one step of the 16-bit sample (counted).
function compareWav(pageWav, terminalWav) {
  assert.ok(pageWav && terminalWav, 'both renders exist');
  assert.deepStrictEqual(pageWav.subarray(0, 44), terminalWav.subarray(0, 44), 'the WAV headers');
  assert.strictEqual(pageWav.length, terminalWav.length, 'the WAV lengths');
  let differing = 0, largest = 0;
  for (let at = 44; at + 1 < pageWav.length; at += 2) {
    const difference = Math.abs(pageWav.readInt16LE(at) - terminalWav.readInt16LE(at));
    if (difference !== 0) ++differing;
    largest = Math.max(largest, difference);
  }
  assert.ok(largest <= 1, `samples differ by up to ${largest} (${differing} samples)`);
  return differing;
}

// --- the cases ---

const screenSongs = ['demo.mid', 'dense.mid', 'clock.mid', 'tracks.mid'];
const devices = [['speaker', 'nuked'], ['fm', 'nuked']];
const renderCases = [
  ['demo.mid', 'speaker', 'nuked'], ['demo.mid', 'fm', 'nuked'], ['demo.mid', 'fm', 'mame'],
  ['dense.mid', 'fm', 'mame'], ['dense.mid', 'auto', 'nuked'],
];
// General MIDI: the page's checkbox against --gm, both devices (whose drivers differ
// most from the program's), and once unticked against --no-gm
const gmSong = 'gm.mid';
const gmDevices = [['speaker', 'nuked'], ['fm', 'nuked']];
const damagedSongs = ['damaged.mid', 'text.mid'];
// The chord at 12.03 dB on the MAME-derived core clips exactly one sample (one does from
// 12.009 dB, two from 12.045 dB: a step of a core's table cannot move it across), at 20 dB
// on Nuked thousands.
const clipCases = [['chord.mid', 'fm', 'mame', 12.03, 'velkaro: 1 sample clipped'], ['chord.mid', 'auto', 'nuked', 20, null]];


(async () => {
  const server = await serveSite(siteDir, { '/songs/': songsDir });
  const browser = await launchBrowser();
  let page;
  try {
    page = await openPage(browser, server.url + '?clock=virtual');

    for (const song of screenSongs) {
      for (const [device, core] of devices) {
        await check(`screen of ${song} on ${device} equals --screen text and ansi`, async () => {
          const ended = await playToDone(page, song, { device, core });
          assert.strictEqual(ended.code, 0, 'the song ended normally');
          for (const mode of ['text', 'ansi']) {
            const run = terminal(song, [...deviceArgs(device, core), '--screen', mode, '--render', 'out.wav']);
            assert.strictEqual(run.code, 0, run.stderr);
            const shown = await page.evaluate((m) => window.velkaro.screenDump(m), mode);
            assert.ok(shown.includes('Done.'), 'the page says Done.');
            assert.strictEqual(Buffer.from(shown, 'utf8').toString('hex'), run.stdout.toString('hex'),
                               `the ${mode} screen`);
          }
        });
      }
    }

    for (const [song, device, core] of renderCases) {
      await check(`render, capture and port log of ${song} on ${device}/${core} equal the terminal's`, async () => {
        const fm = device !== 'speaker';
        const args = [...deviceArgs(device, core), '--screen', 'none', '--render', 'out.wav', '--port-log', 'out.log',
                      ...(fm ? ['--capture', 'out.vgm'] : [])];
        const run = terminal(song, args);
        assert.strictEqual(run.code, 0, run.stderr);
        const made = await renderInPage(page, song, { device, core });
        assert.strictEqual(made.ended.code, 0, 'the render ended normally');
        const differing = compareWav(made.wav, run.read('out.wav'));
        assert.ok(made.log.equals(run.read('out.log')), 'the port logs');
        if (fm) assert.ok(made.vgm && made.vgm.equals(run.read('out.vgm')), 'the VGM captures');
        else assert.strictEqual(made.vgm, null, 'no VGM of the speaker');
        return differing === 0 ? 'identical' : `${differing} samples one step apart`;
      });
    }

    // the terminal's screen and files of the song, with and without --gm: they must differ, or the
    // comparisons below could not tell whether the page read the checkbox
    const gmRun = (device, core, gm) => {
      const fm = device !== 'speaker';
      const run = terminal(gmSong, ['--no-config', gm ? '--gm' : '--no-gm', ...deviceArgs(device, core), '--screen', 'text',
                                    '--render', 'out.wav', '--port-log', 'out.log', ...(fm ? ['--capture', 'out.vgm'] : [])]);
      assert.strictEqual(run.code, 0, run.stderr);
      return { screen: run.stdout, wav: run.read('out.wav'), log: run.read('out.log'), vgm: run.read('out.vgm'),
               stderr: run.stderr };
    };
    for (const [device, core] of gmDevices) {
      await check(`${gmSong} on ${device} plays otherwise with --gm than as written`, () => {
        const gm = gmRun(device, core, true), written = gmRun(device, core, false);
        assert.ok(!gm.screen.equals(written.screen), 'the screens');
        assert.ok(!gm.wav.equals(written.wav), 'the renders');
        assert.ok(!gm.log.equals(written.log), 'the port logs');
        if (device !== 'speaker') assert.ok(!gm.vgm.equals(written.vgm), 'the captures');
      });
    }

    for (const [device, core] of gmDevices) {
      await check(`with General MIDI ticked, the render, capture and port log of ${gmSong} on ${device} ` +
                  "are the terminal's --gm files byte for byte", async () => {
        const expected = gmRun(device, core, true);
        const noticesBefore = await page.evaluate(() => window.velkaro.state.notices.length);
        let made;
        try {
          await setGeneralMidi(page, true);
          made = await renderInPage(page, gmSong, { device, core });
        } finally {
          await setGeneralMidi(page, false);
        }
        assert.strictEqual(made.ended.code, 0, 'the render ended normally');
        assert.ok(made.wav && made.wav.equals(expected.wav), 'the WAVs');
        assert.ok(made.log && made.log.equals(expected.log), 'the port logs');
        if (device === 'speaker') assert.strictEqual(made.vgm, null, 'no VGM of the speaker');
        else assert.ok(made.vgm && made.vgm.equals(expected.vgm), 'the VGM captures');
        const notices = await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesBefore);
        // the page renders all three files of every device: of the speaker it says why there is no VGM
        const misfits = notices.filter((line) => line.startsWith('velkaro: cannot capture:'));
        assert.strictEqual(misfits.length, device === 'speaker' ? 1 : 0, 'the notice of no VGM');
        assert.deepStrictEqual(notices.filter((line) => !misfits.includes(line)),
                               expected.stderr.split('\n').filter((line) => line), "the page's notices");
      });

      await check(`with General MIDI ticked, the final screen of ${gmSong} on ${device} is the terminal's --gm screen`,
                  async () => {
        let ended;
        try {
          await setGeneralMidi(page, true);
          ended = await playToDone(page, gmSong, { device, core });
        } finally {
          await setGeneralMidi(page, false);
        }
        assert.strictEqual(ended.code, 0, 'the song ended normally');
        for (const mode of ['text', 'ansi']) {
          const run = terminal(gmSong, ['--no-config', '--gm', ...deviceArgs(device, core), '--screen', mode,
                                        '--render', 'out.wav']);
          assert.strictEqual(run.code, 0, run.stderr);
          const shown = await page.evaluate((m) => window.velkaro.screenDump(m), mode);
          assert.strictEqual(Buffer.from(shown, 'utf8').toString('hex'), run.stdout.toString('hex'), `the ${mode} screen`);
        }
      });
    }

    await check(`with General MIDI unticked, ${gmSong} on fm renders and ends as written, as --no-gm does`, async () => {
      const expected = gmRun('fm', 'nuked', false);
      const noticesBefore = await page.evaluate(() => window.velkaro.state.notices.length);
      await setGeneralMidi(page, false);
      const made = await renderInPage(page, gmSong, { device: 'fm', core: 'nuked' });
      assert.strictEqual(made.ended.code, 0, 'the render ended normally');
      assert.ok(made.wav && made.wav.equals(expected.wav), 'the WAVs');
      assert.ok(made.log && made.log.equals(expected.log), 'the port logs');
      assert.ok(made.vgm && made.vgm.equals(expected.vgm), 'the VGM captures');
      // as written, the program stops at the GM reset: the page says so in the terminal's words
      const notices = await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesBefore);
      assert.deepStrictEqual(notices, expected.stderr.split('\n').filter((line) => line), "the page's notices");
    });

    for (const song of damagedSongs) {
      await check(`${song} shows the terminal's line, and the next song plays`, async () => {
        const run = terminal(song, ['--screen', 'text', '--render', 'out.wav']);
        assert.strictEqual(run.code, 1);
        const expected = run.stderr.trim().split('\n').pop();
        const noticesBefore = await page.evaluate(() => window.velkaro.state.notices.length);
        // as a user does: the file control
        const input = await page.$('#file');
        await input.uploadFile(path.join(songsDir, song));
        await waitFor(page, (n) => window.velkaro.state.notices.length > n, noticesBefore, 20000);
        const notices = await page.evaluate(() => window.velkaro.state.notices);
        assert.strictEqual(notices[notices.length - 1], expected);
        assert.strictEqual(await page.$eval('#status', (e) => e.textContent), expected, 'the status row');
        const ended = await page.evaluate(() => window.velkaro.state.ended[window.velkaro.state.ended.length - 1]);
        assert.strictEqual(ended.code, 1);
        const next = await playToDone(page, 'demo.mid', { device: 'fm', core: 'nuked' });
        assert.strictEqual(next.code, 0, 'the next song played');
      });
    }

    await check('Device auto with no FM chip says it plays on the speaker, as the terminal does', async () => {
      const run = terminal('tracks.mid', ['--no-config', '-d', 'auto', '--opl-core', 'none', '--screen', 'none']);
      assert.strictEqual(run.code, 0, run.stderr);
      const told = run.stderr.split('\n').filter((line) => line.includes('FM chip'));
      assert.strictEqual(told.length, 1, `the terminal's fallback notice in:\n${run.stderr}`);
      const noticesBefore = await page.evaluate(() => window.velkaro.state.notices.length);
      const ended = await playToDone(page, 'tracks.mid', { device: 'auto', core: 'none' });
      assert.strictEqual(ended.code, 0, 'the song ended normally');
      const notices = await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesBefore);
      assert.deepStrictEqual(notices.filter((line) => line.includes('FM chip')), told, "the page's notices");
    });

    for (const [song, device, core, gain, singular] of clipCases) {
      await check(`the clip report of ${song} on ${device}/${core} at ${gain} dB equals the terminal's`, async () => {
        const run = terminal(song, ['--no-config', ...deviceArgs(device, core), '--gain', String(gain), '--screen', 'none',
                                    '--render', 'out.wav']);
        assert.strictEqual(run.code, 0, run.stderr);
        const reports = run.stderr.split('\n').filter((line) => line.includes('clipped'));
        assert.strictEqual(reports.length, 1, `the terminal's clip report in:\n${run.stderr}`);
        if (singular) assert.ok(reports[0].startsWith(singular), `no longer one sample at this gain: ${reports[0]}`);
        const noticesBefore = await page.evaluate(() => window.velkaro.state.notices.length);
        let made;
        try {
          made = await renderInPage(page, song, { device, core, gain });
        } finally { // the later songs play at the default gain
          await page.evaluate(() => window.velkaro.setOptions({ gain: 0 }));
        }
        assert.strictEqual(made.ended.code, 0, 'the render ended normally');
        const notices = await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesBefore);
        assert.deepStrictEqual(notices.filter((line) => line.includes('clipped')), reports, "the page's clip report");
        compareWav(made.wav, run.read('out.wav'));
        return reports[0];
      });
    }

    await page.close();
    page = await openPage(browser, server.url);
    await check('a key stops a song playing on the real clock', async () => {
      await page.click('#demo');
      await waitFor(page, () => window.velkaro.state.playing, null, 20000);
      await sleep(1500);
      const before = await page.evaluate(() => window.velkaro.state.ended.length);
      const started = Date.now();
      await page.keyboard.press('Space'); // stops the song, and is the key its end takes
      const ended = await endedAfter(page, before);
      assert.strictEqual(ended.code, 0);
      assert.ok(Date.now() - started < 5000, 'ended well before the song would have');
      const screen = await page.evaluate(() => window.velkaro.screenDump('text'));
      assert.ok(screen.includes('Done.'));
      const clock = /^00:00:(\d\d)\.\d{3}$/m.exec(screen);
      assert.ok(clock && Number(clock[1]) < 10, `the song's clock stopped early: ${clock && clock[0]}`);
      await page.screenshot({ path: path.join(outDir, 'screenshot-stopped.png'), fullPage: true });
    });

    // Stop is the key that stops a song (the terminal's "Done.", exit 0); Ctrl-C on the
    // screen is the break ("^C", 255). Either acting as the other fails its row.
    const stopCases = [
      ['the Stop button', async (p) => p.click('#stop'), 0, 'Done.', '^C', 'Done: demo.mid'],
      ['Ctrl-C on the screen', async (p) => {
        await p.keyboard.down('Control');
        await p.keyboard.press('c');
        await p.keyboard.up('Control');
      }, 255, '^C', 'Done.', '^C: demo.mid broken off with Ctrl-C (exit 255)'],
    ];
    for (const [how, act, code, shown, notShown, status] of stopCases) {
      await check(`${how} ends a song mid-way with ${code}, "${shown}" on the screen`, async () => {
        await page.click('#demo');
        // stopped in the middle of the song: its clock has moved
        await waitFor(page, () => /^00:00:0[1-9]\.\d{3}$/m.test(window.velkaro.screenDump('text')), null, 20000);
        const before = await page.evaluate(() => window.velkaro.state.ended.length);
        await act(page);
        const ended = await endedAfter(page, before);
        assert.strictEqual(ended.code, code, 'the exit code (a terminating signal would be 143)');
        const screen = await page.evaluate(() => window.velkaro.screenDump('text'));
        assert.ok(screen.includes(shown) && !screen.includes(notShown), `"${shown}", no "${notShown}":\n${screen}`);
        assert.strictEqual(await page.$eval('#status', (e) => e.textContent), status, 'the status row');
      });
    }

    await check('Tab reaches every control in order with a focus ring; the song takes keys from the screen alone',
                async () => {
      const fresh = await openPage(browser, server.url, { width: 1280, height: 720 });
      try {
        // what a keyboard can reach, in the page's order: the controls named below among it, no hidden input
        const reachable = await fresh.evaluate(() => [...document.querySelectorAll('button, input, select, a[href], [tabindex]')]
          .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0)
          .map((e) => e.id || e.textContent.trim()));
        const mine = ['open', 'demo', 'device', 'core', 'gain', 'transpose', 'skip-unknown', 'gm', 'screen'];
        assert.deepStrictEqual(reachable.filter((id) => mine.includes(id)), mine, 'the controls in the page');
        assert.ok(!reachable.includes('file'), 'the file chooser is reached through its button');
        await fresh.evaluate(() => document.activeElement.blur());
        const visited = [];
        for (let i = 0; i < reachable.length; ++i) {
          await fresh.keyboard.press('Tab');
          visited.push(await fresh.evaluate(() => {
            const e = document.activeElement, style = getComputedStyle(e);
            return { id: e.id || e.textContent.trim(),
                     ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
          }));
        }
        assert.deepStrictEqual(visited.map((v) => v.id), reachable, 'the order of Tab');
        assert.deepStrictEqual(visited.filter((v) => !v.ring).map((v) => v.id), [], 'focused without a ring');
        // Space is the focused control's: it ticks the box, and again unticks it
        await fresh.focus('#skip-unknown');
        await fresh.keyboard.press('Space');
        assert.ok(await fresh.$eval('#skip-unknown', (box) => box.checked), 'Space ticked the box');
        await fresh.keyboard.press('Space');
        // Enter on "Play the demo" plays it, and the screen takes the keys
        await fresh.focus('#demo');
        await fresh.keyboard.press('Enter');
        await waitFor(fresh, () => window.velkaro.state.playing, null, 20000);
        await waitFor(fresh, () => document.activeElement.id === 'screen', null, 5000);
        assert.match(await fresh.$eval('#status', (e) => e.textContent), /^Playing demo\.mid: keys go to the player/);
        // with a control focused a key is the control's: the song plays on
        await fresh.keyboard.press('Tab');
        assert.match(await fresh.$eval('#status', (e) => e.textContent), /^Playing demo\.mid: click the screen or Tab/);
        await fresh.keyboard.press('x');
        await sleep(500);
        assert.ok(await fresh.evaluate(() => window.velkaro.state.playing && window.velkaro.state.ended.length === 0),
                  'a key on a control stopped the song');
        // back on the screen, the same key stops it
        await fresh.keyboard.down('Shift');
        await fresh.keyboard.press('Tab');
        await fresh.keyboard.up('Shift');
        await fresh.keyboard.press('x');
        const ended = await endedAfter(fresh, 0);
        assert.strictEqual(ended.code, 0);
      } finally {
        await fresh.evaluate(() => localStorage.clear());
        await fresh.close();
      }
    });

    // The player in the window: the status row in view, the screen's bitmap at the screen's pixel ratio
    // in whole cells, and no request that fails (the favicon is the site's own).
    const windows = [[1280, 720, 1], [1280, 720, 2], [390, 844, 2], [360, 640, 2], [390, 844, 3]];
    for (const [width, height, ratio] of windows) {
      await check(`at ${width}x${height} (pixel ratio ${ratio}) the player fits the window, drawn at its pixel ratio`,
                  async () => {
        const phone = width < 600;
        const fresh = await openPage(browser, server.url, { width, height, deviceScaleFactor: ratio, isMobile: phone,
                                                           hasTouch: phone });
        const failed = [];
        fresh.on('requestfailed', (request) => failed.push(request.url()));
        fresh.on('response', (response) => { if (response.status() >= 400) failed.push(response.url()); });
        try {
          const measure = () => fresh.evaluate(() => {
            const canvas = document.getElementById('screen'), box = canvas.getBoundingClientRect();
            const status = document.getElementById('status').getBoundingClientRect();
            return { width: canvas.width, height: canvas.height, cssWidth: box.width, cssHeight: box.height,
                     right: box.right, statusTop: status.top, statusBottom: status.bottom, ratio: devicePixelRatio,
                     innerWidth, innerHeight };
          });
          const fits = (m, when) => {
            assert.strictEqual(m.ratio, ratio);
            assert.ok(m.statusTop >= 0 && m.statusBottom <= m.innerHeight, `${when}: the status row in view: ${JSON.stringify(m)}`);
            assert.ok(m.right <= m.innerWidth, `${when}: the screen within the window's width`);
            assert.ok(Math.abs(m.width - m.cssWidth * ratio) < 1 && Math.abs(m.height - m.cssHeight * ratio) < 1,
                      `${when}: the bitmap ${m.width}x${m.height} for ${m.cssWidth}x${m.cssHeight} CSS pixels`);
            assert.ok(m.width % 80 === 0 && m.height % 50 === 0, `${when}: whole cells (${m.width}x${m.height})`);
            // the VGA's 9x16 cell at one scale, each side rounded down to a whole pixel
            const cellWidth = m.width / 80, cellHeight = m.height / 50;
            assert.ok(Math.max(cellWidth / 9, cellHeight / 16) < Math.min((cellWidth + 1) / 9, (cellHeight + 1) / 16),
                      `${when}: the cell's shape ${cellWidth}x${cellHeight}`);
          };
          fits(await measure(), 'idle');
          await fresh.click('#demo');
          await waitFor(fresh, () => window.velkaro.state.playing, null, 20000);
          await sleep(3000);
          fits(await measure(), 'playing');
          await fresh.screenshot({ path: path.join(outDir, `page-${width}x${height}@${ratio}.png`) });
          await fresh.click('#stop');
          await waitFor(fresh, () => !window.velkaro.state.playing, null, 20000);
          // the terminal's line, long enough to wrap on a phone
          await (await fresh.$('#file')).uploadFile(path.join(songsDir, 'damaged.mid'));
          await waitFor(fresh, () => document.getElementById('status').classList.contains('error'), null, 20000);
          await sleep(100); // the screen refits after the row has grown
          fits(await measure(), 'showing a load error');
          assert.deepStrictEqual(failed, [], 'failed requests');
          assert.strictEqual(await fresh.evaluate(async () => (await fetch(document.querySelector('link[rel=icon]').href)).status),
                             200, 'the favicon');
        } finally {
          await fresh.close();
        }
      });
    }

    await check('a tap on the screen at the end of a song closes it with "Done."', async () => {
      const fresh = await openPage(browser, server.url + '?clock=virtual',
                                   { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
      try {
        await playInPage(fresh, 'demo.mid', {});
        await waitFor(fresh, () => window.velkaro.state.waitingForKey, null, 60000);
        assert.strictEqual(await fresh.$eval('#status', (e) => e.textContent),
                           'demo.mid has ended: press a key or tap the screen');
        const box = await (await fresh.$('#screen')).boundingBox();
        await fresh.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
        const ended = await endedAfter(fresh, 0);
        assert.strictEqual(ended.code, 0);
        assert.ok((await fresh.evaluate(() => window.velkaro.screenDump('text'))).includes('Done.'));
        assert.strictEqual(await fresh.$eval('#status', (e) => e.textContent), 'Done: demo.mid');
      } finally {
        await fresh.close();
      }
    });

    // The terminal's refusals, as it words them (less its "; try --help"), exit 2.
    const refusedSettings = [['gain', '50'], ['gain', '-30.5'], ['gain', 'loud'], ['transpose', '99'], ['transpose', '1.5']];
    for (const [id, value] of refusedSettings) {
      await check(`a ${id} of "${value}" is refused with the terminal's line, and the song does not start`, async () => {
        const run = terminal('demo.mid', ['--no-config', `--${id}`, value, '--screen', 'none']);
        assert.strictEqual(run.code, 2, run.stderr);
        const expected = run.stderr.trim().replace(/; try --help$/, '');
        const fresh = await openPage(browser, server.url + '?clock=virtual');
        try {
          await fresh.$eval(`#${id}`, (field, text) => { field.value = text; }, value);
          await fresh.click('#demo');
          await sleep(300);
          assert.strictEqual(await fresh.$eval('#status', (e) => e.textContent), expected, 'the status row');
          assert.ok(await fresh.$eval('#status', (e) => e.classList.contains('error')), 'shown as an error');
          assert.ok(await fresh.evaluate(() => !window.velkaro.state.playing && window.velkaro.state.ended.length === 0),
                    'the song did not start');
        } finally {
          await fresh.close();
        }
      });
    }

    await check('while a song plays the settings it started with are fixed, the gain reaches the synth at once, ' +
                'and the settings outlast the page', async () => {
      const fresh = await openPage(browser, server.url);
      try {
        await fresh.select('#device', '4');
        await fresh.click('#demo');
        await waitFor(fresh, () => window.velkaro.state.playing && window.velkaro.state.audio.status, null, 20000);
        const disabled = () => fresh.evaluate(() => ['device', 'core', 'gain', 'transpose', 'skip-unknown', 'gm']
          .filter((id) => document.getElementById(id).disabled));
        assert.deepStrictEqual(await disabled(), ['device', 'core', 'transpose', 'skip-unknown', 'gm']);
        // a refused gain mid-song: the line, the song plays on with the gain it had
        await fresh.click('#gain', { clickCount: 3 });
        await fresh.keyboard.type('25');
        await fresh.keyboard.press('Enter');
        assert.strictEqual(await fresh.$eval('#status', (e) => e.textContent), 'velkaro: --gain: 25 is out of range (-30 to +20)');
        await fresh.click('#gain', { clickCount: 3 });
        await fresh.keyboard.type('-6.5');
        await fresh.keyboard.press('Enter');
        await waitFor(fresh, () => window.velkaro.state.audio.status.gainDb === -6.5, null, 5000);
        assert.ok(await fresh.evaluate(() => window.velkaro.state.playing), 'the song plays on');
        assert.match(await fresh.$eval('#status', (e) => e.textContent), /^Playing demo\.mid/, 'the refusal put right');
        await fresh.click('#stop');
        await waitFor(fresh, () => !window.velkaro.state.playing, null, 20000);
        assert.deepStrictEqual(await disabled(), []);
        await fresh.reload({ waitUntil: 'load' });
        await fresh.evaluate(() => window.velkaro.ready);
        assert.deepStrictEqual(await fresh.evaluate(() => [document.getElementById('device').value,
                                                           document.getElementById('gain').value]), ['4', '-6.5']);
      } finally {
        await fresh.evaluate(() => localStorage.clear());
        await fresh.close();
      }
    });

    // index.html?song=URL: the song as written stops at its GM reset (the program ends there, with 0),
    // which the page says beside "Done" in its own checkbox's name; a link to nothing says the server's answer.
    await check('?song= plays a song from the site; the notice of its stop stays beside "Done"', async () => {
      const run = terminal(gmSong, ['--no-config', '--no-gm', ...deviceArgs('auto', 'nuked'), '--screen', 'text',
                                    '--render', 'out.wav']);
      assert.strictEqual(run.code, 0, run.stderr);
      const notices = run.stderr.split('\n').filter((line) => line);
      assert.ok(notices.some((line) => line.endsWith('; add --gm to play it as General MIDI, or --skip-unknown to pass such events')), run.stderr);
      const fresh = await openPage(browser, `${server.url}?clock=virtual&song=songs/${gmSong}`);
      try {
        const ended = await endedAfter(fresh, 0); // the stop ends the program: no key, no "Done." on the screen
        assert.strictEqual(ended.code, 0);
        assert.strictEqual(ended.name, gmSong);
        assert.strictEqual(await fresh.evaluate(() => window.velkaro.screenDump('text')), run.stdout.toString(), 'the screen');
        const expected = [`Done: ${gmSong}`, ...notices.map((line) => line.replace('; add --gm to play it as General MIDI, or --skip-unknown to pass such events',
                                                                                  '; tick "General MIDI" to play it, or "skip unknown events" to pass such events'))];
        assert.strictEqual(await fresh.$eval('#status', (e) => e.textContent), expected.join('\n'), 'the status row');
      } finally {
        await fresh.close();
      }
      const missing = await openPage(browser, `${server.url}?song=songs/missing.mid`);
      try {
        await waitFor(missing, () => document.getElementById('status').classList.contains('error'), null, 20000);
        assert.strictEqual(await missing.$eval('#status', (e) => e.textContent),
                           `velkaro: could not fetch ${server.url}songs/missing.mid: 404 Not Found`);
      } finally {
        await missing.close();
      }
    });

    // axe-core's checks of levels A and AA, idle, playing (its settings fixed) and refusing a setting, wide and narrow
    const axeStates = [['idle', 1280, 720, null], ['playing', 390, 844, 'play'], ['refusing a gain', 360, 640, 'refuse']];
    for (const [when, width, height, action] of axeStates) {
      await check(`axe-core finds no violation of levels A and AA at ${width}x${height}, ${when}`, async () => {
        const fresh = await openPage(browser, server.url, { width, height });
        try {
          if (action === 'play') {
            await fresh.click('#demo');
            await waitFor(fresh, () => window.velkaro.state.playing, null, 20000);
          } else if (action === 'refuse') {
            await fresh.$eval('#gain', (field) => { field.value = '99'; });
            await fresh.click('#demo');
            await waitFor(fresh, () => document.getElementById('status').classList.contains('error'), null, 5000);
          }
          await fresh.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
          const violations = await fresh.evaluate(async () => (await window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
          })).violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`));
          assert.deepStrictEqual(violations, []);
        } finally {
          await fresh.close();
        }
      });
    }

    await check('a screenshot of the page playing the demo', async () => {
      await page.click('#demo');
      await waitFor(page, () => window.velkaro.state.playing, null, 20000);
      await sleep(6000);
      const file = path.join(outDir, 'screenshot.png');
      await page.screenshot({ path: file, fullPage: true });
      const latency = await page.evaluate(() => window.velkaro.audioLatency());
      assert.ok(latency && latency.status, 'the audio worklet runs');
      assert.ok(latency.status.queued >= 0);
      await page.keyboard.press('Space');
      return file;
    });

    // The worklet's status gives how many events wait and the first one's lead, and the frame: with
    // the one event queued far ahead, lead + frame less its time is the sound's offset (and a constant).
    await check("the audio worklet follows the Worker's clock once it runs 150 ms ahead", async () => {
      const fresh = await openPage(browser, server.url);
      try {
        await fresh.click('#screen'); // a gesture starts the sound
        await waitFor(fresh, () => window.velkaro.state.audio.status, null, 20000);
        const rate = await fresh.evaluate(() => window.velkaro.state.audio.context.sampleRate);
        const eventMs = 3600000; // never due in the test
        // a status counting the events of a message came after it
        const offsetMsOnceQueued = async (count) => {
          await waitFor(fresh, (n) => window.velkaro.state.audio.status.queued === n, count, 20000);
          const status = await fresh.evaluate(() => window.velkaro.state.audio.status);
          return ((status.leadSamples + status.frame) * 1000) / rate - eventMs;
        };
        // as the Worker posts them, its clock at 0 when the song starts
        await fresh.evaluate((at) => {
          const port = window.velkaro.state.audio.node.port;
          window.velkaroClockStart = performance.now();
          port.postMessage({ type: 'start', core: 0, gainDb: 0 });
          port.postMessage({ type: 'events', elapsedMs: 0, triples: [at, 0, 0] });
        }, eventMs);
        const before = await offsetMsOnceQueued(1);
        await fresh.evaluate((at) => window.velkaro.state.audio.node.port.postMessage(
          { type: 'events', elapsedMs: performance.now() - window.velkaroClockStart + 150, triples: [at, 0, 0] }),
        eventMs + 1);
        const shift = (await offsetMsOnceQueued(2)) - before;
        assert.ok(shift < -75 && shift > -250, `the sound moved ${shift.toFixed(1)} ms for the Worker's 150 ms lead`);
        return `${shift.toFixed(1)} ms`;
      } finally {
        await fresh.close();
      }
    });
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`browser tests: ${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
})().catch((error) => {
  console.log(String(error.stack || error));
  process.exit(1);
});
