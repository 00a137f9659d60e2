// The page for a screen reader: the position is a slider in the
// accessibility tree (its name, its value as "1:23 of 4:05") whose keys and
// taps seek and keep the focus; the screen's text view equals the
// terminal's screen; the song's report and its closing report are spoken
// once each; every part of the page is inside a landmark (axe-core with
// its best practices, idle and playing, wide, narrow and low).
//   node browser_reader_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, sleep, waitFor, check, terminalRunner, endedAfter } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });
const terminal = terminalRunner(velkaro, songsDir, outDir);

const songBytes = (song) => [...fs.readFileSync(path.join(songsDir, song))];
const setGeneralMidi = (page, on) => page.$eval('#gm', (box, checked) => { box.checked = checked; }, on);
const endedCount = (page) => page.evaluate(() => window.velkaro.state.ended.length);

// The accessibility tree's nodes of these roles, as a screen reader gets them:
// {role, name, value, and the properties named (valuemin, valuemax...)}.
async function axNodes(page, roles) {
  const session = await page.createCDPSession();
  try {
    const { nodes } = await session.send('Accessibility.getFullAXTree');
    return nodes.filter((node) => !node.ignored && node.role && roles.includes(node.role.value))
      .map((node) => Object.assign({ role: node.role.value, name: node.name ? node.name.value : '',
                                     value: node.value ? node.value.value : undefined },
                                   ...(node.properties || []).map((property) => ({ [property.name]: property.value.value }))));
  } finally {
    await session.detach();
  }
}

// Every change of the reports' live region, from the page's start.
const watchReports = (page) => page.evaluate(() => {
  window.reportsSpoken = [];
  const region = document.getElementById('screen-report');
  new MutationObserver(() => window.reportsSpoken.push(region.textContent))
    .observe(region, { childList: true, characterData: true, subtree: true });
});
const reportsSpoken = (page) => page.evaluate(() => window.reportsSpoken);

// A General MIDI song playing live, its position shown.
async function playSteered(page, song) {
  await setGeneralMidi(page, true);
  await page.evaluate((name, b) => window.velkaro.playList([{ name, bytes: b }]), song, songBytes(song));
  await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.lengthMs > 0 &&
                !document.getElementById('position').hidden, null, 20000);
}

// The song's restart after a seek: where it plays from.
async function seekLands(page, act) {
  const before = await endedCount(page);
  await act();
  await waitFor(page, (n) => window.velkaro.state.ended.length > n && window.velkaro.state.playing &&
                !document.getElementById('position').hidden, before, 20000);
  return page.evaluate(() => window.velkaro.state.startsAt);
}

// The terminal's screen, printed without the blanks that end its rows (as the page's view holds
// them, 50 rows of 80), and the rows of its report: those above the note panel, blank ones left out.
const trimmedScreen = (text) => text.split('\n').map((line) => line.trimEnd()).join('\n').replace(/\n+$/, '') + '\n';
function reportOf(screen) {
  const lines = screen.split('\n');
  const header = lines.findIndex((line) => /^ {3}1 {6}2 {6}3 /.test(line));
  return lines.slice(0, header).map((line) => line.trimEnd()).filter((line) => line).join('\n');
}

runSuite('reader', () => serveSite(siteDir), async (browser, server) => {
  await check('the position is a slider named "Position in the song", its value the position\'s text; its keys ' +
              'seek (Left/Right 10 s, Up/Down and Page Up/Down 60 s, End, Home) and a click seeks where it lands, ' +
              'the focus staying on it; no seek speaks a report', async () => {
    const page = await openPage(browser, server.url, { width: 1280, height: 720 });
    try {
      await watchReports(page);
      await playSteered(page, 'long.mid');
      await waitFor(page, () => /^0:0[1-9] \//.test(window.velkaro.state.positionText), null, 20000);
      const slider = (await axNodes(page, ['slider'])).find((node) => node.name !== 'Level'); // the level's is the other
      assert.ok(slider, 'a slider in the accessibility tree');
      assert.deepStrictEqual([slider.name, slider.focusable, slider.valuemin, slider.valuemax],
                             ['Position in the song', true, 0, 1800]);
      // the tree's value is aria-valuenow's seconds; its text, aria-valuetext, Chromium's tree as the
      // protocol gives it leaves empty, so it is read where the tree takes it from
      const valueText = slider.valuetext || await page.$eval('#position-bar', (e) => e.getAttribute('aria-valuetext'));
      const seconds = /^0:0([1-9]) of 30:00$/.exec(valueText);
      assert.ok(seconds, `the value text "${valueText}"`);
      assert.ok(Math.abs(slider.value - Number(seconds[1])) <= 1, `the value ${slider.value} for "${valueText}"`);
      await page.focus('#position-bar');
      // key, the step it seeks by (from where the song is when the key is pressed)
      const steps = [['ArrowUp', 60000], ['ArrowRight', 10000], ['PageUp', 60000], ['ArrowDown', -60000],
                     ['ArrowLeft', -10000], ['PageDown', -60000], ['End', 'end'], ['Home', 'start']];
      for (const [key, stepMs] of steps) {
        const from = await page.evaluate(() => window.velkaro.state.positionAtMs);
        const at = await seekLands(page, () => page.keyboard.press(key));
        if (stepMs === 'start') assert.strictEqual(at, 0, `${key}: to the start`);
        else if (stepMs === 'end') {
          assert.strictEqual(at, await page.evaluate(() => window.velkaro.state.lengthMs), `${key}: to the end`);
        } else {
          const want = Math.max(from + stepMs, 0);
          assert.ok(at >= want && at < want + 1500, `${key}: from ${from} ms to ${at}, not ${want}`);
        }
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'position-bar', `${key}: the focus`);
      }
      const box = await (await page.$('#position-bar')).boundingBox();
      const at = await seekLands(page, () => page.mouse.click(box.x + box.width / 4, box.y + box.height / 2));
      assert.ok(Math.abs(at / 1800000 - 0.25) < 0.01, `a click at a quarter of the bar seeked to ${at} ms`);
      await waitFor(page, () => /^7:\d\d of 30:00$/.test(document.getElementById('position-bar')
        .getAttribute('aria-valuetext')), null, 5000);
      assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'position-bar', 'the click: the focus');
      const spoken = await reportsSpoken(page);
      assert.strictEqual(spoken.length, 1, `the song's report alone, once: ${JSON.stringify(spoken)}`);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('the text view, opened by its button, holds the screen as 50 lines of 80 characters, the ' +
              'terminal\'s --screen text at the song\'s end; it follows the screen about once a second, ' +
              'not every frame, and is no live region', async () => {
    const run = terminal('tracks.mid', ['--device', 'fm', '--opl-core', 'nuked', '--screen', 'text',
                                        '--render', 'out.wav']);
    assert.strictEqual(run.code, 0, run.stderr);
    const page = await openPage(browser, server.url + '?clock=virtual');
    try {
      const view = () => page.$eval('#screen-text', (e) => ({ text: e.textContent, hidden: e.hidden,
                                                              live: e.closest('[aria-live]') !== null }));
      assert.ok((await view()).hidden, 'closed at first');
      await page.click('#screen-text-open');
      assert.strictEqual(await page.$eval('#screen-text-open', (e) => e.getAttribute('aria-expanded')), 'true');
      const opened = await view();
      assert.ok(!opened.hidden && !opened.live, JSON.stringify(opened));
      const lines = opened.text.split('\n');
      assert.deepStrictEqual([lines.length, lines.every((line) => [...line].length === 80)], [50, true]);

      await page.evaluate((options) => window.velkaro.setOptions(options), { device: 'fm', core: 'nuked' });
      const before = await endedCount(page);
      await page.evaluate((b) => window.velkaro.play('tracks.mid', b, 'virtual'), songBytes('tracks.mid'));
      await waitFor(page, (n) => window.velkaro.state.waitingForKey || window.velkaro.state.ended.length > n,
                    before, 60000);
      await page.keyboard.press('Space');
      await endedAfter(page, before);
      await sleep(1500);
      assert.strictEqual(trimmedScreen((await view()).text), run.stdout.toString('utf8'), 'the view at the end');

      // live, the screen changes every frame: the view is rewritten about once a second; paused, it
      // catches up with the screen
      await page.evaluate(() => {
        window.viewWrites = 0;
        new MutationObserver(() => ++window.viewWrites)
          .observe(document.getElementById('screen-text'), { characterData: true, childList: true, subtree: true });
      });
      await setGeneralMidi(page, true);
      await page.evaluate((b) => window.velkaro.play('dense.mid', b, 'live'), songBytes('dense.mid'));
      await waitFor(page, () => window.velkaro.state.playing, null, 20000);
      await sleep(3500);
      const writes = await page.evaluate(() => window.viewWrites);
      assert.ok(writes >= 2 && writes <= 5, `the view written ${writes} times in 3.5 s`);
      await page.keyboard.press('Space');
      await waitFor(page, () => window.velkaro.state.paused, null, 5000);
      await sleep(1500);
      assert.strictEqual((await view()).text, await page.evaluate(() => window.velkaro.screenText()),
                         'the view, paused, is the screen');
      await page.click('#screen-text-open');
      assert.ok((await view()).hidden, 'its button closes it');
    } finally {
      await page.close();
    }
  });

  await check('the song\'s report and its closing report ("Done." in it) are spoken once each, ' +
              'as the terminal\'s screen shows them', async () => {
    const run = terminal('demo.mid', ['--device', 'fm', '--opl-core', 'nuked', '--screen', 'text',
                                      '--render', 'out.wav']);
    assert.strictEqual(run.code, 0, run.stderr);
    const page = await openPage(browser, server.url + '?clock=virtual');
    try {
      await watchReports(page);
      await page.evaluate((options) => window.velkaro.setOptions(options), { device: 'fm', core: 'nuked' });
      const before = await endedCount(page);
      await page.evaluate((b) => window.velkaro.play('demo.mid', b, 'virtual'), songBytes('demo.mid'));
      await waitFor(page, (n) => window.velkaro.state.waitingForKey || window.velkaro.state.ended.length > n,
                    before, 60000);
      await sleep(500); // frames go on while the song waits for its key: none is spoken
      await page.keyboard.press('Space');
      await endedAfter(page, before);
      await sleep(500);
      const spoken = await reportsSpoken(page);
      assert.strictEqual(spoken.length, 2, JSON.stringify(spoken));
      assert.match(spoken[0], /^Velkaro\nTicks = \d+\nTempo = \d+\n/);
      assert.strictEqual(spoken[1], reportOf(run.stdout.toString('utf8')), 'the closing report');
      assert.match(spoken[1], /^Done\./m);
    } finally {
      await page.close();
    }
  });

  // axe-core's checks with its best practices ("region", "landmark-*", "heading-order"...): window, when
  const axeStates = [[360, 640, 'idle'], [1280, 720, 'idle'], [360, 640, 'playing'], [1280, 720, 'playing'],
                     [844, 390, 'playing']];
  for (const [width, height, when] of axeStates) {
    await check(`axe-core with best practices finds nothing at ${width}x${height}, ${when}${when === 'playing' ?
      ', the text view open' : ''}; the main landmark and the screen's role are in the accessibility tree`,
    async () => {
      const page = await openPage(browser, server.url, { width, height });
      try {
        if (when === 'playing') {
          await playSteered(page, 'long.mid');
          await page.click('#screen-text-open');
          await sleep(1200);
        }
        await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
        const violations = await page.evaluate(async () => (await window.axe.run(document, {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
        })).violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`));
        assert.deepStrictEqual(violations, []);
        // a low window lays the screen out with `display: contents` on <main>: the landmark must stay
        const roles = (await axNodes(page, ['main', 'application'])).map(({ role, name }) => [role, name.split(':')[0]]);
        assert.deepStrictEqual(roles, [['main', ''], ['application', 'Screen']]);
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }
});
