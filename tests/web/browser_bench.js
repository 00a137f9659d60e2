// The web page's bench rows, as "name value" lines for bench/table.py:
// render speed in the page (times real time) for the speaker and each FM
// core, the real-time play of the demo (its clock against wall time) and
// the output latency with the browser's fake audio output.
//   node browser_bench.js SITE_DIR VELKARO SONGS_DIR OUT_DIR [RUNS]
'use strict';

const fs = require('fs');
const path = require('path');
const { serveSite, launchBrowser, openPage, waitFor } = require('./page_support');

const [siteDir, , songsDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const runs = Number(process.env.WEB_BENCH_RUNS || 3);
const renders = [['speaker', 'speaker', 'nuked'], ['fm_nuked', 'fm', 'nuked'], ['fm_mame', 'fm', 'mame']];

(async () => {
  const server = await serveSite(siteDir);
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser, server.url);
    for (const song of ['demo', 'dense']) {
      const bytes = [...fs.readFileSync(path.join(songsDir, song + '.mid'))];
      for (const [label, device, core] of renders) {
        for (let run = 0; run < runs; ++run) {
          await page.evaluate((c) => window.velkaro.setOptions(c), { device, core });
          await page.evaluate((name, b) => { window.velkaro.state.lastSong = { name, bytes: Uint8Array.from(b) };
            document.getElementById('render').disabled = false; },
                              song + '.mid', bytes);
          const before = await page.evaluate(() => window.velkaro.state.ended.length);
          await page.click('#render');
          await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 120000);
          const result = await page.evaluate(async () => {
            const ended = window.velkaro.state.ended[window.velkaro.state.ended.length - 1];
            const wav = window.velkaro.state.files.wav;
            return { wallMs: ended.wallMs, songS: wav ? (wav.size - 44) / 2 / 44100 : 0 };
          });
          console.log(`web_${song}_render_${label} ${(result.songS / (result.wallMs / 1000)).toFixed(1)}`);
        }
      }
    }
    // the demo in real time with sound (the browser's fake output), to its end
    await page.evaluate((c) => window.velkaro.setOptions(c), { device: 'fm', core: 'nuked' });
    await page.click('#demo');
    await waitFor(page, () => window.velkaro.state.waitingForKey, null, 180000);
    const play = await page.evaluate(() => ({ wait: window.velkaro.state.keyWait, audio: window.velkaro.audioLatency() }));
    await page.keyboard.press('Space');
    console.log(`web_wall_vs_clock ${((play.wait.wallMs - play.wait.clockMs) * 100 / play.wait.clockMs).toFixed(3)}`);
    if (play.audio) {
      const latencyMs = play.audio.eventLatencyMs + 1000 * ((play.audio.baseLatency || 0) + (play.audio.outputLatency || 0));
      console.log(`web_output_latency_ms ${latencyMs.toFixed(1)}`);
      if (play.audio.status) console.log(`web_event_lead_ms ${(play.audio.status.leadSamples * 1000 / play.audio.sampleRate).toFixed(1)}`);
    }
  } finally {
    await browser.close();
    server.close();
  }
})().catch((error) => {
  console.error(String(error.stack || error));
  process.exit(1);
});
