// Steering a General MIDI song in the page, against the terminal's --gm:
// Space pauses (the clock on the screen stands, the status row, the
// position and the title say so) and resumes where it stopped; the
// position (hours, a loop's pass) and the level read as the terminal's in
// a tmux pane; songs opened
// together play in order, each ending with the terminal's screen, and n/p,
// Page Down/Up and the buttons walk them; + and - move the level; a looped
// render (--loop 2 or 3, or no count, --fade 1) is the terminal's byte for byte; a loop count
// or fade out of range is refused with the terminal's line.
//   node browser_steer_test.js SITE_DIR VELKARO SONGS_DIR OUT_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { serveSite, runSuite, openPage, sleep, waitFor, check } = require('./page_support');

const [siteDir, velkaro, songsDir, outDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
fs.mkdirSync(outDir, { recursive: true });

function terminal(song, args) {
  const work = fs.mkdtempSync(path.join(outDir, 'terminal-'));
  fs.copyFileSync(path.join(songsDir, song), path.join(work, song));
  const run = childProcess.spawnSync(velkaro, ['--no-config', ...args, song],
                                     { cwd: work, env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
  const read = (name) => (fs.existsSync(path.join(work, name)) ? fs.readFileSync(path.join(work, name)) : null);
  return { code: run.status, stdout: run.stdout, stderr: run.stderr.toString(), read };
}

const songBytes = (song) => [...fs.readFileSync(path.join(songsDir, song))];
const setGeneralMidi = (page, on) => page.$eval('#gm', (box, checked) => { box.checked = checked; }, on);
const status = (page) => page.$eval('#status', (e) => e.textContent);
const positionShown = (page) => page.$eval('#position-text', (e) => e.textContent);
const screenClock = async (page) => {
  const match = /^(\d\d):(\d\d):(\d\d)\.(\d{3})$/m.exec(await page.evaluate(() => window.velkaro.screenDump('text')));
  assert.ok(match, 'a clock on the screen');
  return ((Number(match[1]) * 60 + Number(match[2])) * 60 + Number(match[3])) * 1000 + Number(match[4]);
};
const endedCount = (page) => page.evaluate(() => window.velkaro.state.ended.length);
const lastEnded = (page) => page.evaluate(() => window.velkaro.state.ended[window.velkaro.state.ended.length - 1]);

async function playList(page, songs, mode) {
  const list = songs.map(([name, file]) => ({ name, bytes: songBytes(file) }));
  await page.evaluate((l, m) => window.velkaro.playList(l, m), list, mode);
}

// The steering's texts: the position ("0:01 / 5:00  pass 1 of 3") and the level ("+3 dB").
const positionPattern = /\d+(?::\d\d)+ \/ \d+(?::\d\d)+(?: {2}pass \d+(?: of \d+)?)?/;
const levelPattern = /[+-]\d+ dB/;
// Paused at once, the two need not stand at the same second: that is told apart.
function steerParts(text) {
  const position = positionPattern.exec(text), level = levelPattern.exec(text);
  assert.ok(position && level, `the position and the level in "${text}"`);
  const at = position[0].split(' / ')[0];
  return { position: position[0].replace(/^[\d:]+/, at.replace(/\d/g, '#')), level: level[0],
           atS: at.split(':').reduce((sum, part) => sum * 60 + Number(part), 0) };
}

// The terminal's steering as its user sees it, in a tmux pane: the song
// with --gm, paused once its level shows, and what the pane says then.
async function terminalSteering(song, args) {
  const work = fs.mkdtempSync(path.join(outDir, 'tmux-'));
  fs.copyFileSync(path.join(songsDir, song), path.join(work, song));
  const tmux = (...rest) => childProcess.execFileSync('tmux', ['-S', path.join(work, 'socket'), ...rest]).toString();
  const quote = (word) => `'${word.replace(/'/g, "'\\''")}'`;
  const command = [velkaro, '--no-config', '--gm', ...args, song].map(quote).join(' ');
  tmux('new-session', '-d', '-s', 'steer', '-x', '80', '-y', '52', '-c', work,
       `SDL_AUDIODRIVER=dummy ${command}; sleep 60`);
  const paneUntil = async (test, what) => {
    for (const deadline = Date.now() + 20000; Date.now() < deadline; await sleep(100)) {
      const text = tmux('capture-pane', '-p', '-t', 'steer') + tmux('display', '-p', '-t', 'steer', '#{pane_title}');
      if (test(text)) return text;
    }
    throw new Error(`the pane never showed ${what}`);
  };
  try {
    await paneUntil((text) => levelPattern.test(text), 'the level');
    tmux('send-keys', '-t', 'steer', 'Space');
    const text = await paneUntil((text) => /paused/.test(text) && positionPattern.test(text), 'paused');
    tmux('send-keys', '-t', 'steer', 'q');
    return steerParts(text);
  } finally {
    tmux('kill-server');
    fs.rmSync(work, { recursive: true, force: true });
  }
}

async function waitPlaying(page, name, of) {
  await waitFor(page, (expected) => window.velkaro.state.playing &&
                document.getElementById('status').textContent.startsWith(expected), `Playing ${name} (${of})`, 20000);
}


runSuite('steer', () => serveSite(siteDir, { '/songs/': songsDir }), async (browser, server) => {
  await check('with General MIDI, Space pauses: the clock on the screen stands for 2 s, the status row, ' +
              'the position and the title say "paused"; Space resumes from there; + and - move the level', async () => {
    const page = await openPage(browser, server.url);
    try {
      await setGeneralMidi(page, true);
      await playList(page, [['long.mid', 'long.mid']]);
      await waitFor(page, () => window.velkaro.state.playing, null, 20000);
      await waitFor(page, () => /^00:00:0[1-9]\.\d{3}$/m.test(window.velkaro.screenDump('text')), null, 20000);
      await page.keyboard.press('Space');
      await waitFor(page, () => window.velkaro.state.paused, null, 5000);
      await sleep(300); // the machine's last wait before the pause has drawn
      const pausedAt = await screenClock(page);
      await sleep(2000);
      assert.strictEqual(await screenClock(page), pausedAt, 'the clock on the screen moved while paused');
      assert.match(await status(page), /^Paused long\.mid/);
      assert.match(await positionShown(page), /^paused {2}0:0\d \/ 30:0\d {2}\+0 dB$/);
      assert.match(await page.title(), /^Velkaro: paused 0:0\d \/ 30:0\d long\.mid$/);
      assert.strictEqual(await page.$eval('#pause', (b) => b.textContent), 'Resume');
      await page.keyboard.press('Space');
      await waitFor(page, (at) => !window.velkaro.state.paused &&
                    /^00:00:\d\d\.\d{3}$/m.test(window.velkaro.screenDump('text')), pausedAt, 5000);
      await waitFor(page, (at) => {
        const m = /^00:00:(\d\d)\.(\d{3})$/m.exec(window.velkaro.screenDump('text'));
        return m && Number(m[1]) * 1000 + Number(m[2]) > at;
      }, pausedAt, 10000);
      // the pause's 2 s are not on the clock: it goes on from where it stood
      const resumedAt = await screenClock(page);
      assert.ok(resumedAt - pausedAt < 2000, `the clock jumped from ${pausedAt} to ${resumedAt} ms`);
      assert.match(await status(page), /^Playing long\.mid/);
      assert.match(await page.title(), /^Velkaro: playing /);
      await page.keyboard.press('+');
      await page.keyboard.press('+');
      await waitFor(page, () => document.getElementById('position-text').textContent.endsWith('+2 dB'), null, 5000);
      await waitFor(page, () => window.velkaro.state.audio.status && window.velkaro.state.audio.status.gainDb === 2,
                    null, 5000);
      for (let i = 0; i < 3; ++i) await page.keyboard.press('-');
      await waitFor(page, () => document.getElementById('position-text').textContent.endsWith('-1 dB'), null, 5000);
      assert.strictEqual(await page.$eval('#gain', (e) => e.value), '-1');
      assert.ok(await page.evaluate(() => window.velkaro.state.playing), 'a steering key stopped the song');
      const before = await endedCount(page);
      await page.keyboard.press('q');
      await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 20000);
      assert.strictEqual((await lastEnded(page)).code, 0);
      assert.ok((await lastEnded(page)).screen.includes('Done.'), 'q ends the song with "Done."');
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  // the level's halves (the page rounded -2.5 to "-2" and -0.4 to "-0"), hours, a loop's passes
  const steerCases = [['long.mid', '2.5', ''], ['hours.mid', '-2.5', ''], ['long-loop.mid', '-0.4', ''],
                      ['long-loop.mid', '12', '3']];
  for (const [song, gain, loop] of steerCases) {
    await check(`the position and the level of ${song} at a gain of ${gain}${loop ? `, ${loop} loops` : ''} ` +
                "read as the terminal's", async () => {
      const loopArgs = loop ? ['--loop', loop] : [];
      const expected = await terminalSteering(song, ['-d', 'speaker', '--gain', gain, ...loopArgs]);
      const page = await openPage(browser, server.url);
      try {
        await setGeneralMidi(page, true);
        await page.evaluate((g, l) => window.velkaro.setOptions({ device: 'speaker', gain: g, loop: l }), gain, loop);
        await playList(page, [[song, song]]);
        await waitFor(page, () => / dB$/.test(document.getElementById('position-text').textContent), null, 20000);
        await page.keyboard.press('Space');
        await waitFor(page, () => document.getElementById('position-text').textContent.startsWith('paused'), null, 5000);
        const shown = steerParts(await positionShown(page));
        assert.deepStrictEqual([shown.position, shown.level], [expected.position, expected.level]);
        assert.ok(shown.atS <= 3 && expected.atS <= 3, `paused at ${shown.atS} s and ${expected.atS} s`);
        return `${expected.position}  ${expected.level}`;
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }

  // a note, a minute's rest, a note: a steering key acts in the rest, not at its end
  const rest = [...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, ...Buffer.from('MTrk'), 0, 0, 0, 21,
                0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0xDA, 0x00, 0x90, 62, 100, 0x60, 0x80, 62, 0, 0, 0xFF, 0x2F, 0];
  for (const [key, what] of [['q', 'ends the run'], ['n', 'plays the next song'], ['ArrowRight', 'seeks']]) {
    await check(`with General MIDI, ${key} in a minute's rest ${what} at once, not at the rest's end`, async () => {
      const page = await openPage(browser, server.url);
      try {
        await setGeneralMidi(page, true);
        await page.evaluate((b) => window.velkaro.playList([{ name: 'rest.mid', bytes: b },
                                                            { name: 'demo.mid', bytes: b }]), rest);
        await waitFor(page, () => /^0:0[1-9] \//.test(document.getElementById('position-text').textContent), null, 20000);
        await page.keyboard.press(key);
        await waitFor(page, () => window.velkaro.state.ended.length > 0, null, 20000);
        const ended = await lastEnded(page);
        assert.deepStrictEqual([ended.name, ended.code], ['rest.mid', 0]);
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }

  await check('with General MIDI, Right and Up seek on (keys typed together add up), Home to the start, ' +
              'a click on the position bar to its place', async () => {
    const page = await openPage(browser, server.url);
    try {
      await setGeneralMidi(page, true);
      await playList(page, [['long.mid', 'long.mid']]);
      await waitFor(page, () => /^00:00:0[1-9]\.\d{3}$/m.test(window.velkaro.screenDump('text')), null, 20000);
      const lands = async (act, low, high) => {
        const before = await endedCount(page);
        await act();
        await waitFor(page, (n) => window.velkaro.state.ended.length > n && window.velkaro.state.playing, before, 20000);
        await waitFor(page, (n) => window.velkaro.state.ended.length === n + 1 && window.velkaro.state.clockMs > 0 &&
                      /^\d\d:\d\d:\d\d\.\d{3}$/m.test(window.velkaro.screenDump('text')), before, 20000);
        await sleep(300);
        const at = await screenClock(page);
        assert.ok(at >= low && at < high, `the clock on the screen at ${at} ms, not within ${low} to ${high}`);
        assert.ok((await page.evaluate(() => window.velkaro.state.ended)).slice(before).every((e) => e.code === 0));
        return at;
      };
      // a seek counts from the position (the time played); the screen's clock is that of the song's
      // last event, which may lie up to one event gap (1.5 s) before the seek point
      const start = (await page.evaluate(() => window.velkaro.state.positionAtMs)) - 1500;
      const first = await lands(async () => {
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowRight');
      }, start + 20000, start + 25000);
      await lands(() => page.keyboard.press('ArrowUp'), first + 59000, first + 65000);
      await lands(() => page.keyboard.press('Home'), 0, 5000);
      const bar = await (await page.$('#position-bar')).boundingBox();
      await lands(() => page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2), 14 * 60000 - 1000, 16 * 60000);
      assert.match(await positionShown(page), /^1[45]:\d\d \/ 30:0\d {2}\+0 dB$/);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('with General MIDI, a seek made while paused lands paused: the clock on the screen stands ' +
              'at the seek point until Space', async () => {
    const page = await openPage(browser, server.url);
    try {
      await setGeneralMidi(page, true);
      await playList(page, [['long.mid', 'long.mid']]);
      await waitFor(page, () => /^00:00:0[1-9]\.\d{3}$/m.test(window.velkaro.screenDump('text')), null, 20000);
      await page.keyboard.press('Space');
      await waitFor(page, () => window.velkaro.state.paused, null, 5000);
      await page.keyboard.press('ArrowRight');
      await waitFor(page, () => window.velkaro.state.ended.length === 1 && window.velkaro.state.playing &&
                    window.velkaro.state.paused && /^00:00:[01]\d\.\d{3}$/m.test(window.velkaro.screenDump('text')) &&
                    Number(/^00:00:(\d\d)/m.exec(window.velkaro.screenDump('text'))[1]) >= 9, null, 20000);
      await sleep(300);
      const landed = await screenClock(page);
      await sleep(1500);
      assert.strictEqual(await screenClock(page), landed, 'the clock on the screen moved while paused');
      assert.match(await positionShown(page), /^paused {2}0:1\d \/ 30:0\d/);
      assert.match(await status(page), /^Paused long\.mid/);
      await page.keyboard.press('Space');
      await waitFor(page, (at) => {
        const m = /^00:00:(\d\d)\.(\d{3})$/m.exec(window.velkaro.screenDump('text'));
        return !window.velkaro.state.paused && m && Number(m[1]) * 1000 + Number(m[2]) > at;
      }, landed, 10000);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check("three songs opened together play in order, each ending with the terminal's --gm screen", async () => {
    const page = await openPage(browser, server.url + '?clock=virtual');
    try {
      const songs = ['gm.mid', 'demo.mid', 'tracks.mid'];
      await setGeneralMidi(page, true);
      await page.evaluate(() => window.velkaro.setOptions({ device: 'fm', core: 'nuked' }));
      await playList(page, songs.map((song) => [song, song]));
      // the earlier songs go straight on; the last waits for a key
      await waitFor(page, () => window.velkaro.state.waitingForKey, null, 60000);
      assert.strictEqual((await status(page)).split('\n')[0], 'tracks.mid (3 of 3) has ended: press a key or tap the screen');
      await page.keyboard.press('Space');
      await waitFor(page, () => window.velkaro.state.ended.length === 3, null, 20000);
      const ended = await page.evaluate(() => window.velkaro.state.ended);
      assert.deepStrictEqual(ended.map((e) => [e.name, e.code]), songs.map((song) => [song, 0]), 'the songs in order');
      for (const [i, song] of songs.entries()) {
        const run = terminal(song, ['--gm', '-d', 'fm', '--opl-core', 'nuked', '--screen', 'text', '--render', 'out.wav']);
        assert.strictEqual(run.code, 0, run.stderr);
        assert.strictEqual(ended[i].screen, run.stdout.toString(), `the screen of ${song}`);
      }
      await sleep(300);
      assert.ok(await page.evaluate(() => !window.velkaro.state.playing), 'nothing plays after the last');
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  await check('n, p, Page Down and the buttons walk the songs; p on the first plays it again; q ends the list',
              async () => {
    const page = await openPage(browser, server.url);
    try {
      await setGeneralMidi(page, true);
      await playList(page, [['long.mid', 'long.mid'], ['demo.mid', 'demo.mid'], ['long-b.mid', 'long.mid']]);
      const steps = [
        [null, 'long.mid', '1 of 3'],
        [(p) => p.keyboard.press('n'), 'demo.mid', '2 of 3'],
        [(p) => p.keyboard.press('p'), 'long.mid', '1 of 3'],
        [(p) => p.keyboard.press('p'), 'long.mid', '1 of 3'],
        [(p) => p.keyboard.press('PageDown'), 'demo.mid', '2 of 3'],
        [(p) => p.click('#next'), 'long-b.mid', '3 of 3'],
        // the button keeps the focus: the keys go to the screen once it is given it back
        [async (p) => { await p.focus('#screen'); await p.keyboard.press('PageUp'); }, 'demo.mid', '2 of 3'],
        [(p) => p.click('#previous'), 'long.mid', '1 of 3'],
      ];
      let playing = null;
      for (const [act, name, of] of steps) {
        const before = await endedCount(page);
        if (act) {
          await waitFor(page, () => /^00:00:0[1-9]\.\d{3}$/m.test(window.velkaro.screenDump('text')), null, 20000);
          await act(page);
          await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 20000);
          const ended = await lastEnded(page);
          assert.deepStrictEqual([ended.name, ended.code], [playing, 0], 'the song that was playing ended');
          assert.ok(ended.screen.includes('Done.'), `${playing} ended with "Done."`);
        }
        await waitPlaying(page, name, of);
        playing = name;
      }
      const before = await endedCount(page);
      await page.focus('#screen');
      await page.keyboard.press('q');
      await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 20000);
      await sleep(500);
      assert.ok(await page.evaluate(() => !window.velkaro.state.playing), 'q played no other song');
      assert.strictEqual(await endedCount(page), before + 1);
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  // a count named plays the loop so often, unfaded (3 shows the count is passed); none named
  // plays it twice and fades it (the fade shows it is passed)
  for (const [loops, fade] of [[2, 1], [3, 1], ['', 1]]) {
    const loopArgs = loops === '' ? [] : ['--loop', String(loops)];
    await check(`a looped render (${loops || 'no'} count, ${fade} s fade) is the terminal's ` +
                `${['--gm', ...loopArgs, '--fade', fade].join(' ')} byte for byte`, async () => {
      const song = 'gm-loop.mid';
      const files = ['--render', 'out.wav', '--capture', 'out.vgm', '--port-log', 'out.log'];
      const render = (args) => terminal(song, ['--gm', '-d', 'fm', '--opl-core', 'nuked', ...args,
                                               '--screen', 'none', ...files]);
      const run = render([...loopArgs, '--fade', String(fade)]);
      assert.strictEqual(run.code, 0, run.stderr);
      // the loop count or the fade shapes the render, or the comparison could not tell it was passed
      const other = loops === '' ? ['--fade', '8'] : ['--loop', String(loops + 1), '--fade', String(fade)];
      assert.ok(!render(other).read('out.wav').equals(run.read('out.wav')), `${other.join(' ')} renders otherwise`);
      const page = await openPage(browser, server.url + '?clock=virtual');
      try {
        await setGeneralMidi(page, true);
        await page.evaluate((l, f) => window.velkaro.setOptions({ device: 'fm', core: 'nuked', loop: l, fade: f }),
                            loops, fade);
        await page.evaluate((name, b) => { window.velkaro.state.lastSong = { name, bytes: Uint8Array.from(b) };
                  document.getElementById('render').disabled = false; }, song, songBytes(song));
        await page.click('#render');
        await waitFor(page, () => window.velkaro.state.ended.length > 0, null, 60000);
        assert.strictEqual((await lastEnded(page)).code, 0, 'the render ended normally');
        for (const kind of ['wav', 'vgm', 'log']) {
          const text = await page.evaluate((k) => window.velkaro.fileBytes(k), kind);
          assert.ok(text !== null, `the page made the ${kind} file`);
          assert.ok(Buffer.from(text, 'base64').equals(run.read(`out.${kind}`)), `the ${kind} files`);
        }
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }

  await check('axe-core finds no violation of levels A and AA while a General MIDI song is paused, ' +
              'its position shown; a tap mid-song does not end it', async () => {
    const page = await openPage(browser, server.url, { width: 390, height: 844 });
    try {
      await setGeneralMidi(page, true);
      await playList(page, [['long.mid', 'long.mid'], ['demo.mid', 'demo.mid']]);
      await waitFor(page, () => !document.getElementById('position').hidden, null, 20000);
      const box = await (await page.$('#screen')).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await sleep(500);
      assert.strictEqual(await endedCount(page), 0, 'the tap ended the song');
      await page.click('#pause');
      await waitFor(page, () => window.velkaro.state.paused, null, 5000);
      await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
      const violations = await page.evaluate(async () => (await window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
      })).violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`));
      assert.deepStrictEqual(violations, []);
      await page.screenshot({ path: path.join(outDir, 'screenshot-paused.png') });
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  // The terminal's refusals, as it words them (less its "; try --help"), exit 2.
  for (const [id, flag, value] of [['loop', '--loop', '0'], ['loop', '--loop', '1001'], ['loop', '--loop', '1.5'],
                                   ['fade', '--fade', '61']]) {
    await check(`a ${flag} of "${value}" is refused with the terminal's line, and the song does not start`, async () => {
      const run = terminal('demo.mid', ['--gm', flag, value, '--screen', 'none']);
      assert.strictEqual(run.code, 2, run.stderr);
      const expected = run.stderr.trim().replace(/; try --help$/, '');
      const page = await openPage(browser, server.url + '?clock=virtual');
      try {
        await setGeneralMidi(page, true);
        await page.$eval(`#${id}`, (field, text) => { field.value = text; }, value);
        await page.click('#demo');
        await sleep(300);
        assert.strictEqual(await status(page), expected, 'the status row');
        assert.strictEqual(await page.$eval(`#${id}`, (e) => e.getAttribute('aria-invalid')), 'true');
        assert.ok(await page.evaluate(() => !window.velkaro.state.playing && window.velkaro.state.ended.length === 0),
                  'the song did not start');
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });
  }
});
