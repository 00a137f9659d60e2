// The page's sound: the AudioWorklet's synth, started at the first gesture
// (as browsers require) and handed the Worker's events through a port.
'use strict';

const eventLatencyMs = 12; // the events' lead over the samples being made: a message and a render quantum

function soundNote(text) {
  const note = element('sound-note');
  note.textContent = text;
  note.hidden = !text;
}

async function startAudio() {
  const audio = state.audio;
  if (audio.state !== 'none') return audio.promise;
  if (!window.isSecureContext || !window.AudioWorkletNode) {
    audio.state = 'unavailable';
    soundNote('No sound: browsers give a page its audio worklet only in a secure context (HTTPS, or ' +
              'http://127.0.0.1 and localhost); this page came over plain HTTP. The monitor plays all the same.');
    return null;
  }
  audio.state = 'starting';
  audio.promise = (async () => {
    try {
      const audioContext = new AudioContext({ latencyHint: 'interactive' });
      await audioContext.audioWorklet.addModule('velkaro_worklet.js');
      const node = new AudioWorkletNode(audioContext, 'velkaro-synth',
                                        { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      node.connect(audioContext.destination);
      node.port.onmessage = (event) => { if (event.data.type === 'status') audio.status = event.data; };
      const bytes = await (await fetch('velkaro_synth.wasm')).arrayBuffer();
      const module = await WebAssembly.compile(bytes);
      node.port.postMessage({ type: 'latency', ms: eventLatencyMs });
      node.port.postMessage({ type: 'mute', muted: level.muted });
      try {
        node.port.postMessage({ type: 'module', module });
      } catch (error) { // a browser that cannot pass a module to the worklet
        node.port.postMessage({ type: 'module', module: bytes });
      }
      const channel = new MessageChannel();
      node.port.postMessage({ type: 'events-port', port: channel.port2 }, [channel.port2]);
      worker.postMessage({ type: 'audio-port', port: channel.port1 }, [channel.port1]);
      audio.context = audioContext;
      audio.node = node;
      audio.state = 'ready';
      await Promise.race([audioContext.resume(), new Promise((resolve) => setTimeout(resolve, 500))]);
      if (audioContext.state !== 'running')
        soundNote('Sound waits for a click or a key on the page, as browsers require.');
      audioContext.onstatechange = () => { if (audioContext.state === 'running') soundNote(''); };
    } catch (error) {
      audio.state = 'unavailable';
      soundNote('No sound: ' + error);
    }
  })();
  return audio.promise;
}

// Any gesture lets the sound start.
function gesture() {
  startAudio();
  const audioContext = state.audio.context;
  if (audioContext && audioContext.state !== 'running') audioContext.resume();
}
