// What a newcomer meets: General MIDI ticked on a first visit and kept as
// they set it, a line under the box saying what the page does without it;
// a ?song= link the page cannot take said on the status row; focus left
// where the visitor put it when a song starts; the Loops hint shown whole.
//   node browser_first_visit_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const path = require('path');
const { serveSite, runSuite, openPage, waitFor, check } = require('./page_support');

const [siteDir, , songsDir] = process.argv.slice(2).map((arg) => path.resolve(arg));

const status = (page) => page.$eval('#status', (e) => e.textContent);
const generalMidi = (page) => page.evaluate(() => ({
  ticked: document.getElementById('gm').checked,
  line: document.getElementById('gm-off').checkVisibility() ? document.getElementById('gm-off').textContent.trim() : null,
}));

async function reload(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.velkaro !== undefined);
  await page.evaluate(() => window.velkaro.ready);
}

runSuite('first visit', () => serveSite(siteDir, { '/50%off.mid': path.join(songsDir, '50%off.mid') }), async (browser, server) => {
  // first in this browser: nothing kept yet
  await check('a first visit has General MIDI ticked; unticked, a line says what that is, and both are kept', async () => {
    const page = await openPage(browser, server.url, undefined, { firstVisit: true });
    try {
      const off = { ticked: false, line: 'as written: every key ends the song, no pause or seek' };
      assert.deepStrictEqual(await generalMidi(page), { ticked: true, line: null });
      await page.click('#gm');
      assert.deepStrictEqual(await generalMidi(page), off);
      await reload(page);
      assert.deepStrictEqual(await generalMidi(page), off, 'unticked after a reload');
      await page.click('#gm');
      await reload(page);
      assert.deepStrictEqual(await generalMidi(page), { ticked: true, line: null }, 'ticked again after a reload');
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  // a '%' that escapes nothing, and addresses that are no song's
  for (const query of ['%zz', '50%2off.mid', 'a%', encodeURIComponent('mailto:someone@example.com'),
                       encodeURIComponent('javascript:alert(1)')]) {
    await check(`?song=${query} says the link's song address is malformed, and nothing is fetched`, async () => {
      const page = await openPage(browser, `${server.url}?clock=virtual&song=${query}`);
      try {
        await waitFor(page, () => document.getElementById('status').classList.contains('error'), null, 5000);
        const address = new URLSearchParams(`song=${query}`).get('song');
        assert.strictEqual(await status(page), `velkaro: this link's song address is malformed: ${address}`);
        assert.strictEqual(await page.evaluate(() => window.velkaro.state.playing), false);
        assert.ok(!page.requests.slice(1).some((url) => url.endsWith('.mid') || url.includes('zz')), page.requests.join('\n'));
      } finally {
        await page.close();
      }
    });
  }

  await check('a song started from a control leaves focus on it, by key and by click', async () => {
    const page = await openPage(browser, server.url); // as written: any key on the screen ends the song
    try {
      for (const start of [(p) => p.keyboard.press('Enter'), (p) => p.click('#demo')]) {
        await page.focus('#demo');
        await start(page);
        await waitFor(page, () => window.velkaro.state.playing, null, 20000);
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'demo');
        assert.match(await status(page), /^Playing demo\.mid: click the screen or Tab/);
        await page.click('#stop');
        await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
      }
      // the screen's own keys still reach a song once the visitor gives it focus
      await page.focus('#demo');
      await page.keyboard.press('Enter');
      await waitFor(page, () => window.velkaro.state.playing, null, 20000);
      await page.focus('#screen');
      await page.keyboard.press('Space');
      await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });
  await check('the Loops field shows its hint whole', async () => {
    const page = await openPage(browser, server.url);
    try {
      const fit = await page.$eval('#loop', (field) => {
        const style = getComputedStyle(field);
        const context = document.createElement('canvas').getContext('2d');
        context.font = style.font;
        const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { text: field.placeholder, width: context.measureText(field.placeholder).width, room };
      });
      assert.strictEqual(fit.text, 'until a key');
      assert.ok(fit.width <= fit.room, `"${fit.text}" is ${fit.width} px in ${fit.room} px`);
    } finally {
      await page.close();
    }
  });
});
