// The page on a phone and in a zoomed window: rows of the screen tall enough
// to read (the page scrolls rather than shrink them), nothing past the right
// edge, the status row (and, on a low window, the transport) in view, every
// control big enough for a finger, no box moving while a song plays, and a
// tap on the position bar seeking where it lands.
//   node browser_layout_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, sleep, waitFor, check } = require('./page_support');

const [siteDir, , songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

const leastRowCss = 9;
const leastTouchCss = 44;

// name, viewport; low: the transport must be in view beside the screen
const windows = [
  ['phone 360x640', { width: 360, height: 640, deviceScaleFactor: 2, isMobile: true, hasTouch: true }, false],
  ['phone 390x844', { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, false],
  ['phone on its side 844x390', { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
                                  isLandscape: true }, true],
  // 1280x900 at 200% zoom: half the CSS pixels at twice the ratio, a mouse
  ['1280x900 zoomed to 200%', { width: 640, height: 450, deviceScaleFactor: 2 }, true],
];

const transport = ['stop', 'pause', 'previous', 'next'];

// Everything the layout places, as the page shows it now (page coordinates, so a scroll is no move).
const boxes = (page) => page.evaluate(() => {
  const ids = ['screen', 'status', 'position', 'position-bar', 'open', 'demo', 'stop', 'pause', 'previous', 'next',
               'controls', 'files'];
  return Object.fromEntries(ids.map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return [id, [r.left + scrollX, r.top + scrollY, r.width, r.height].map((v) => Math.round(v * 100) / 100)];
  }));
});

// What is within the window at scroll 0, and what runs past its right edge.
const inView = (page, ids) => page.evaluate((list) => {
  window.scrollTo(0, 0);
  return list.filter((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return !(r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth);
  });
}, ids);

const pastRightEdge = (page) => page.evaluate(() => {
  const out = [...document.body.querySelectorAll('*')].filter((e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.right > innerWidth + 0.5;
  }).map((e) => e.id || e.tagName);
  return { out, scrollWidth: document.documentElement.scrollWidth, innerWidth };
});

// The controls a finger must hit, each measured as it takes a tap (a box by its label).
const smallTargets = (page) => page.evaluate((least) => {
  const targets = [...document.querySelectorAll('button, select, input, a[href]')].filter((e) => {
    const style = getComputedStyle(e);
    return e.type !== 'file' && !e.closest('footer') && style.display !== 'none' && style.visibility !== 'hidden' &&
      e.getClientRects().length > 0 && !e.closest('[hidden]');
  });
  return targets.map((e) => {
    const r = (e.type === 'checkbox' ? e.closest('label') : e).getBoundingClientRect();
    return [e.id || e.textContent, Math.round(r.width), Math.round(r.height)];
  }).filter(([, width, height]) => width < least || height < least);
}, leastTouchCss);

const rowCss = (page) => page.evaluate(() => {
  const canvas = document.getElementById('screen');
  return { row: canvas.getBoundingClientRect().height / 50, cells: canvas.width % 80 === 0 && canvas.height % 50 === 0 };
});

async function playLong(page) {
  const bytes = [...fs.readFileSync(path.join(songsDir, 'long.mid'))];
  await page.evaluate((b) => window.velkaro.playList([{ name: 'long.mid', bytes: b }]), bytes);
  await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.lengthMs > 0 &&
                !document.getElementById('position').hidden, null, 20000);
}

runSuite('layout', () => serveSite(siteDir), async (browser, server) => {
  for (const [name, viewport, low] of windows) {
    await check(`${name}: rows of ${leastRowCss} CSS px at the least, nothing past the right edge, the status` +
                `${low ? ' and the transport' : ''} in view, ${viewport.hasTouch ? 'every control 44x44, ' : ''}` +
                'no box moving over a song, a tap at 75% of the bar seeks to 75%', async () => {
      const page = await openPage(browser, server.url, viewport);
      try {
        await page.$eval('#gm', (box) => { box.checked = true; box.dispatchEvent(new Event('change')); }); // the steering shows the bar
        const idle = await boxes(page);
        await playLong(page);
        const playing = await boxes(page);
        const { row, cells } = await rowCss(page);
        assert.ok(row >= leastRowCss - 0.01 && cells, `a row of ${row} CSS px, whole cells ${cells}`);
        const edge = await pastRightEdge(page);
        assert.ok(edge.scrollWidth <= edge.innerWidth && edge.out.length === 0, JSON.stringify(edge));
        assert.deepStrictEqual(await inView(page, ['status', ...(low ? ['position-bar', ...transport] : [])]), [],
                               'out of view at the top of the page');
        if (viewport.hasTouch) {
          assert.ok(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), 'touch: a coarse pointer');
          assert.deepStrictEqual(await smallTargets(page), [], 'under 44x44 CSS px');
          const bar = playing['position-bar'];
          assert.ok(bar[3] >= leastTouchCss, `the bar ${bar[3]} px tall`);
        }
        await page.screenshot({ path: path.join(outDir, `layout-${viewport.width}x${viewport.height}.png`) });
        await sleep(2500); // the position, the clock and the status change as the song plays
        await page.click('#pause');
        await waitFor(page, () => window.velkaro.state.paused, null, 5000);
        const paused = await boxes(page);
        assert.deepStrictEqual(playing, idle, 'moved as the song started');
        assert.deepStrictEqual(paused, playing, 'moved as the song played and paused');
        await page.click('#pause');
        await waitFor(page, () => !window.velkaro.state.paused, null, 5000);

        // a tap three quarters along the bar, wherever the bar sits
        const ended = await page.evaluate(() => window.velkaro.state.ended.length);
        const box = await (await page.$('#position-bar')).boundingBox();
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.$eval('#position-bar', (e) => e.scrollIntoView({ block: 'nearest' }));
        const shown = await (await page.$('#position-bar')).boundingBox();
        const at = { x: shown.x + shown.width * 0.75, y: shown.y + shown.height / 2 };
        if (viewport.hasTouch) await page.touchscreen.tap(at.x, at.y);
        else await page.mouse.click(at.x, at.y);
        await waitFor(page, (n) => window.velkaro.state.ended.length > n && window.velkaro.state.playing, ended, 20000);
        const fraction = await page.evaluate(() => window.velkaro.state.positionAtMs / window.velkaro.state.lengthMs);
        assert.ok(Math.abs(fraction - 0.75) < 0.01, `seeked to ${fraction} (the bar ${JSON.stringify(box)})`);
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }

  await check('a line longer than the status row keeps its height, cut with an ellipsis and whole in its title; ' +
              'the page lets a pinch zoom it', async () => {
    const page = await openPage(browser, server.url,
                                { width: 360, height: 640, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    try {
      const viewport = await page.$eval('meta[name=viewport]', (meta) => meta.content);
      assert.doesNotMatch(viewport, /user-scalable\s*=\s*(no|0)|maximum-scale/, viewport);
      const row = () => page.$eval('#status', (e) => ({ height: e.getBoundingClientRect().height, text: e.textContent,
                                                       title: e.title, cut: e.scrollWidth > e.clientWidth,
                                                       overflow: getComputedStyle(e).textOverflow }));
      const idle = await row();
      await page.click('#demo'); // "Playing demo.mid: keys go to the player (...)": wider than 360 px
      await waitFor(page, () => window.velkaro.state.playing, null, 20000);
      const playing = await row();
      assert.ok(playing.text.startsWith('Playing') && playing.cut && playing.overflow === 'ellipsis',
                JSON.stringify(playing));
      assert.strictEqual(playing.title, playing.text);
      assert.strictEqual(playing.height, idle.height, 'the row grew');
    } finally {
      await page.close();
    }
  });

  await check('at 320 px nothing runs past the right edge, idle or playing', async () => {
    const page = await openPage(browser, server.url,
                                { width: 320, height: 568, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    try {
      await page.$eval('#gm', (box) => { box.checked = true; });
      for (const when of ['idle', 'playing']) {
        if (when === 'playing') await playLong(page);
        const edge = await pastRightEdge(page);
        assert.ok(edge.scrollWidth <= edge.innerWidth && edge.out.length === 0, `${when}: ${JSON.stringify(edge)}`);
        assert.ok((await rowCss(page)).row >= leastRowCss - 0.01, `${when}: rows of 9 CSS px`);
      }
      await page.screenshot({ path: path.join(outDir, 'layout-320x568.png'), fullPage: true });
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });
});
