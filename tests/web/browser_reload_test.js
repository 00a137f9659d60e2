// What the page takes from its address and its storage as it loads: a
// ?song= name decoded once (50%25off.mid is the file 50%off.mid, fetched as
// such), a malformed address said on the status row; every setting a user
// changed comes back after a reload, ticked boxes and unticked ones alike,
// and a setting changed beside a refused one is kept all the same.
//   node browser_reload_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const path = require('path');
const { serveSite, runSuite, openPage, waitFor, check } = require('./page_support');

const [siteDir, , songsDir] = process.argv.slice(2).map((arg) => path.resolve(arg));

const status = (page) => page.$eval('#status', (e) => e.textContent);

// The controls as a user sets them: a select chosen, a field typed into
// (Enter commits it), a box clicked where it differs, a slider moved by its keys.
async function setControl(page, id, value) {
  const kind = await page.$eval(`#${id}`, (e) => (e.tagName === 'SELECT' ? 'select' : e.type));
  if (kind === 'select') await page.select(`#${id}`, value);
  else if (kind === 'range') {
    await page.focus(`#${id}`);
    const steps = Number(value) - Number(await page.$eval(`#${id}`, (e) => e.value));
    for (let i = 0; i < Math.abs(steps); ++i) await page.keyboard.press(steps > 0 ? 'ArrowRight' : 'ArrowLeft');
  }
  else if (kind === 'checkbox') {
    if ((await page.$eval(`#${id}`, (e) => e.checked)) !== value) await page.click(`#${id}`);
  } else {
    await page.click(`#${id}`, { clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.keyboard.type(value);
    await page.keyboard.press('Enter');
  }
}

const controlValues = (page, ids) => page.evaluate((list) => Object.fromEntries(list.map((id) => {
  const control = document.getElementById(id);
  return [id, control.type === 'checkbox' ? control.checked : control.value];
})), ids);

async function reload(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.velkaro !== undefined);
  await page.evaluate(() => window.velkaro.ready);
}

// Each set differs from the page's defaults, and the second puts the boxes back.
const settingSets = [
  { device: '2', core: 'mame', gain: '-4', transpose: '3', 'skip-unknown': true, gm: true, loop: '2', fade: '3',
    'make-wav': false, 'make-vgm': true, 'make-log': false },
  { device: '4', core: 'none', gain: '12', transpose: '-7', 'skip-unknown': false, gm: false, loop: '', fade: '0',
    'make-wav': true, 'make-vgm': false, 'make-log': true },
];

// the files with such names beside the page, as a host serves them
const beside = { '/50%off.mid': path.join(songsDir, '50%off.mid'), '/with space.mid': path.join(songsDir, 'demo.mid') };
runSuite('reload', () => serveSite(siteDir, beside), async (browser, server) => {
  const links = [['50%25off.mid', '50%off.mid', '50%25off.mid'], ['with%20space.mid', 'with space.mid', 'with%20space.mid']];
  for (const [query, name, requested] of links) {
    await check(`?song=${query} plays the file "${name}", fetched as ${requested}`, async () => {
      const page = await openPage(browser, `${server.url}?clock=virtual&song=${query}`);
      try {
        await waitFor(page, () => window.velkaro.state.waitingForKey, null, 20000);
        assert.strictEqual(await status(page), `${name} has ended: press a key or tap the screen`);
        assert.ok(page.requests.includes(server.url + requested), page.requests.join('\n'));
        assert.match(await page.evaluate(() => window.velkaro.screenDump('text')), /\S/, 'the song on the screen');
      } finally {
        await page.close();
      }
    });
  }

  await check('a ?song= address that cannot be a URL says so on the status row, and nothing plays', async () => {
    const page = await openPage(browser, `${server.url}?song=${encodeURIComponent('http://[')}`);
    try {
      await waitFor(page, () => document.getElementById('status').classList.contains('error'), null, 5000);
      assert.strictEqual(await status(page), "velkaro: this link's song address is malformed: http://[");
      assert.strictEqual(await page.evaluate(() => window.velkaro.state.playing), false);
    } finally {
      await page.close();
    }
  });

  await check('every setting changed comes back after a reload, boxes ticked and unticked', async () => {
    const page = await openPage(browser, server.url);
    try {
      for (const set of settingSets) {
        for (const [id, value] of Object.entries(set)) await setControl(page, id, value);
        await reload(page);
        assert.deepStrictEqual(await controlValues(page, Object.keys(set)), set);
      }
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('a box ticked while a field is refused is kept; the refused value is not', async () => {
    const page = await openPage(browser, server.url);
    try {
      await setControl(page, 'transpose', '-2');
      await setControl(page, 'transpose', '99');
      assert.strictEqual(await status(page), 'velkaro: --transpose: 99 is out of range (-60 to +60)');
      await setControl(page, 'gm', true);
      await reload(page);
      assert.deepStrictEqual(await controlValues(page, ['transpose', 'gm']), { transpose: '-2', gm: true });
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });
});
