// A seek from the position slider restarts the song from the seek point;
// the position line stays shown over that restart, so the slider keeps
// the focus at every frame (it never drops to the page's body for one).
//   node browser_seek_focus_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, waitFor, check } = require('./page_support');

const [siteDir, , songsDir] = process.argv.slice(2).map((arg) => path.resolve(arg));

// Each animation frame's focused element and whether the position line shows, until stopped.
const watchFrames = (page) => page.evaluate(() => {
  window.framesSeen = [];
  window.framesWatched = true;
  const look = () => {
    if (!window.framesWatched) return;
    window.framesSeen.push({ focus: document.activeElement ? document.activeElement.id || document.activeElement.tagName : '',
                             hidden: document.getElementById('position').hidden });
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
});
const framesSeen = (page) => page.evaluate(() => { window.framesWatched = false; return window.framesSeen; });

runSuite('seek focus', () => serveSite(siteDir), async (browser, server) => {
  const page = await openPage(browser, server.url);
  await check('across seeks from the slider (its keys and a click) the slider has the focus and the position ' +
              'line shows at every animation frame, and the seek lands', async () => {
    await page.$eval('#gm', (box) => { box.checked = true; });
    const bytes = [...fs.readFileSync(path.join(songsDir, 'long.mid'))];
    await page.evaluate((b) => window.velkaro.playList([{ name: 'long.mid', bytes: b }]), bytes);
    await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.lengthMs > 0 &&
                  !document.getElementById('position').hidden, null, 20000);
    await page.focus('#position-bar');
    const box = await (await page.$('#position-bar')).boundingBox();
    const acts = [['ArrowUp', () => page.keyboard.press('ArrowUp')], ['End', () => page.keyboard.press('End')],
                  ['Home', () => page.keyboard.press('Home')],
                  ['a click', () => page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)]];
    const seen = [];
    for (const [name, act] of acts) {
      const before = await page.evaluate(() => window.velkaro.state.ended.length);
      await watchFrames(page);
      await act();
      // the restart has played a while: its position told since it started
      await waitFor(page, (n) => window.velkaro.state.ended.length > n && window.velkaro.state.playing &&
                    window.velkaro.state.clockMs > window.velkaro.state.startsAt, before, 20000);
      const frames = await framesSeen(page);
      assert.ok(frames.length >= 2, `${name}: frames were watched (${frames.length})`);
      const off = frames.filter((frame) => frame.focus !== 'position-bar' || frame.hidden);
      assert.deepStrictEqual(off, [], `${name}: frames without the slider focused and shown`);
      seen.push(frames.length);
    }
    assert.ok(await page.evaluate(() => Math.abs(window.velkaro.state.startsAt - 900000) < 1000),
              'the click at the middle seeked there');
    return `frames watched: ${seen.join(', ')}`;
  });
});
