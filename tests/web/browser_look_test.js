// How the page looks and where it leaves the visitor: a light scheme beside
// the dark one (the 80x50 screen drawn the same in both, axe's contrast
// clean in both), the level as a slider in whole dB with a mute toggle,
// both reaching the sound at once and kept for the next visit, and focus
// left where the visitor put it as songs start and are steered.
//   node browser_look_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, sleep, waitFor, check } = require('./page_support');

const [siteDir, , songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

const windows = [
  ['phone 360x640', { width: 360, height: 640, deviceScaleFactor: 2, isMobile: true, hasTouch: true }],
  ['phone 390x844', { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }],
  ['phone on its side 844x390', { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
                                  isLandscape: true }],
  ['1280x900 zoomed to 200%', { width: 640, height: 450, deviceScaleFactor: 2 }],
];

const songBytes = (name) => [...fs.readFileSync(path.join(songsDir, name))];
const active = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
const tickGeneralMidi = (page) => page.$eval('#gm', (box) => {
  box.checked = true;
  box.dispatchEvent(new Event('change'));
});

// The relative luminance of a computed colour, 0 (black) to 1 (white).
const luminance = (page, selector, property) => page.$eval(selector, (e, name) => {
  const [r, g, b] = getComputedStyle(e)[name].match(/\d+(\.\d+)?/g).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}, property);

// The canvas as the page draws it now (blinking cells shown), as a digest.
const screenPixels = (page) => page.evaluate(async () => {
  state.blinkOn = true;
  drawScreen();
  const pixels = document.getElementById('screen').getContext('2d')
    .getImageData(0, 0, canvas.width, canvas.height).data;
  const digest = await crypto.subtle.digest('SHA-256', pixels);
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
});

const axeViolations = async (page) => {
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  return page.evaluate(async () => (await window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
  })).violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`));
};

// The loudest sample the synth sends out over `ms`, read by an analyser beside the speakers.
const loudest = (page, ms) => page.evaluate(async (wait) => {
  const audio = window.velkaro.state.audio;
  const analyser = audio.context.createAnalyser();
  audio.node.connect(analyser);
  const samples = new Float32Array(analyser.fftSize);
  let peak = 0;
  for (const end = performance.now() + wait; performance.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    analyser.getFloatTimeDomainData(samples);
    for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
  }
  audio.node.disconnect(analyser);
  return peak;
}, ms);

const slider = (page) => page.$eval('#gain', (e) => ({
  min: e.min, max: e.max, step: e.step, value: e.value, text: e.getAttribute('aria-valuetext'),
  shown: document.getElementById('level-text').textContent,
  mute: document.getElementById('mute').getAttribute('aria-pressed'),
}));

async function reload(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.velkaro !== undefined);
  await page.evaluate(() => window.velkaro.ready);
}

// Songs opened together through the page's Open button, as a visitor picks them.
async function openSongs(page, names) {
  await page.focus('#open');
  await (await page.$('#file')).uploadFile(...names.map((name) => path.join(songsDir, name)));
  await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.steering, null, 20000);
}

const playingAt = (page, at, ended) => waitFor(page, ([n, where]) => window.velkaro.state.ended.length > n &&
  window.velkaro.state.playing && window.velkaro.state.list.at === where, [ended, at], 20000);

runSuite('look', () => serveSite(siteDir), async (browser, server) => {
  for (const [name, viewport] of windows) {
    await check(`${name}: a light scheme for a light system, the screen drawn the same, axe clean in both`,
                async () => {
      const page = await openPage(browser, server.url + '?clock=virtual', viewport);
      try {
        await page.evaluate((b) => window.velkaro.playList([{ name: 'demo.mid', bytes: b }]), songBytes('demo.mid'));
        await waitFor(page, () => window.velkaro.state.waitingForKey, null, 20000);
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
        const dark = { page: await luminance(page, 'body', 'backgroundColor'), screen: await screenPixels(page),
                       axe: await axeViolations(page) };
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
        const light = { page: await luminance(page, 'body', 'backgroundColor'), screen: await screenPixels(page),
                        axe: await axeViolations(page) };
        await page.screenshot({ path: path.join(outDir, `look-light-${viewport.width}x${viewport.height}.png`) });
        assert.ok(dark.page < 0.05, `a dark page: luminance ${dark.page}`);
        assert.ok(light.page > 0.8, `a light page: luminance ${light.page}`);
        assert.ok(await luminance(page, 'body', 'color') < 0.1, 'dark ink on the light page');
        assert.strictEqual(light.screen, dark.screen, 'the screen keeps its own colours');
        assert.deepStrictEqual(dark.axe, [], 'dark');
        assert.deepStrictEqual(light.axe, [], 'light');
      } finally {
        await page.close();
      }
    });
  }

  await check('the level is a slider of -30 to +20 dB in 1 dB steps in the terminal\'s words, reaching the sound ' +
              'at once; + and - on the screen move it; kept for the next visit', async () => {
    const page = await openPage(browser, server.url);
    try {
      assert.deepStrictEqual(await slider(page),
                             { min: '-30', max: '20', step: '1', value: '0', text: '+0 dB', shown: '+0 dB', mute: 'false' });
      await page.focus('#gain');
      await page.keyboard.press('End');
      await waitFor(page, () => document.getElementById('gain').getAttribute('aria-valuetext') === '+20 dB', null, 5000);
      await page.keyboard.press('Home');
      await waitFor(page, () => document.getElementById('gain').getAttribute('aria-valuetext') === '-30 dB', null, 5000);
      for (let i = 0; i < 25; ++i) await page.keyboard.press('ArrowRight');
      await tickGeneralMidi(page);
      await page.evaluate((b) => window.velkaro.playList([{ name: 'long.mid', bytes: b }]), songBytes('long.mid'));
      await waitFor(page, () => window.velkaro.state.audio.status && window.velkaro.state.lengthMs > 0, null, 20000);
      await waitFor(page, () => window.velkaro.state.audio.status.gainDb === -5, null, 5000);
      assert.match(await page.$eval('#position-text', (e) => e.textContent), / -5 dB$/);
      // dragged with a pointer: the synth follows while the slider moves
      await page.$eval('#gain', (e) => { e.value = '7'; e.dispatchEvent(new Event('input', { bubbles: true })); });
      await waitFor(page, () => window.velkaro.state.audio.status.gainDb === 7 &&
                    document.getElementById('position-text').textContent.endsWith(' +7 dB'), null, 5000);
      assert.strictEqual((await slider(page)).text, '+7 dB');
      await page.focus('#screen');
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      await waitFor(page, () => window.velkaro.state.audio.status.gainDb === 5, null, 5000);
      assert.deepStrictEqual(await slider(page).then(({ value, text, shown }) => [value, text, shown]),
                             ['5', '+5 dB', '+5 dB']);
      await page.keyboard.press('q');
      await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
      await reload(page);
      assert.deepStrictEqual(await slider(page).then(({ value, text }) => [value, text]), ['5', '+5 dB']);
      // a gain kept from the field the slider replaced stays exact, shown at the step its text names
      await page.evaluate(() => localStorage.setItem('velkaro-settings', '{"gain":"-4.5"}'));
      await reload(page);
      await waitFor(page, () => document.getElementById('gain').getAttribute('aria-valuetext') === '-5 dB', null, 5000);
      assert.strictEqual((await slider(page)).value, '-5');
      assert.strictEqual(await page.evaluate(() => options('live').gainDb), -4.5);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('Mute silences the sound and keeps the level; unmuted, the level is back; kept for the next visit',
              async () => {
    const page = await openPage(browser, server.url);
    try {
      await tickGeneralMidi(page);
      await page.evaluate(() => window.velkaro.setOptions({ gain: -3 }));
      await page.evaluate((b) => window.velkaro.playList([{ name: 'long.mid', bytes: b }]), songBytes('long.mid'));
      await waitFor(page, () => window.velkaro.state.audio.status && window.velkaro.state.lengthMs > 0, null, 20000);
      assert.ok(await loudest(page, 1500) > 0.001, 'sound before Mute');
      await page.click('#mute');
      await waitFor(page, () => window.velkaro.state.audio.status.muted === true, null, 5000);
      assert.strictEqual((await slider(page)).mute, 'true');
      assert.strictEqual(await loudest(page, 1500), 0, 'muted');
      assert.match(await page.$eval('#position-text', (e) => e.textContent), / -3 dB \(muted\)$/);
      assert.ok(await page.evaluate(() => window.velkaro.state.playing), 'the song plays on, muted');
      await page.click('#mute');
      await waitFor(page, () => window.velkaro.state.audio.status.muted === false, null, 5000);
      assert.ok(await loudest(page, 1500) > 0.001, 'sound after unmuting');
      assert.strictEqual(await page.evaluate(() => window.velkaro.state.audio.status.gainDb), -3, 'the level kept');
      assert.deepStrictEqual(await slider(page).then(({ value, mute }) => [value, mute]), ['-3', 'false']);
      await page.click('#mute');
      await page.click('#stop');
      await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
      await reload(page);
      assert.strictEqual((await slider(page)).mute, 'true', 'muted after a reload');
      await page.evaluate((b) => window.velkaro.playList([{ name: 'long.mid', bytes: b }]), songBytes('long.mid'));
      await waitFor(page, () => window.velkaro.state.audio.status && window.velkaro.state.lengthMs > 0, null, 20000);
      assert.strictEqual(await page.evaluate(() => window.velkaro.state.audio.status.muted), true, 'the sound muted');
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('Pause, Next and Previous keep the focus, clicked or pressed; a song opened keeps it on Open',
              async () => {
    const page = await openPage(browser, server.url);
    try {
      await tickGeneralMidi(page);
      await openSongs(page, ['long.mid', 'long.mid', 'long.mid']);
      assert.strictEqual(await active(page), 'open');
      await page.click('#pause');
      await waitFor(page, () => window.velkaro.state.paused, null, 5000);
      assert.strictEqual(await active(page), 'pause');
      await page.keyboard.press('Enter');
      await waitFor(page, () => !window.velkaro.state.paused, null, 5000);
      assert.strictEqual(await active(page), 'pause');
      let ended = await page.evaluate(() => window.velkaro.state.ended.length);
      await page.click('#next');
      await playingAt(page, 1, ended);
      assert.strictEqual(await active(page), 'next');
      ended = await page.evaluate(() => window.velkaro.state.ended.length);
      await page.keyboard.press('Enter');
      await playingAt(page, 2, ended);
      assert.strictEqual(await active(page), 'next', 'Enter on Next');
      ended = await page.evaluate(() => window.velkaro.state.ended.length);
      await page.click('#previous');
      await playingAt(page, 1, ended);
      await sleep(300); // nothing takes the focus a moment later
      assert.strictEqual(await active(page), 'previous');
      assert.match(await page.$eval('#status', (e) => e.textContent), /^Playing long\.mid \(2 of 3\): click the screen/);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('a song started from the screen leaves it the focus, and its keys go on steering', async () => {
    const page = await openPage(browser, server.url);
    try {
      await tickGeneralMidi(page);
      await openSongs(page, ['gm.mid', 'gm.mid']);
      let ended = await page.evaluate(() => window.velkaro.state.ended.length);
      await page.click('#next'); // the last song, which waits for a key at its end
      await playingAt(page, 1, ended);
      await waitFor(page, () => window.velkaro.state.waitingForKey, null, 20000);
      assert.strictEqual(await active(page), 'next');
      await page.click('#screen'); // the visitor gives the screen the keys: a tap at the end is a key too
      await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
      assert.strictEqual(await active(page), 'screen');
      await openSongs(page, ['long.mid', 'long.mid']);
      await page.focus('#screen');
      ended = await page.evaluate(() => window.velkaro.state.ended.length);
      await page.keyboard.press('n');
      await playingAt(page, 1, ended);
      assert.strictEqual(await active(page), 'screen');
      await page.keyboard.press('Space');
      await waitFor(page, () => window.velkaro.state.paused, null, 5000);
      await page.keyboard.press('+');
      await waitFor(page, () => document.getElementById('gain').value === '1', null, 5000);
      assert.match(await page.$eval('#status', (e) => e.textContent), /^Paused long\.mid \(2 of 2\)/);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  // upright: the screen, then what goes with it, then the controls below
  for (const [name, viewport] of [windows[0], windows[1]]) {
    await check(`${name}: Tab goes as the page reads, the screen first`, async () => {
      const page = await openPage(browser, server.url, viewport);
      try {
        await tickGeneralMidi(page);
        await page.evaluate((b) => window.velkaro.playList([{ name: 'long.mid', bytes: b }]), songBytes('long.mid'));
        await waitFor(page, () => window.velkaro.state.lengthMs > 0 && !document.getElementById('position').hidden,
                      null, 20000);
        const reachable = await page.evaluate(() => [...document.querySelectorAll('button, input, select, a[href], [tabindex]')]
          .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0)
          .map((e) => e.id || e.textContent.trim()));
        await page.evaluate(() => { // Tab from the page's start, as on arrival
          const start = document.createElement('button');
          document.body.prepend(start);
          start.focus();
          start.remove();
        });
        const visited = [];
        for (let i = 0; i < reachable.length; ++i) {
          await page.keyboard.press('Tab');
          visited.push(await page.evaluate(() => {
            const e = document.activeElement, r = e.getBoundingClientRect();
            return { id: e.id || e.textContent.trim(), top: r.top + scrollY, bottom: r.bottom + scrollY, left: r.left };
          }));
        }
        assert.strictEqual(visited[0].id, 'screen');
        assert.deepStrictEqual(visited.map((v) => v.id).sort(), [...reachable].sort(), 'each control once');
        // each next one to the right of the last on its line, or on a line below it
        const backwards = visited.slice(1).filter((v, i) => {
          const last = visited[i];
          const sameLine = v.top < last.bottom && v.bottom > last.top;
          return sameLine ? v.left <= last.left : v.top < last.top;
        });
        assert.deepStrictEqual(backwards.map((v) => v.id), [], `against the order shown: ${visited.map((v) => v.id)}`);
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }

  await check('a phone on its side keeps <main> a landmark with the screen in it', async () => {
    const page = await openPage(browser, server.url, windows[2][1]);
    try {
      assert.strictEqual(await page.$eval('main', (e) => getComputedStyle(e).display), 'contents');
      const tree = await page.accessibility.snapshot({ interestingOnly: false });
      const find = (node, role) => (node.role === role ? node : (node.children || []).map((c) => find(c, role)).find(Boolean));
      const main = find(tree, 'main');
      assert.ok(main, 'no main landmark');
      assert.ok(find(main, 'application'), 'the screen outside the main landmark');
    } finally {
      await page.close();
    }
  });
});
