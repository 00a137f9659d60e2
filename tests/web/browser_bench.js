// The web page's bench rows, as "name value" lines for bench/table.py:
// render speed in the page (times real time) for the speaker and each FM
// core, of the WAV alone and with unknown events skipped, as the terminal's
// rows render; the real-time play of the demo (its clock against wall
// time); and the output latency with the browser's fake audio output,
// measured: from a note-on's time on the Worker's clock to its first
// sample leaving for the output.
//   node browser_bench.js SITE_DIR VELKARO SONGS_DIR OUT_DIR [RUNS]
'use strict';

const fs = require('fs');
const path = require('path');
const { serveSite, launchBrowser, openPage, waitFor } = require('./page_support');

const [siteDir, , songsDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const runs = Number(process.env.WEB_BENCH_RUNS || 3);
const renders = [['speaker', 'speaker', 'nuked'], ['fm_nuked', 'fm', 'nuked'], ['fm_mame', 'fm', 'mame']];

// A song of one note at 1 s: rest before it, so its first sound is its own.
function oneNoteSong() {
  const track = [0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x00, // 120 beats a minute, a piano
                 0x81, 0x40, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00]; // 192 ticks, on; 96, off
  return [...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, ...Buffer.from('MTrk'), 0, 0, 0, track.length, ...track];
}

// The note's time on the Worker's clock (its start, taken from the events
// it posts, plus the event's time) against the time its first sample leaves
// the worklet for the output: a probe worklet behind the synth finds the
// frame, the context's output timestamp says when that frame is heard.
async function noteLatencyMs(page, device) {
  await page.evaluate((c) => window.velkaro.setOptions(c), { device, core: 'nuked' });
  await page.evaluate(async () => {
    const audio = window.velkaro.state.audio;
    if (!audio.probe) {
      const code = `registerProcessor('velkaro-probe', class extends AudioWorkletProcessor {
        constructor() { super(); this.armed = false; this.port.onmessage = () => { this.armed = true; }; }
        process(inputs) {
          const channel = inputs[0] && inputs[0][0];
          if (this.armed && channel) for (let i = 0; i < channel.length; ++i) if (channel[i] !== 0) {
            this.armed = false;
            this.port.postMessage({ frame: currentFrame + i });
            break;
          }
          return true;
        } });`;
      await audio.context.audioWorklet.addModule(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
      audio.probe = new AudioWorkletNode(audio.context, 'velkaro-probe', { numberOfInputs: 1, numberOfOutputs: 0 });
      audio.node.connect(audio.probe);
    }
    window.velkaroProbe = new Promise((resolve) => { audio.probe.port.onmessage = (event) => resolve(event.data.frame); });
  });
  const worker = page.workers()[0];
  await worker.evaluate(() => {
    self.velkaroNote = null;
    const post = Module.velkaroEvents;
    if (!Module.velkaroEventsOwn) Module.velkaroEventsOwn = post;
    Module.velkaroEvents = (pointer, count, elapsedMs) => {
      const now = performance.timeOrigin + performance.now();
      for (let i = 0; i < count && !self.velkaroNote; ++i) {
        const timeMs = Module.HEAPU32[(pointer >> 2) + 3 * i];
        if (timeMs >= 500) self.velkaroNote = now - elapsedMs + timeMs; // the note's time, on the wall clock
      }
      Module.velkaroEventsOwn(pointer, count, elapsedMs);
    };
  });
  const before = await page.evaluate(() => window.velkaro.state.ended.length);
  await page.evaluate((b) => {
    window.velkaro.state.audio.probe.port.postMessage('arm');
    return window.velkaro.play('note.mid', b, 'live');
  }, oneNoteSong());
  const heardAt = await page.evaluate(async () => {
    const frame = await window.velkaroProbe;
    const context = window.velkaro.state.audio.context;
    const stamp = context.getOutputTimestamp();
    return performance.timeOrigin + stamp.performanceTime + (frame / context.sampleRate - stamp.contextTime) * 1000;
  });
  const noteAt = await worker.evaluate(() => self.velkaroNote);
  await waitFor(page, () => window.velkaro.state.waitingForKey, null, 20000);
  await page.keyboard.press('Space');
  await waitFor(page, (n) => window.velkaro.state.ended.length > n, before, 20000);
  return heardAt - noteAt;
}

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
          await page.evaluate(() => {
            for (const [id, on] of [['make-wav', true], ['make-vgm', false], ['make-log', false], ['skip-unknown', true]])
              document.getElementById(id).checked = on;
          });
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
    await page.evaluate(() => { document.getElementById('skip-unknown').checked = false; });
    await page.click('#screen'); // a gesture starts the sound
    await waitFor(page, () => window.velkaro.state.audio.state === 'ready', null, 20000);
    for (let run = 0; run < runs; ++run) {
      const latencyMs = await noteLatencyMs(page, run % 2 ? 'fm' : 'speaker');
      console.log(`web_note_latency_ms ${latencyMs.toFixed(1)}`);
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
