// What the browser tests and the bench share: the site served on
// 127.0.0.1, Debian's Chromium started headless through puppeteer-core.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
                '.mid': 'audio/midi', '.txt': 'text/plain' };

// A static server with no special headers, as any host would be.
function serveSite(siteDir) {
  const root = path.resolve(siteDir);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(path.resolve(root)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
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

function launchBrowser() {
  const args = ['--autoplay-policy=no-user-gesture-required', '--mute-audio'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // Chromium's sandbox refuses root
  return puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 1200 });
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

module.exports = { serveSite, launchBrowser, openPage, sleep, waitFor };
