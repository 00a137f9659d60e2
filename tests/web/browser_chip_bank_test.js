// General MIDI's chip and bank file on the web page, in headless Chromium,
// against the terminal player: with the chip chosen and a bank file picked
// (freedoom's GENMIDI, in its WAD), and with two chips, the page's render, capture and port log
// are the terminal's --chip/--chips/--bank files byte for byte, with its
// notices; chips the core cannot be and a file that is no bank (or a damaged one) are
// refused with the terminal's lines and nothing plays; the controls are off
// without General MIDI (saying why) and while a song plays, and the chip and
// the bank outlast a reload. Writes screenshots of the controls.
//   node browser_chip_bank_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, waitFor, check, endedAfter } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });
const song = 'gm.mid';
const freedoom = '/usr/share/games/doom/freedoom2.wad';

// the banks the tests pick: the real one, one whose drums are missing (its
// notice), one cut short and one that is no bank (their refusals)
const banks = path.join(outDir, 'banks');
fs.mkdirSync(banks, { recursive: true });
const bankFile = (name) => (name === 'freedoom2.wad' ? freedoom : path.join(banks, name));
fs.writeFileSync(bankFile('drumless.ibk'), Buffer.concat([Buffer.from('IBK\x1a', 'latin1'), Buffer.alloc(128 * 25)]));
fs.writeFileSync(bankFile('cut.wad'), fs.readFileSync(freedoom).subarray(0, 100000));
fs.writeFileSync(bankFile('text.op2'), 'not a bank\n');
fs.rmSync(bankFile('huge.wopl'), { force: true });
fs.closeSync(fs.openSync(bankFile('huge.wopl'), 'w'));
fs.truncateSync(bankFile('huge.wopl'), 2 ** 30 + 1); // sparse: no disk

// The terminal on a copy of the song and a link to the bank, in a folder of
// their own, so that it names the bank as the page does: by its file's name.
function terminal(args, bank) {
  const work = fs.mkdtempSync(path.join(outDir, 'terminal-'));
  try {
    fs.copyFileSync(path.join(songsDir, song), path.join(work, song));
    if (bank) fs.symlinkSync(bankFile(bank), path.join(work, bank));
    const run = childProcess.spawnSync(velkaro, ['--no-config', ...args, ...(bank ? ['--bank', bank] : []), song],
                                       { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
    const read = (name) => (fs.existsSync(path.join(work, name)) ? fs.readFileSync(path.join(work, name)) : null);
    return { code: run.status, stderr: run.stderr.toString(), wav: read('out.wav'), vgm: read('out.vgm'),
             log: read('out.log') };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}
const renderArgs = ['--screen', 'none', '--render', 'out.wav', '--capture', 'out.vgm', '--port-log', 'out.log'];
const lines = (text) => text.split('\n').filter((line) => line);

// The controls as a user sets them: the selects, the boxes, the bank's picker
// (null: back to the default bank), each waiting for the Worker's answer.
async function choose(page, { device, core, chip, chips, bank, gm = true }) {
  if ((await page.$eval('#gm', (box) => box.checked)) !== gm) await page.click('#gm');
  if (chips !== undefined && (await page.$eval('#chips', (box) => box.checked)) !== (chips === 2)) await page.click('#chips');
  if (device) await page.select('#device', device);
  if (core) await page.select('#core', core);
  if (chip !== undefined) await page.select('#chip', chip);
  if (bank === null && (await page.$eval('#bank-clear', (button) => !button.hidden))) await page.click('#bank-clear');
  if (bank) await (await page.$('#bank-file')).uploadFile(bankFile(bank));
  if (bank !== undefined) {
    await waitFor(page, (name) => document.getElementById('bank-name').textContent === (name || 'default'), bank, 20000);
    await page.evaluate(async () => { await bank.answered; await bank.stored; });
  }
}

// As the render button renders the song last played.
async function renderInPage(page) {
  const bytes = [...fs.readFileSync(path.join(songsDir, song))];
  await page.evaluate((name, b) => { window.velkaro.state.lastSong = { name, bytes: Uint8Array.from(b) };
            document.getElementById('render').disabled = false; }, song, bytes);
  const before = await page.evaluate(() => window.velkaro.state.ended.length);
  const noticesBefore = await page.evaluate(() => window.velkaro.state.notices.length);
  await page.click('#render');
  const ended = await endedAfter(page, before);
  const file = async (kind) => {
    const text = await page.evaluate((k) => window.velkaro.fileBytes(k), kind);
    return text === null ? null : Buffer.from(text, 'base64');
  };
  return { ended, wav: await file('wav'), vgm: await file('vgm'), log: await file('log'),
           notices: await page.evaluate((n) => window.velkaro.state.notices.slice(n), noticesBefore) };
}

function sameFiles(made, run) {
  assert.strictEqual(made.ended.code, 0, 'the render ended normally');
  for (const kind of ['wav', 'vgm', 'log'])
    assert.ok(made[kind] && run[kind] && made[kind].equals(run[kind]),
              `the ${kind} files (${made[kind] && made[kind].length} bytes, the terminal's ${run[kind] && run[kind].length})`);
  assert.deepStrictEqual(made.notices, lines(run.stderr), "the page's notices");
}

// [what, the page's controls, the terminal's options, its bank]
const renderCases = [
  ['the OPL2 chosen', { device: '4', core: 'nuked', chip: 'opl2', chips: 1, bank: null }, ['--device', 'fm', '--chip', 'opl2'], null],
  ['two chips', { device: '4', core: 'nuked', chip: '', chips: 2, bank: null }, ['--device', 'fm', '--chips', '2'], null],
  ["two chips and freedoom's GENMIDI", { device: '4', core: 'nuked', chip: 'opl3', chips: 2, bank: 'freedoom2.wad' },
   ['--device', 'fm', '--chip', 'opl3', '--chips', '2'], 'freedoom2.wad'],
  ["freedoom's GENMIDI from its WAD, on the OPL3", { device: '4', core: 'nuked', chip: '', chips: 1, bank: 'freedoom2.wad' },
   ['--device', 'fm'], 'freedoom2.wad'],
  ["freedoom's GENMIDI on the OPL2 chosen", { device: '6', core: 'nuked', chip: 'opl2', bank: 'freedoom2.wad' },
   ['--device', 'auto', '--chip', 'opl2'], 'freedoom2.wad'],
  ['the MAME-derived core by default (its OPL2, said once)', { device: '4', core: 'mame', chip: '', bank: 'freedoom2.wad' },
   ['--device', 'fm', '--opl-core', 'mame'], 'freedoom2.wad'],
  ['a bank without drums (its notice)', { device: '4', core: 'nuked', chip: 'opl3', bank: 'drumless.ibk' },
   ['--device', 'fm', '--chip', 'opl3'], 'drumless.ibk'],
];

// [what, the page's controls, the terminal's options, its bank, its exit code]
const refusalCases = [
  ['an OPL3 on the MAME-derived core', { device: '4', core: 'mame', chip: 'opl3', bank: null },
   ['--opl-core', 'mame', '--chip', 'opl3'], null, 2],
  ['two chips with the OPL2 chosen', { device: '4', core: 'nuked', chip: 'opl2', chips: 2, bank: null },
   ['--chip', 'opl2', '--chips', '2'], null, 2],
  ['two chips on the MAME-derived core', { device: '4', core: 'mame', chip: '', chips: 2, bank: null },
   ['--opl-core', 'mame', '--chips', '2'], null, 2],
  ['a file that is no bank', { device: '4', core: 'nuked', chip: '', bank: 'text.op2' }, [], 'text.op2', 1],
  ['a WAD cut short', { device: '4', core: 'nuked', chip: '', bank: 'cut.wad' }, [], 'cut.wad', 1],
  ['a file over 1 GiB', { device: '4', core: 'nuked', chip: '', bank: 'huge.wopl' }, [], 'huge.wopl', 1],
];

const generalMidiControls = ['chip', 'chips', 'bank-open'];
const disabled = (page) => page.evaluate((ids) => ids.filter((id) => document.getElementById(id).disabled),
                                         generalMidiControls);

runSuite('chip and bank', () => serveSite(siteDir), async (browser, server) => {
  const page = await openPage(browser, server.url + '?clock=virtual');

  await check("the chip and the bank change what the terminal makes of the song (else the page's equality " +
              'below could not tell whether it read them)', () => {
    const plain = terminal(['--gm', '--device', 'fm', ...renderArgs]);
    const opl2 = terminal(['--gm', '--device', 'fm', '--chip', 'opl2', ...renderArgs]);
    const two = terminal(['--gm', '--device', 'fm', '--chips', '2', ...renderArgs]);
    const banked = terminal(['--gm', '--device', 'fm', ...renderArgs], 'freedoom2.wad');
    for (const run of [plain, opl2, two, banked]) assert.strictEqual(run.code, 0, run.stderr);
    for (const run of [opl2, two, banked]) assert.ok(!plain.vgm.equals(run.vgm), 'the captures differ');
    for (const run of [opl2, banked]) assert.ok(!plain.log.equals(run.log), 'the port logs differ');
  });

  for (const [what, controls, args, bankName] of renderCases) {
    await check(`${what}: the render, capture and port log are the terminal's byte for byte, with its notices`,
                async () => {
      const run = terminal(['--gm', ...args, ...renderArgs], bankName);
      assert.strictEqual(run.code, 0, run.stderr);
      await choose(page, controls);
      sameFiles(await renderInPage(page), run);
    });
  }

  for (const [what, controls, args, bankName, code] of refusalCases) {
    await check(`${what} is refused with the terminal's line, and nothing plays until it is put right`, async () => {
      const run = terminal(['--gm', '--device', 'fm', ...args, ...renderArgs], bankName);
      assert.strictEqual(run.code, code, run.stderr);
      assert.strictEqual(run.wav, null, 'the terminal played nothing');
      const line = run.stderr.trim().replace(/; try --help$/, '');
      await choose(page, controls);
      const status = () => page.$eval('#status', (e) => ({ text: e.textContent, error: e.classList.contains('error') }));
      assert.deepStrictEqual(await status(), { text: line, error: true }, 'the status row as the choice is made');
      const invalid = bankName ? '#bank-open' : '#chip';
      assert.strictEqual(await page.$eval(invalid, (e) => e.getAttribute('aria-invalid')), 'true', 'the control marked');
      const before = await page.evaluate(() => window.velkaro.state.ended.length);
      await page.evaluate((name, b) => window.velkaro.play(name, b, 'virtual'), song,
                          [...fs.readFileSync(path.join(songsDir, song))]);
      assert.deepStrictEqual(await status(), { text: line, error: true }, 'the status row on play');
      assert.ok(await page.evaluate((n) => !window.velkaro.state.playing && window.velkaro.state.ended.length === n,
                                    before), 'the song did not start');
      // put right: the default chip, one chip, the default bank
      await choose(page, bankName ? { bank: null } : { chip: '', chips: 1 });
      assert.strictEqual((await status()).error, false, 'the refusal is gone');
    });
  }

  await check('without General MIDI the chip and the bank are off and say why; with it they are on, ' +
              'and off while a song plays', async () => {
    await choose(page, { gm: false });
    assert.deepStrictEqual(await disabled(page), generalMidiControls, 'off without General MIDI');
    const titles = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).closest('label, .setting').title),
                                       generalMidiControls);
    for (const title of titles) assert.match(title, /tick General MIDI/, 'the reason');
    await page.click('#gm');
    assert.deepStrictEqual(await disabled(page), [], 'on with General MIDI');
    await page.evaluate((name, b) => window.velkaro.play(name, b, 'virtual'), song,
                        [...fs.readFileSync(path.join(songsDir, song))]);
    await waitFor(page, () => window.velkaro.state.playing, null, 20000);
    assert.deepStrictEqual(await disabled(page), generalMidiControls, 'fixed while a song plays');
    await waitFor(page, () => window.velkaro.state.waitingForKey, null, 60000);
    await page.keyboard.press('Space');
    await waitFor(page, () => !window.velkaro.state.playing, null, 20000);
    assert.deepStrictEqual(await disabled(page), [], 'on again once it has ended');
  });

  await check('the chip and the bank file outlast a reload: the render after it is the terminal\'s ' +
              '--chip opl2 --bank render', async () => {
    const run = terminal(['--gm', '--device', 'fm', '--opl-core', 'nuked', '--chip', 'opl2', ...renderArgs],
                         'freedoom2.wad');
    assert.strictEqual(run.code, 0, run.stderr);
    await choose(page, { device: '4', core: 'nuked', chip: 'opl2', chips: 1, bank: 'freedoom2.wad' });
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.velkaro !== undefined);
    assert.strictEqual(await page.$eval('#chip', (select) => select.value), 'opl2');
    // rendered at once: the render waits for the kept bank's reading
    sameFiles(await renderInPage(page), run);
    assert.strictEqual(await page.$eval('#bank-name', (name) => name.textContent), 'freedoom2.wad');
  });

  for (const [width, height] of [[360, 640], [1280, 720]]) {
    await check(`at ${width}x${height} the General MIDI controls fit the window, and axe-core finds no ` +
                'violation of levels A and AA with them on and a bank refused', async () => {
      const fresh = await openPage(browser, server.url + '?clock=virtual', { width, height });
      try {
        await choose(fresh, { chip: 'opl2' }); // the bank kept above shows its name
        await waitFor(fresh, () => document.getElementById('bank-name').textContent === 'freedoom2.wad', null, 20000);
        const outside = await fresh.evaluate(() => ['gm', 'chip', 'chips', 'bank-open', 'bank-name', 'bank-clear']
          .filter((id) => document.getElementById(id).getBoundingClientRect().right > innerWidth));
        assert.deepStrictEqual(outside, [], 'past the right edge');
        assert.ok(await fresh.evaluate(() => document.documentElement.scrollWidth <= innerWidth), 'no sideways scroll');
        const file = path.join(outDir, `chip-bank-${width}x${height}.png`);
        await fresh.screenshot({ path: file, fullPage: true });
        // a refused bank, on a page of its own: its storage holds the good one for the next checks
        await (await fresh.$('#bank-file')).uploadFile(bankFile('cut.wad'));
        await waitFor(fresh, () => document.getElementById('status').classList.contains('error'), null, 20000);
        await fresh.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
        const violations = await fresh.evaluate(async () => (await window.axe.run(document, {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
        })).violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`));
        assert.deepStrictEqual(violations, []);
        return file;
      } finally {
        await fresh.close();
      }
    });
  }
  await choose(page, { bank: null, chip: '' });
  await page.evaluate(() => localStorage.clear());
});
