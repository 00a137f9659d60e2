// The web page in headless Chromium against the terminal player, on the
// virtual clock: its final screen, its render, capture and port log equal
// the terminal's, as written and with General MIDI (--gm); a damaged file
// shows the terminal's line and the next song plays; the fallback to the
// speaker and the clip report read as the terminal's lines; a key stops a
// playing song, the Stop button is such a key and Ctrl-C the break (the
// page as people use it is browser_use_test.js). Writes a screenshot.
//   node browser_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, launchBrowser, openPage, sleep, waitFor, results, check, terminalRunner,
        endedAfter } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

// --- the terminal's side ---

const terminal = terminalRunner(velkaro, songsDir, outDir);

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
      await page.focus('#screen'); // the keys go to the screen once it has focus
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
        await page.focus('#screen');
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
