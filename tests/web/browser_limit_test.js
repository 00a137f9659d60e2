// The page's renders stop at the terminal's limit of song time, as the
// terminal's do: a song whose one delta is 16 days of silence gives the
// terminal's files and its notice line, at a short limit (the files
// compared whole) and at the default (the notice and the port log: the WAV
// of six hours is the other render tests' kind of work, only longer).
//   node browser_limit_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, waitFor, check, terminalRunner } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const limitDir = path.join(outDir, 'limit');
fs.mkdirSync(limitDir, { recursive: true });

// A note, then one delta of 0x0FFFFFFF ticks (16 days at 96 a beat and the
// default tempo) before its note off.
const gapSong = Buffer.from([
  ...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
  ...Buffer.from('MTrk'), 0, 0, 0, 15,
  0x00, 0x90, 0x3c, 0x64, 0xff, 0xff, 0xff, 0x7f, 0x80, 0x3c, 0x00, 0x00, 0xff, 0x2f, 0x00,
]);
fs.writeFileSync(path.join(limitDir, 'gap.mid'), gapSong);
const terminal = terminalRunner(velkaro, limitDir, outDir);
const limitLines = (lines) => lines.filter((line) => line.includes('the render stopped at the limit'));

async function renderInPage(page, device, kinds, maxSeconds) {
  await page.evaluate((d, s) => window.velkaro.setOptions({ device: d, core: 'nuked', maxSeconds: s }), device, maxSeconds);
  const before = await page.evaluate(() => window.velkaro.state.ended.length);
  await page.evaluate((b) => window.velkaro.play('gap.mid', b, 'virtual'), [...gapSong]);
  await waitFor(page, (n) => window.velkaro.state.waitingForKey || window.velkaro.state.ended.length > n, before, 60000);
  for (const kind of ['wav', 'vgm', 'log'])
    if ((await page.$eval(`#make-${kind}`, (b) => b.checked)) !== kinds.includes(kind)) await page.click(`#make-${kind}`);
  const notices = await page.evaluate(() => window.velkaro.state.notices.length);
  await page.click('#render');
  await waitFor(page, (n) => window.velkaro.state.ended.length > n &&
                window.velkaro.state.ended[window.velkaro.state.ended.length - 1].mode === 'render', before, 240000);
  const made = await page.evaluate((n) => ({ ended: window.velkaro.state.ended[window.velkaro.state.ended.length - 1],
                                             notices: window.velkaro.state.notices.slice(n),
                                             progress: document.getElementById('progress-text').textContent }),
                                   notices);
  made.file = async (kind) => {
    const text = await page.evaluate((k) => window.velkaro.fileBytes(k), kind);
    return text === null ? null : Buffer.from(text, 'base64');
  };
  return made;
}

runSuite('limit', () => serveSite(siteDir), async (browser, server) => {
  const page = await openPage(browser, server.url + '?clock=virtual&files=page');

  await check("a render past a short limit gives the terminal's WAV, VGM and port log at --max-seconds and its " +
              'notice line; the progress ends at the limit', async () => {
    const run = terminal('gap.mid', ['--no-config', '--device', 'fm', '--opl-core', 'nuked', '--screen', 'none',
                                     '--render', 'out.wav', '--capture', 'out.vgm', '--port-log', 'out.log',
                                     '--max-seconds', '20']);
    assert.strictEqual(run.code, 0, run.stderr);
    const told = limitLines(run.stderr.split('\n'));
    assert.strictEqual(told.length, 1, `the terminal's notice in:\n${run.stderr}`);
    const made = await renderInPage(page, 'fm', ['wav', 'vgm', 'log'], 20);
    assert.strictEqual(made.ended.code, 0, 'the render ended normally');
    assert.deepStrictEqual(limitLines(made.notices), told, 'the notice line');
    for (const [kind, name] of [['wav', 'out.wav'], ['vgm', 'out.vgm'], ['log', 'out.log']]) {
      const bytes = await made.file(kind);
      assert.ok(bytes !== null, `the ${kind} file was offered`);
      assert.strictEqual(bytes.length, run.read(name).length, `the ${kind} file's size`);
      assert.ok(bytes.equals(run.read(name)), `the ${kind} file's bytes`);
    }
    assert.match(made.progress, /^100% 0:20 \/ 0:20$/, 'the progress at the end');
  });

  await check("without a limit given the page's is the terminal's default: its notice line and port log", async () => {
    // the six hours' WAV is not kept: it is not compared
    const wav = path.join(limitDir, 'six-hours.wav');
    const run = terminal('gap.mid', ['--no-config', '--device', 'speaker', '--screen', 'none',
                                     '--render', wav, '--port-log', 'out.log']);
    fs.rmSync(wav, { force: true });
    assert.strictEqual(run.code, 0, run.stderr);
    const told = limitLines(run.stderr.split('\n'));
    assert.strictEqual(told.length, 1, `the terminal's notice in:\n${run.stderr}`);
    const made = await renderInPage(page, 'speaker', ['log'], 0);
    assert.strictEqual(made.ended.code, 0, 'the render ended normally');
    assert.deepStrictEqual(limitLines(made.notices), told, 'the notice line');
    assert.ok((await made.file('log')).equals(run.read('out.log')), 'the port log');
    return told[0];
  });
});
