// The web page as people use it, in headless Chromium: the keyboard alone
// (Tab through the controls, the song's keys from the screen), the window
// from 1280x720 to 360x640 at pixel ratios 1 to 3, a tap at a song's end,
// the settings refused with the terminal's lines, fixed while a song plays
// and kept, ?song= against the terminal's run, axe-core's checks; the sound
// follows the Worker's clock once the two drift apart. Writes screenshots.
//   node browser_use_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, sleep, waitFor, check, terminalRunner, endedAfter } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });
const terminal = terminalRunner(velkaro, songsDir, outDir);
const deviceArgs = (device, core) => ['--device', device, '--opl-core', core];
const gmSong = 'gm.mid'; // stops at its GM reset when played as written

runSuite('use', () => serveSite(siteDir, { '/songs/': songsDir }), async (browser, server) => {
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
      // Enter on "Play the demo" plays it, and focus stays where it was
      await fresh.focus('#demo');
      await fresh.keyboard.press('Enter');
      await waitFor(fresh, () => window.velkaro.state.playing, null, 20000);
      assert.strictEqual(await fresh.evaluate(() => document.activeElement.id), 'demo');
      await fresh.focus('#screen');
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
          // the VGA's 9x16 cell at one scale, each side rounded down to a whole pixel; or, where the
          // window is too narrow for rows of 9 CSS pixels at that shape, such rows of narrower cells
          const cellWidth = m.width / 80, cellHeight = m.height / 50;
          const scaled = Math.max(cellWidth / 9, cellHeight / 16) < Math.min((cellWidth + 1) / 9, (cellHeight + 1) / 16);
          const narrowed = cellHeight === Math.ceil(9 * ratio) && cellWidth / 9 < cellHeight / 16;
          assert.ok(scaled || narrowed, `${when}: the cell's shape ${cellWidth}x${cellHeight}`);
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
      await fresh.evaluate((b) => window.velkaro.play('demo.mid', b, 'virtual'),
                           [...fs.readFileSync(path.join(songsDir, 'demo.mid'))]);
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
  const refusedSettings = [['transpose', '99'], ['transpose', '1.5'], ['transpose', 'up']];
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
      // the level's slider moved mid-song: the song plays on at the new gain
      await fresh.focus('#gain');
      for (let i = 0; i < 6; ++i) await fresh.keyboard.press('ArrowLeft');
      await waitFor(fresh, () => window.velkaro.state.audio.status.gainDb === -6, null, 5000);
      assert.ok(await fresh.evaluate(() => window.velkaro.state.playing), 'the song plays on');
      await fresh.click('#stop');
      await waitFor(fresh, () => !window.velkaro.state.playing, null, 20000);
      assert.deepStrictEqual(await disabled(), []);
      await fresh.reload({ waitUntil: 'load' });
      await fresh.evaluate(() => window.velkaro.ready);
      assert.deepStrictEqual(await fresh.evaluate(() => [document.getElementById('device').value,
                                                         document.getElementById('gain').value]), ['4', '-6']);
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
  const axeStates = [['idle', 1280, 720, null], ['playing', 390, 844, 'play'], ['refusing a transposition', 360, 640, 'refuse']];
  for (const [when, width, height, action] of axeStates) {
    await check(`axe-core finds no violation of levels A and AA at ${width}x${height}, ${when}`, async () => {
      const fresh = await openPage(browser, server.url, { width, height });
      try {
        if (action === 'play') {
          await fresh.click('#demo');
          await waitFor(fresh, () => window.velkaro.state.playing, null, 20000);
        } else if (action === 'refuse') {
          await fresh.$eval('#transpose', (field) => { field.value = '99'; });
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
    const page = await openPage(browser, server.url);
    await page.click('#demo');
    await waitFor(page, () => window.velkaro.state.playing, null, 20000);
    await sleep(6000);
    const file = path.join(outDir, 'screenshot.png');
    await page.screenshot({ path: file, fullPage: true });
    const latency = await page.evaluate(() => window.velkaro.audioLatency());
    assert.ok(latency && latency.status, 'the audio worklet runs');
    assert.ok(latency.status.queued >= 0);
    await page.keyboard.press('Space');
    await page.close();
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
});
