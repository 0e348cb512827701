// The page's end of the page protocol (docs/protocol.md) and the capture's
// states. The program reaches the page only through the four calls made
// here (receiveBins, error, fullScreenChanged, outputMuted) and serviceFailed,
// which concerns no capture and lives in app.js; the page reaches the
// program only through send; Bridge.connect puts the calls in place and
// gives the rest of the page the capture's controls and what it is doing.
'use strict';

const Bridge = (() => {
  const { FRAME_BINS: BINS, LOWEST_LEVEL: SILENCE } = FrameFormat;
  const NO_FRAME_MS = 600;        // frames come every ~21 ms; this long without one means no signal
  // What the program takes from a frame's arrival here to the screen (the
  // frame drawn as it comes, WebKit's picture and the toolkit's frame, 8 to
  // 9 ms at the median by bench/latency/sound-to-screen), which an output's
  // latency need not add.
  const OWN_DELAY_MS = 8;
  const MAX_LATENCY_S = 10;       // beyond this a report is no latency of an output
  const TIMER_SLACK_MS = 1;       // a timer may fire a little early
  // Commands go to the handler HANDLER; a service's command is its name.
  const HANDLER = 'output';
  const START = 'start';     // any string that is no other command starts capture
  const STOP = 'stop';
  const FULL = 'full';
  function send(text) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[HANDLER]) handlers[HANDLER].postMessage(text);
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
    let holdMs = 0;             // how long a frame waits before it shows
    const held = [];            // { due, values, rate }, oldest first
    const spare = [];           // held frames' arrays, to use again
    let releaseTimer = 0;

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
      dropHeld();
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
    // than the screen refreshes simply overwrite each other. Where the
    // output is heard later than the program can show it, a frame waits
    // (see outputLatency) and is copied when its time comes.
    window.receiveBins = function receiveBins(frame, sampleRate) {
      const r = Number(sampleRate);
      if (stopped || !frame || typeof frame.length !== 'number' || !(r > 0) || r === Infinity) return;
      if (holdMs > 0 || held.length > 0) {
        const values = spare.pop() || new Float32Array(BINS);
        copyFrame(frame, values);
        const now = performance.now();
        const due = Math.max(now + holdMs, held.length > 0 ? held[held.length - 1].due : 0);
        held.push({ due, values, rate: r });
        if (!releaseTimer) releaseTimer = setTimeout(release, due - now);
        return;
      }
      copyFrame(frame, latest);
      shownFrame(r);
    };

    function copyFrame(frame, into) {
      const n = frame.length < BINS ? frame.length : BINS;
      for (let k = 0; k < n; k++) {
        const v = +frame[k];
        into[k] = v === v ? v : SILENCE;
      }
      for (let k = n; k < BINS; k++) into[k] = SILENCE;
    }

    function shownFrame(r) {
      lastFrameAt = performance.now();
      const changed = silentSince !== 0 || state !== 'live';
      silentSince = 0;
      state = 'live';
      shown.frame(r);
      if (changed) shown.state();
    }

    // Shows the held frames whose time has come, in order, and waits for
    // the next.
    function release() {
      releaseTimer = 0;
      const now = performance.now();
      while (held.length > 0 && held[0].due <= now + TIMER_SLACK_MS) {
        const { values, rate } = held.shift();
        latest.set(values);
        spare.push(values);
        shownFrame(rate);
      }
      if (held.length > 0) releaseTimer = setTimeout(release, held[0].due - now);
    }

    function dropHeld() {
      if (releaseTimer) clearTimeout(releaseTimer);
      releaseTimer = 0;
      for (const h of held) spare.push(h.values);
      held.length = 0;
    }

    // How long after the capture hears a sound the listener does: the
    // output's latency (a Bluetooth headset's 100-250 ms, say), in seconds,
    // told by the program before the first frame and whenever it changes.
    // Frames wait for it, less what the program itself takes from a frame's
    // arrival to the screen, so that each shows when its sound is heard and
    // never sooner than it could; below that, nothing waits.
    window.outputLatency = function outputLatency(seconds) {
      const s = Number(seconds);
      holdMs = s > 0 && s < MAX_LATENCY_S ? Math.max(0, s * 1000 - OWN_DELAY_MS) : 0;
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
      dropHeld();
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

  return { connect, NO_FRAME_MS };
})();
