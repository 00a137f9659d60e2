// The synth in the AudioWorklet: the synth's own WebAssembly module, handed
// over by the page through the port and instantiated here, fed the
// machine's time-stamped sound events straight from the Worker (a
// MessagePort of their own); every render quantum it makes the next samples.
'use strict';

class VelkaroSynth extends AudioWorkletProcessor {
  constructor() {
    super();
    this.synth = null;
    this.waiting = []; // messages that came before the module
    this.reported = 0;
    this.gainDb = 0; // as the synth has it, for the page's status
    this.paused = false;
    this.muted = false; // the page's mute: samples made and dropped, so the stream keeps its time
    this.port.onmessage = (event) => this.take(event.data);
  }

  take(message) {
    if (message.type === 'module') {
      this.instantiate(message.module);
      for (const early of this.waiting) this.take(early);
      this.waiting = [];
      return;
    }
    if (message.type === 'events-port') {
      message.port.onmessage = (event) => this.take(event.data);
      return;
    }
    if (!this.synth) {
      this.waiting.push(message);
      return;
    }
    const synth = this.synth;
    if (message.type === 'start') {
      this.paused = false;
      synth.synth_start(message.core, sampleRate, message.gainDb, this.latencyMs, message.generalMidi || 0,
                        message.channels || 1);
      this.gainDb = message.gainDb;
    } else if (message.type === 'gain') {
      synth.synth_gain(message.gainDb);
      this.gainDb = message.gainDb;
    } else if (message.type === 'mute') {
      this.muted = !!message.muted;
    } else if (message.type === 'pause') {
      this.paused = message.paused;
    } else if (message.type === 'latency') {
      this.latencyMs = message.ms;
    } else if (message.type === 'events') {
      synth.synth_sync(message.elapsedMs);
      const triples = message.triples;
      for (let i = 0; i + 2 < triples.length; i += 3) synth.synth_event(triples[i], triples[i + 1], triples[i + 2]);
    }
  }

  instantiate(module) {
    const imports = {
      wasi_snapshot_preview1: { proc_exit: () => { throw new Error('synth exited'); } },
      env: { emscripten_notify_memory_growth: () => {} },
    };
    const instance = new WebAssembly.Instance(module, imports);
    instance.exports._initialize();
    this.synth = instance.exports;
    this.latencyMs = this.latencyMs || 12;
    this.port.postMessage({ type: 'ready', sampleRate });
  }

  process(_inputs, outputs) {
    const output = outputs[0];
    if (!this.synth || output.length === 0) return true;
    const frames = output[0].length;
    // paused: silence, and the stream stands (its samples and events wait), as
    // the Worker's clock does; the two go on together, so no resync is needed
    if (this.paused) {
      for (const channel of output) channel.fill(0);
      return true;
    }
    const at = this.synth.synth_generate(frames);
    const channels = this.synth.synth_channels();
    const samples = new Float32Array(this.synth.memory.buffer, at, frames * channels);
    if (channels === 1) {
      for (const channel of output) channel.set(samples);
    } else { // interleaved left, right; a mono output takes the left
      for (let side = 0; side < output.length; ++side) {
        const channel = output[side], from = Math.min(side, 1);
        for (let i = 0; i < frames; ++i) channel[i] = samples[2 * i + from];
      }
    }
    if (this.muted) for (const channel of output) channel.fill(0);
    // a few times a second: how early the events come, for the page's latency figures
    if (currentFrame - this.reported >= sampleRate / 4) {
      this.reported = currentFrame;
      this.port.postMessage({ type: 'status', queued: this.synth.synth_queued(), leadSamples: this.synth.synth_lead(),
                              frame: currentFrame, gainDb: this.gainDb,
                              muted: this.muted });
    }
    return true;
  }
}

registerProcessor('velkaro-synth', VelkaroSynth);
