// The page people keep: installable (its manifest and service worker), once
// visited it loads and plays offline (the demo, and a song a link opened),
// a rebuilt site replaces the kept one without touching a page still open
// on the old; the Media Session names the song, and its actions reach the
// player as the page's buttons do.
//   node browser_offline_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { serveSite, launchBrowser, openPage, sleep, waitFor, results, check } = require('./page_support');

const [siteDir, , songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const sourceDir = path.resolve(__dirname, '..', '..');

const status = (page) => page.$eval('#status', (e) => e.textContent);
const songBytes = (song) => [...fs.readFileSync(path.join(songsDir, song))];

// A site of its own for each check, which a rebuild may change.
function siteCopy(name) {
  const dir = path.join(outDir, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.cpSync(siteDir, dir, { recursive: true });
  return dir;
}

// As the build does: the worker written anew from the site's files.
function rebuildWorker(dir) {
  const files = fs.readdirSync(dir).filter((name) => name !== 'velkaro_offline.js');
  childProcess.execFileSync('python3', [path.join(sourceDir, 'web/site_files.py'), path.join(sourceDir, 'web/velkaro_offline.js'),
                                        dir, path.join(dir, 'velkaro_offline.js'), ...files]);
}

// The server stopped, its open connections too, and the browser offline.
async function goOffline(server, page) {
  server.close();
  await sleep(200);
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
}

const controlled = (page) => waitFor(page, () => navigator.serviceWorker.controller !== null, null, 30000);
const siteCaches = (page) => page.evaluate(async () => (await caches.keys()).filter((name) => name.startsWith('velkaro-site-')));
const fetchedText = (page, name) => page.evaluate((n) => fetch(n).then((response) => response.text()), name);

async function reload(page, url) {
  await (url ? page.goto(url, { waitUntil: 'load' }) : page.reload({ waitUntil: 'load' }));
  await page.waitForFunction(() => window.velkaro !== undefined, { timeout: 20000 });
  await page.evaluate(() => window.velkaro.ready);
}

async function playsDemo(page) {
  await page.click('#demo');
  await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.change > 0 &&
                /^Playing demo\.mid/.test(document.getElementById('status').textContent) &&
                window.velkaro.state.audio.state !== 'starting', null, 20000);
  assert.match(await page.evaluate(() => window.velkaro.screenDump('text')), /\S/, 'the screen drew');
  assert.strictEqual(await page.evaluate(() => window.velkaro.state.audio.state), 'ready', 'the sound started');
}

// The Media Session's handlers and positions as the page sets them.
function captureMediaSession() {
  const session = navigator.mediaSession;
  window.mediaSeen = { handlers: {}, positions: [], titles: [], cleared: [] };
  let metadata = null;
  Object.defineProperty(session, 'metadata', {
    get: () => metadata,
    set: (value) => {
      metadata = value;
      window.mediaSeen.titles.push(value && value.title);
    },
  });
  const setHandler = session.setActionHandler.bind(session);
  session.setActionHandler = (action, handler) => {
    window.mediaSeen.handlers[action] = handler;
    if (!handler) window.mediaSeen.cleared.push(action);
    setHandler(action, handler);
  };
  const setPosition = session.setPositionState.bind(session);
  session.setPositionState = (position) => {
    window.mediaSeen.positions.push(position || null);
    setPosition(position);
  };
}

async function mediaPage(browser, url) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(captureMediaSession);
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await reload(page, url);
  return page;
}

const mediaView = (page) => page.evaluate(() => {
  const metadata = navigator.mediaSession.metadata;
  return { title: metadata && metadata.title, artist: metadata && metadata.artist,
           state: navigator.mediaSession.playbackState,
           offered: Object.keys(window.mediaSeen.handlers).filter((action) => window.mediaSeen.handlers[action]).sort() };
});
const act = (page, action, details) => page.evaluate((a, d) => window.mediaSeen.handlers[a]({ action: a, ...d }), action, details);

(async () => {
  fs.mkdirSync(outDir, { recursive: true });

  await check('Chromium finds the page installable: a manifest named Velkaro, no installability errors', async () => {
    const server = await serveSite(siteCopy('offline-install'));
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser, server.url);
      await controlled(page);
      const cdp = await page.createCDPSession();
      const manifest = await cdp.send('Page.getAppManifest');
      assert.deepStrictEqual(manifest.errors, []);
      assert.strictEqual(JSON.parse(manifest.data).name, 'Velkaro');
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepStrictEqual(installabilityErrors, []);
      // each icon the manifest names decodes at the size it claims
      const icons = await page.evaluate(async (list) => Promise.all(list.map(async (icon) => {
        const response = await fetch(icon.src);
        if (icon.sizes === 'any') return response.ok ? 'any' : response.status; // a drawing, of no one size
        const image = await createImageBitmap(await response.blob());
        return `${image.width}x${image.height}`;
      })), JSON.parse(manifest.data).icons);
      assert.deepStrictEqual(icons, JSON.parse(manifest.data).icons.map((icon) => icon.sizes));
      assert.ok(icons.includes('512x512') && icons.includes('192x192'), icons.join());
    } finally {
      await browser.close();
      server.close();
    }
  });

  await check('once visited, with the server stopped and the browser offline, the page loads and plays the demo, ' +
              'and the song a link opened on the first visit', async () => {
    const server = await serveSite(siteCopy('offline-visit'), { '/linked.mid': path.join(songsDir, 'gm.mid') });
    const browser = await launchBrowser();
    try {
      const linked = `${server.url}?clock=virtual&song=linked.mid`;
      const page = await openPage(browser, linked);
      await waitFor(page, () => window.velkaro.state.ended.some((one) => one.name === 'linked.mid'), null, 20000);
      await controlled(page);
      await waitFor(page, () => caches.match('linked.mid').then((kept) => kept !== undefined), null, 10000);
      await goOffline(server, page);
      await reload(page, server.url);
      await playsDemo(page);
      await reload(page, linked);
      await waitFor(page, () => window.velkaro.state.ended.some((one) => one.name === 'linked.mid' && one.code === 0), null, 20000);
      assert.doesNotMatch(await status(page), /could not fetch/);
    } finally {
      await browser.close();
    }
  });

  await check('a rebuilt site replaces the kept one on the next load; a page open on the old build keeps ' +
              'playing and keeps its files until it closes', async () => {
    const dir = siteCopy('offline-rebuild');
    const server = await serveSite(dir);
    const browser = await launchBrowser();
    try {
      const old = await openPage(browser, server.url);
      await controlled(old);
      const [oldCache] = await siteCaches(old);
      assert.ok(oldCache, 'a site cache');
      await playsDemo(old);
      const oldCss = fs.readFileSync(path.join(dir, 'velkaro.css'), 'utf8');
      fs.appendFileSync(path.join(dir, 'velkaro.css'), '\n/* rebuilt */\n');
      rebuildWorker(dir);
      // the new build's worker takes over the open page too, once it has kept the new files
      await old.evaluate(async () => {
        const taken = new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve));
        await (await navigator.serviceWorker.ready).update();
        await taken;
      });
      const fresh = await openPage(browser, server.url);
      const [newCache] = (await siteCaches(fresh)).filter((name) => name !== oldCache);
      assert.match(await fetchedText(fresh, 'velkaro.css'), /\/\* rebuilt \*\//, 'the new load has the new build');
      assert.strictEqual(await fetchedText(old, 'velkaro.css'), oldCss, 'the open page keeps its build');
      assert.ok(await old.evaluate(() => window.velkaro.state.playing), 'the old page still plays');
      assert.deepStrictEqual((await siteCaches(fresh)).sort(), [newCache, oldCache].sort(), 'kept while a page uses it');
      await old.close();
      await sleep(11000); // a page noted that recently may still be loading: its build is kept that long
      await reload(fresh);
      await waitFor(fresh, (kept) => caches.keys().then((names) =>
        names.filter((name) => name.startsWith('velkaro-site-')).join() === kept), newCache, 10000);
    } finally {
      await browser.close();
      server.close();
    }
  });

  await check('a build the server holds only part of (a file not the one its worker names) is not taken: ' +
              'the kept build goes on serving whole', async () => {
    const dir = siteCopy('offline-part');
    const server = await serveSite(dir);
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser, server.url);
      await controlled(page);
      const kept = await siteCaches(page);
      const oldCss = fs.readFileSync(path.join(dir, 'velkaro.css'), 'utf8');
      fs.appendFileSync(path.join(dir, 'velkaro.css'), '\n/* rebuilt */\n');
      rebuildWorker(dir);
      fs.writeFileSync(path.join(dir, 'velkaro.css'), oldCss); // the new worker, the old file
      const outcome = await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.ready;
        await registration.update();
        const installing = registration.installing;
        if (!installing) return 'no new worker';
        await new Promise((resolve) => installing.addEventListener('statechange', () => {
          if (installing.state === 'redundant' || installing.state === 'activated') resolve();
        }));
        return installing.state;
      });
      assert.strictEqual(outcome, 'redundant');
      assert.deepStrictEqual(await siteCaches(page), kept);
      await reload(page);
      assert.strictEqual(await fetchedText(page, 'velkaro.css'), oldCss);
      await playsDemo(page);
    } finally {
      await browser.close();
      server.close();
    }
  });

  const browser = await launchBrowser();
  const server = await serveSite(siteDir);
  try {
    await check('with General MIDI the Media Session names the song, says playing or paused, and pause, play, ' +
                'seekto and nexttrack reach the player', async () => {
      const page = await mediaPage(browser, server.url);
      try {
        await page.$eval('#gm', (box) => { box.checked = true; });
        await page.evaluate((list) => window.velkaro.playList(list),
                            [{ name: 'long.mid', bytes: songBytes('long.mid') }, { name: 'demo.mid', bytes: songBytes('demo.mid') }]);
        await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.lengthMs !== null, null, 20000);
        assert.deepStrictEqual(await mediaView(page), {
          title: 'long.mid', artist: 'Velkaro', state: 'playing',
          offered: ['nexttrack', 'pause', 'play', 'previoustrack', 'seekbackward', 'seekforward', 'seekto', 'stop'] });
        await act(page, 'pause');
        await waitFor(page, () => window.velkaro.state.paused && navigator.mediaSession.playbackState === 'paused', null, 5000);
        await act(page, 'play');
        await waitFor(page, () => !window.velkaro.state.paused && navigator.mediaSession.playbackState === 'playing', null, 5000);
        // a seek plays the song again from there, as the keys do
        const lands = (ended, low, high) => waitFor(page, ([n, l, h]) => window.velkaro.state.playing &&
          window.velkaro.state.ended.length === n && window.velkaro.state.positionAtMs >= l &&
          window.velkaro.state.positionAtMs < h, [ended, low, high], 20000);
        await act(page, 'seekto', { seekTime: 600 });
        await lands(1, 600000, 605000);
        await waitFor(page, () => window.mediaSeen.positions.some((p) => p && p.position >= 600 && p.position < 605), null, 5000);
        const position = await page.evaluate(() => window.mediaSeen.positions.filter((p) => p).pop());
        assert.ok(position.duration > 1790 && position.duration < 1810, `a 30-minute song: ${position.duration} s`);
        await act(page, 'seekbackward', {});
        await lands(2, 590000, 595000);
        await act(page, 'nexttrack');
        await waitFor(page, () => window.velkaro.state.playing && window.velkaro.state.list.at === 1 &&
                      navigator.mediaSession.metadata.title === 'demo.mid', null, 20000);
        assert.deepStrictEqual(await page.evaluate(() => window.velkaro.state.ended.map((one) => [one.name, one.code])),
                               [['long.mid', 0], ['long.mid', 0], ['long.mid', 0]]);
        // from one song to the next, and over a seek's replay, the lock screen keeps a song and its actions
        assert.deepStrictEqual(await page.evaluate(() => [window.mediaSeen.titles, window.mediaSeen.cleared]),
                               [['long.mid', 'demo.mid'], []]);
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });

    await check('as written, the Media Session offers Stop alone (no pause or seek), and names no song once it ends', async () => {
      const page = await mediaPage(browser, server.url);
      try {
        await page.$eval('#gm', (box) => { box.checked = false; });
        await page.evaluate((list) => window.velkaro.playList(list), [{ name: 'demo.mid', bytes: songBytes('demo.mid') }]);
        await waitFor(page, () => window.velkaro.state.playing, null, 20000);
        assert.deepStrictEqual(await mediaView(page), { title: 'demo.mid', artist: 'Velkaro', state: 'playing', offered: ['stop'] });
        await act(page, 'stop');
        await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
        assert.deepStrictEqual(await mediaView(page), { title: null, artist: null, state: 'none', offered: [] });
        assert.strictEqual((await page.evaluate(() => window.velkaro.state.ended))[0].code, 0);
      } finally {
        await page.close();
      }
    });
  } finally {
    await browser.close();
    server.close();
  }

  console.log(`browser offline tests: ${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
})().catch((error) => {
  console.log(String(error.stack || error));
  process.exit(1);
});
