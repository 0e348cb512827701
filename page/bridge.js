// The page's end of the page protocol (docs/protocol.md) and the capture's
// states. The program reaches the page only through the four calls made
// here (receiveBins, error, fullScreenChanged, outputMuted), and the page reaches the
// program only through send; Bridge.connect puts the calls in place and
// gives the rest of the page the capture's controls and what it is doing.
'use strict';

const Bridge = (() => {
  const { FRAME_BINS: BINS, LOWEST_LEVEL: SILENCE } = FrameFormat;
  const NO_FRAME_MS = 600;        // frames come every ~21 ms; this long without one means no signal
  // Commands go to the handler HANDLER; a service's command is its name.
  const HANDLER = 'output';
  const START = 'start';     // any string that is no other command starts capture
  const STOP = 'stop';
  const FULL = 'full';
  // The capture codes that come at the end of an error message, in plain
  // words with what to do (docs/protocol.md lists them).
  const CAPTURE_ERRORS = {
    5: ['No sound output to listen to',
      'The audio server has no output device whose sound Glowbeat could pick up. Connect or switch on speakers or headphones, or choose an output in the sound settings, then try again.'],
    6: ['No audio server is running',
      'Glowbeat listens through PulseAudio or PipeWire, and neither is running for this session. Start the sound service (systemctl --user start pipewire-pulse, or pulseaudio --start), then try again.'],
    8: ['The audio server is not answering',
      'PulseAudio or PipeWire is running but did not reply in time. Wait a moment and try again; if it keeps happening, restart the sound service.'],
    11: ['Listening stopped',
      'The audio server or the output device went away while Glowbeat was listening. It picks up again by itself when the sound comes back, or try again.'],
  };
  const CAPTURE_FAILED = "Audio capture didn't start";

  function send(text) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[HANDLER]) handlers[HANDLER].postMessage(text);
  }

  // What the program's error message means to the user: { title, help },
  // help empty where the code at its end is none the page knows.
  function explain(message) {
    const code = /Audio error (-?\d+)\s*$/.exec(message);
    const [title, help] = (code && CAPTURE_ERRORS[code[1]]) || [CAPTURE_FAILED, ''];
    return { title, help };
  }

  // Defines the page's calls and gives the capture's controls. `shown` is
  // what shows the capture, told of each change:
  //   frame(rate)        a frame came: `latest` holds it, `rate` its sample rate
  //   cleared()          `latest` fell to silence: capture stopped or failed
  //   state()            `state`, `silent` or `muted` changed
  //   failed(message)    the program says capture failed (the state follows)
  //   fullScreen(full)   the window entered or left full screen
  function connect(shown) {
    const latest = new Float32Array(BINS).fill(SILENCE);
    // 'idle', 'starting' (asked, no frame yet), 'live' (frames flowing) or 'error'.
    let state = 'idle';
    // Set from a "stop" until the next start: the native side may already
    // have frames of the stopped capture on their way in, and they must not
    // bring the live state back.
    let stopped = false;
    let lastFrameAt = 0;
    let silentSince = 0;
    let fullScreen = false;
    let muted = false;          // the output captured is muted: its silence is the knob's
    let leaving = false;        // Esc asked to leave; a second Esc must not come back

    function setState(next) {
      if (state === next) return;
      state = next;
      shown.state();
    }
    const running = () => state === 'starting' || state === 'live';

    function start(service) {
      send(service || START);
      stopped = false;
      muted = false;
      setState('starting');
    }
    function stop() {
      send(STOP);
      stopped = true;
      latest.fill(SILENCE);
      shown.cleared();
      setState('idle');
    }

    // Each frame of the running capture comes as receiveBins(levels, rate).
    // The window sends it to the page's web process as one small user
    // message, which our extension there (page_extension/) turns into this
    // call; without the extension, or before it says it is ready, the window
    // makes the call as a script. It must stay cheap: copy the newest values
    // and let the next animation frame draw them; frames that arrive faster
    // than the screen refreshes simply overwrite each other.
    window.receiveBins = function receiveBins(frame, sampleRate) {
      const r = Number(sampleRate);
      if (stopped || !frame || typeof frame.length !== 'number' || !(r > 0) || r === Infinity) return;
      const n = frame.length < BINS ? frame.length : BINS;
      for (let k = 0; k < n; k++) {
        const v = +frame[k];
        latest[k] = v === v ? v : SILENCE;
      }
      for (let k = n; k < BINS; k++) latest[k] = SILENCE;
      lastFrameAt = performance.now();
      const changed = silentSince !== 0 || state !== 'live';
      silentSince = 0;
      state = 'live';
      shown.frame(r);
      if (changed) shown.state();
    };

    // The program says when the output captured turns muted and back; a new
    // start or an error forgets it.
    window.outputMuted = function outputMuted(on) {
      const next = on === true || on === 'true';
      if (next === muted) return;
      muted = next;
      shown.state();
    };

    window.error = function error(message) {
      muted = false;
      latest.fill(SILENCE);
      shown.cleared();
      shown.failed(String(message == null ? '' : message));
      state = 'error';
      shown.state();
    };

    // The program says whenever the window enters or leaves full screen, and
    // once after the page loads; until then the page takes it as windowed.
    window.fullScreenChanged = function fullScreenChanged(full) {
      fullScreen = full === true || full === 'true';
      leaving = false;
      shown.fullScreen(fullScreen);
    };

    // Live, but no frame for a while.
    const overdue = () => state === 'live' && !silentSince && performance.now() - lastFrameAt > NO_FRAME_MS;

    return {
      latest,
      get state() { return state; },
      get silent() { return silentSince !== 0; },
      get muted() { return muted; },
      running,
      start,
      stop,
      toggle() { if (running()) stop(); else start(); },
      // The error is seen: back to idle.
      dismiss() { if (state === 'error') setState('idle'); },
      toggleFullScreen() { send(FULL); },
      // Asks to leave full screen once; says whether it asked.
      leaveFullScreen() {
        if (!fullScreen || leaving) return false;
        leaving = true;
        send(FULL);
        return true;
      },
      overdue,
      // Capture still runs but nothing comes: `latest` falls to silence
      // until the next frame. Says whether it fell.
      fallSilent(now) {
        if (!overdue()) return false;
        silentSince = now;
        latest.fill(SILENCE);
        shown.state();
        return true;
      },
    };
  }

  return { connect, explain, NO_FRAME_MS };
})();
