// What the browser tests and the bench share: the site served on
// 127.0.0.1, Debian's Chromium started headless through puppeteer-core.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
                '.mid': 'audio/midi', '.txt': 'text/plain', '.svg': 'image/svg+xml',
                '.webmanifest': 'application/manifest+json', '.png': 'image/png' };

// A static server with no special headers, as any host would be; mounts
// serves more folders beside the site ({ '/songs/': dir }), as a host
// serving songs next to the page does.
function serveSite(siteDir, mounts = {}) {
  const server = http.createServer((request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch (error) { // a '%' that starts no escape: no file has that name
      response.writeHead(400);
      response.end();
      return;
    }
    const mount = Object.keys(mounts).find((prefix) => name.startsWith(prefix));
    const root = path.resolve(mount ? mounts[mount] : siteDir);
    const file = path.join(root, mount ? name.slice(mount.length) : name === '/' ? 'index.html' : name);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}

// CHROMIUM names the browser; else the first Chromium on PATH, else Debian's.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const file = path.join(dir, name);
      if (dir && fs.existsSync(file)) return file;
    }
  }
  return '/usr/bin/chromium';
}

function launchBrowser() {
  const args = ['--autoplay-policy=no-user-gesture-required', '--mute-audio'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // Chromium's sandbox refuses root
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A page as a visitor who has unticked General MIDI left it (the songs play
// as written, as the terminal's do without --gm), unless firstVisit.
async function openPage(browser, url, viewport = { width: 800, height: 1200 }, { firstVisit = false } = {}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  if (!firstVisit) {
    await page.evaluateOnNewDocument(() => {
      try {
        if (localStorage.getItem('velkaro-settings') === null) localStorage.setItem('velkaro-settings', '{"gm":false}');
      } catch (error) { /* no storage at this address */ }
    });
  }
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.velkaro !== undefined, { timeout: 20000 });
  await page.evaluate(() => window.velkaro.ready);
  page.requests = requests;
  return page;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(page, predicate, argument, timeoutMs) {
  await page.waitForFunction(predicate, { timeout: timeoutMs, polling: 20 }, argument);
}

// Each check runs alone: a failure is counted and told, and the next runs.
const results = { passed: 0, failed: 0 };
async function check(name, body) {
  try {
    const note = await body();
    ++results.passed;
    console.log(`ok   ${name}${note ? ` (${note})` : ''}`);
  } catch (error) {
    ++results.failed;
    console.log(`FAIL ${name}\n     ${String(error.stack || error).split('\n').join('\n     ')}`);
  }
}

// The terminal player on a copy of a song in a folder of its own: its exit
// code, its output and its files, to compare the page's with.
function terminalRunner(velkaro, songsDir, outDir) {
  return (song, args) => {
    const work = fs.mkdtempSync(path.join(outDir, 'terminal-'));
    fs.copyFileSync(path.join(songsDir, song), path.join(work, song));
    const run = childProcess.spawnSync(velkaro, [...args, song],
                                       { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
    const read = (name) => (fs.existsSync(path.join(work, name)) ? fs.readFileSync(path.join(work, name)) : null);
    return { code: run.status, stdout: run.stdout, stderr: run.stderr.toString(), read };
  };
}

// The song that ends after `before` songs have: how it ended.
// A suite: the site served, one browser, the checks of body, then the tally
// printed and the exit code set; the browser and the server end either way.
function runSuite(title, serve, body) {
  (async () => {
    const server = await serve();
    const browser = await launchBrowser();
    try {
      await body(browser, server);
    } finally {
      await browser.close();
      server.close();
    }
    console.log(`browser ${title} tests: ${results.passed} passed, ${results.failed} failed`);
    process.exit(results.failed === 0 ? 0 : 1);
  })().catch((error) => {
    console.log(String(error.stack || error));
    process.exit(1);
  });
}

async function endedAfter(page, before) {
  await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 60000);
  return page.evaluate(() => window.velkaro.state.ended[window.velkaro.state.ended.length - 1]);
}

module.exports = { serveSite, launchBrowser, runSuite, openPage, sleep, waitFor, results, check, terminalRunner, endedAfter };
