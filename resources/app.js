// The application: capture state, the native bridge, the saved settings,
// the drawing loop, the axes and the input. The views draw; this decides
// what they are given and when.
'use strict';

(() => {
  const S = Spectrum;
  const { BINS, SILENCE, F_MIN, F_MAX, DB_TOP, DB_FLOOR } = S;
  const NO_FRAME_MS = 600;        // frames come every ~21 ms; this long without one means no signal
  const BAND_STEPS = [1, 3, 6, 12, 24];
  const SCALES = ['ansi', 'musical'];
  const STORE_KEY = 'glowbeat.display';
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

  // ---------------------------------------------------------------- elements
  const $ = (s) => document.querySelector(s);
  const app = $('.app');
  const plot = $('.plot');
  const stage = $('#stage');
  const canvas = $('canvas.spectrum');
  const yaxis = $('.yaxis');
  const xaxis = $('.xaxis');
  const readout = $('.readout');
  const cursorLine = $('.cursor');
  const tip = $('.tip');
  const statusText = $('#status-text');
  const errorCard = $('#error-card');
  const errorText = $('#error-text');
  const errorTitle = $('#error-title');
  const errorHelp = $('#error-help');
  const toggleButton = $('#toggle');
  const toggleText = $('#toggle-text');
  const toggleIcon = $('#toggle-icon');
  const fullButton = $('#full');
  const fullIcon = $('#full-icon');
  const help = $('#help');
  const helpButton = $('#help-button');

  // ---------------------------------------------------------------- the display
  // What the views draw from; see views.js.
  const LOG_SPAN = Math.log(F_MAX / F_MIN);
  // The canvas is opaque and holds the backdrop under the spectrum itself
  // (`under`, the stage's part of the backdrop image): a compositor can then
  // skip everything beneath it, where a transparent canvas made it draw the
  // whole page below and blend the canvas over it on every frame.
  const ctx = canvas.getContext('2d', { alpha: false });
  const under = document.createElement('canvas');
  const d = {
    W: 0, H: 0, dpr: 1, cssW: 0, cssH: 0,
    rate: 48000,
    latest: new Float32Array(BINS).fill(SILENCE),
    fresh: false,             // a frame arrived since the last draw
    framesSinceDraw: 0,
    settings: null,
    ctx,
    under,
    legendBar: $('.legend i'),
    xOfHz: (f) => d.W * Math.log(f / F_MIN) / LOG_SPAN,
    hzOfX: (x) => F_MIN * Math.exp(LOG_SPAN * x / d.W),
    yOfDb: (v) => d.H * (DB_TOP - v) / (DB_TOP - DB_FLOOR),
    topHz: () => S.topHz(d.rate),
  };
  const views = Views.create(d);
  const VIEWS = Object.keys(views);
  const view = () => views[d.settings.view];

  // The view buttons, in the table's order; number keys follow it.
  $('#views').replaceChildren(...VIEWS.map((name, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.view = name;
    b.textContent = views[name].label;
    b.title = `${views[name].title} (${i + 1})`;
    return b;
  }));

  // ---------------------------------------------------------------- settings
  const settings = d.settings = loadSettings();

  function loadSettings() {
    const s = { view: VIEWS[0], bands: 3, scale: 'ansi' };
    try {
      const saved = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
      if (VIEWS.includes(saved.view)) s.view = saved.view;
      if (BAND_STEPS.includes(saved.bands)) s.bands = saved.bands;
      if (SCALES.includes(saved.scale)) s.scale = saved.scale;
    } catch (_) { /* storage may be unavailable or hold junk: keep the defaults */ }
    return s;
  }
  function saveSettings() {
    try { localStorage.setItem(STORE_KEY, JSON.stringify(settings)); } catch (_) { /* not fatal */ }
  }

  // ---------------------------------------------------------------- bridge
  // The page protocol, written down in docs/protocol.md: commands go to the
  // handler HANDLER; the program calls receiveBins, error and
  // fullScreenChanged, defined below; a service's command is its name.
  const HANDLER = 'output';
  const START = 'start';     // any string that is no other command starts capture
  const STOP = 'stop';
  const FULL = 'full';
  function send(text) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[HANDLER]) handlers[HANDLER].postMessage(text);
  }

  // ---------------------------------------------------------------- capture state
  // 'idle', 'starting' (asked, no frame yet), 'live' (frames flowing) or 'error'.
  let state = 'idle';
  // Set from a "stop" until the next start: the native side may already
  // have frames of the stopped capture on their way in, and they must not
  // bring the live state back.
  let stopped = false;
  let lastFrameAt = 0;
  let silentSince = 0;
  let geometryDirty = true;

  function setState(next) {
    if (state === next) return;
    state = next;
    app.dataset.state = next;
    const running = next === 'starting' || next === 'live';
    toggleText.textContent = running ? 'Stop' : 'Start';
    toggleButton.setAttribute('aria-label', running ? 'Stop listening' : 'Start listening');
    toggleIcon.setAttribute('d', running ? 'M2.5 2.5h9v9h-9z' : 'M3 1.8v10.4L12 7z');
    updateStatus();
  }
  function updateStatus() {
    let text = 'Idle';
    if (state === 'starting') text = 'Starting…';
    else if (state === 'live') text = silentSince ? 'Listening · no signal' : 'Listening · ' + S.formatRate(d.rate);
    else if (state === 'error') text = 'Not capturing';
    if (statusText.textContent !== text) statusText.textContent = text;
  }
  function isRunning() { return state === 'starting' || state === 'live'; }

  function start(service) {
    send(service || START);
    stopped = false;
    hideError();
    setState('starting');
  }
  function stop() {
    send(STOP);
    stopped = true;
    d.latest.fill(SILENCE);
    d.fresh = true;
    hideError();
    setState('idle');
    wake();
  }
  function toggle() { if (isRunning()) stop(); else start(); }

  function showError(message) {
    const code = /Audio error (-?\d+)\s*$/.exec(message);
    const [title, help] = (code && CAPTURE_ERRORS[code[1]]) || [CAPTURE_FAILED, ''];
    errorTitle.textContent = title;
    errorHelp.textContent = help;
    errorHelp.hidden = !help;
    errorText.textContent = message;
    errorCard.hidden = false;
    setState('error');
  }
  function hideError() {
    if (!errorCard.hidden) errorCard.hidden = true;
    if (state === 'error') setState('idle');
  }

  // The native side evaluates receiveBins([..1536 ints..], rate) for every
  // frame. It must stay cheap: copy the newest values and let the next
  // animation frame draw them; frames that arrive faster than the screen
  // refreshes simply overwrite each other.
  window.receiveBins = function receiveBins(frame, sampleRate) {
    const r = Number(sampleRate);
    if (stopped || !frame || typeof frame.length !== 'number' || !(r > 0) || r === Infinity) return;
    const latest = d.latest;
    const n = frame.length < BINS ? frame.length : BINS;
    for (let k = 0; k < n; k++) {
      const v = +frame[k];
      latest[k] = v === v ? v : SILENCE;
    }
    for (let k = n; k < BINS; k++) latest[k] = SILENCE;
    if (r !== d.rate) { d.rate = r; geometryDirty = true; }
    d.fresh = true;
    d.framesSinceDraw++;
    lastFrameAt = performance.now();
    if (silentSince) { silentSince = 0; updateStatus(); }
    if (state !== 'live') {
      if (!errorCard.hidden) errorCard.hidden = true;
      setState('live');
      updateStatus();
    }
    wake();
  };

  // The program says whenever the window enters or leaves full screen, and
  // once after the page loads; until then the page takes it as windowed.
  let fullScreen = false;
  let leaving = false;        // Esc asked to leave; a second Esc must not come back
  window.fullScreenChanged = function fullScreenChanged(full) {
    fullScreen = full === true || full === 'true';
    leaving = false;
    const label = fullScreen ? 'Leave full screen' : 'Full screen';
    fullButton.setAttribute('aria-label', label);
    fullButton.title = fullScreen ? label + ' (Esc)' : label + ' (F)';
    fullIcon.setAttribute('d', fullScreen ? 'M5 1.5V5H1.5M9 1.5V5h3.5M12.5 9H9v3.5M5 12.5V9H1.5' : 'M1.5 5V1.5H5M9 1.5h3.5V5M12.5 9v3.5H9M5 12.5H1.5V9');
  };

  window.error = function error(message) {
    d.latest.fill(SILENCE);
    d.fresh = true;
    showError(String(message == null ? '' : message));
    wake();
  };

  // ---------------------------------------------------------------- geometry
  // Everything that depends on the canvas size, the sample rate or the
  // settings is rebuilt here, once per change.
  function rebuild() {
    geometryDirty = false;
    const dpr = d.dpr = window.devicePixelRatio || 1;
    const r = stage.getBoundingClientRect();
    d.cssW = r.width; d.cssH = r.height;
    const w = Math.max(1, Math.round(d.cssW * dpr)), h = Math.max(1, Math.round(d.cssH * dpr));
    if (w !== d.W || h !== d.H) {
      d.W = w; d.H = h;
      canvas.width = w; canvas.height = h;
    }
    for (const name of VIEWS) views[name].build();
    const axes = view().grid();
    paintBackdrop(axes);
    drawAxes(axes);
    d.fresh = true;
  }

  // ---------------------------------------------------------------- static layers
  const noteC = (octave) => 440 * Math.pow(2, (octave * 12 - 57) / 12);

  // The grid on `g`, whose origin is the spectrum canvas's top left corner.
  function drawGrid(g, axes) {
    const { W, H, dpr } = d;
    const line = Math.max(1, Math.round(dpr));
    const px = (x) => Math.round(x) + (line % 2 ? 0.5 : 0);
    g.lineWidth = line;
    // Frequency grid.
    const musical = axes.x === 'notes';
    for (let decade = 10; decade <= 10000; decade *= 10) {
      for (let m = 1; m < 10; m++) {
        const f = decade * m;
        if (f < F_MIN || f > F_MAX) continue;
        g.strokeStyle = musical ? 'rgba(255,255,255,0.025)' : m === 1 ? 'rgba(255,255,255,0.11)' : 'rgba(255,255,255,0.04)';
        g.beginPath(); g.moveTo(px(d.xOfHz(f)), 0); g.lineTo(px(d.xOfHz(f)), H); g.stroke();
      }
    }
    if (musical) {
      g.strokeStyle = 'rgba(255,255,255,0.10)';
      for (let o = 1; noteC(o) <= F_MAX; o++) {
        const x = px(d.xOfHz(noteC(o)));
        g.beginPath(); g.moveTo(x, 0); g.lineTo(x, H); g.stroke();
      }
    }
    // Level (or time) grid.
    g.strokeStyle = 'rgba(255,255,255,0.06)';
    if (axes.y === 'time') {
      for (const s of timeTicks(axes.pxPerSecond)) {
        const y = px(s * axes.pxPerSecond);
        g.beginPath(); g.moveTo(0, y); g.lineTo(W, y); g.stroke();
      }
    } else {
      for (let v = DB_TOP; v >= DB_FLOOR; v -= 10) {
        const y = px(d.yOfDb(v));
        g.strokeStyle = v % 30 === 0 ? 'rgba(255,255,255,0.085)' : 'rgba(255,255,255,0.045)';
        g.beginPath(); g.moveTo(0, y); g.lineTo(W, y); g.stroke();
      }
    }
    // Frequencies this rate cannot capture.
    const top = d.topHz();
    if (top < F_MAX) {
      const x = d.xOfHz(top);
      const shade = g.createLinearGradient(x, 0, W, 0);
      shade.addColorStop(0, 'rgba(255,255,255,0.035)');
      shade.addColorStop(1, 'rgba(255,255,255,0.015)');
      g.fillStyle = shade;
      g.fillRect(x, 0, W - x, H);
    }
  }

  function timeTicks(pxPerSecond) {
    const total = d.H / pxPerSecond;
    const step = total > 40 ? 10 : total > 16 ? 5 : 2;
    const ticks = [];
    for (let s = step; s < total; s += step) ticks.push(s);
    return ticks;
  }

  function placeLabels(box, items) {
    // Only rebuilt when the geometry changes, so plain DOM is fine here.
    box.replaceChildren(...items.map(({ text, sub, major, left, top }) => {
      const span = document.createElement('span');
      span.textContent = text;
      if (sub) { const s = document.createElement('small'); s.textContent = sub; span.append(s); }
      if (major) span.className = 'major';
      if (left != null) span.style.left = left + 'px';
      if (top != null) span.style.top = top + 'px';
      return span;
    }));
  }

  function drawAxes(axes) {
    const { dpr, cssW, cssH } = d;
    const toCss = (x) => x / dpr;
    const musical = axes.x === 'notes';
    const xs = [];
    if (musical) {
      const roomy = cssW > 720;
      for (let o = 1; noteC(o) <= F_MAX; o++) {
        const f = noteC(o);
        xs.push({ text: 'C' + o, sub: roomy ? S.shortHz(Math.round(f)) : null, major: o === 4, left: toCss(d.xOfHz(f)) });
      }
    } else {
      const all = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
      const extra = cssW > 900 ? [30, 300, 3000] : [];
      for (const f of [...all, ...extra].sort((a, b) => a - b)) {
        xs.push({ text: S.shortHz(f), major: f === 100 || f === 1000 || f === 10000, left: toCss(d.xOfHz(f)) });
      }
    }
    // The end labels sit flush with the plot's edges instead of hanging out.
    placeLabels(xaxis, xs);
    const spans = xaxis.children;
    if (spans.length && !musical) {
      spans[0].style.transform = 'translateX(-20%)';
      spans[spans.length - 1].style.transform = 'translateX(-80%)';
    } else if (spans.length) {
      // C10 sits near the right edge: keep it inside the plot.
      const last = spans[spans.length - 1];
      const over = parseFloat(last.style.left) + last.offsetWidth / 2 - cssW;
      if (over > 0) last.style.transform = `translateX(calc(-50% - ${over}px))`;
    }
    const ys = [];
    if (axes.y === 'time') {
      ys.push({ text: 'now', top: 6, major: true });
      for (const s of timeTicks(axes.pxPerSecond)) ys.push({ text: '−' + s + ' s', top: (s * axes.pxPerSecond) / dpr });
    } else {
      const step = cssH / ((DB_TOP - DB_FLOOR) / 10) >= 26 ? 10 : 20;
      for (let v = DB_TOP; v >= DB_FLOOR; v -= step) {
        ys.push({ text: v === DB_TOP ? '0 dB' : '−' + -v, major: v % 30 === 0, top: Math.max(6, d.yOfDb(v) / dpr) });
      }
    }
    placeLabels(yaxis, ys);
  }

  // ---------------------------------------------------------------- readings
  // Dominant frequency, refined by a parabola through the peak bin and its
  // neighbours (in dB, which suits the Hann window's main lobe).
  let lastReadoutAt = 0;
  function updateReadout(now) {
    if (now - lastReadoutAt < 120) return;
    lastReadoutAt = now;
    if (state !== 'live' || silentSince) { readout.classList.remove('shown'); return; }
    const latest = d.latest;
    const k0 = Math.max(2, Math.ceil(S.binOfHz(F_MIN, d.rate)));
    let best = k0;
    for (let k = k0; k < BINS - 1; k++) if (latest[k] > latest[best]) best = k;
    const level = latest[best];
    if (level < -70) { readout.classList.remove('shown'); return; }
    const a = latest[best - 1], b = latest[best], c = latest[best + 1];
    const den = a - 2 * b + c;
    const p = den < 0 ? Math.max(-0.5, Math.min(0.5, 0.5 * (a - c) / den)) : 0;
    const f = (best + p) * d.rate / S.FFT_SIZE;
    readout.replaceChildren('Peak ', Object.assign(document.createElement('b'), { textContent: S.formatHz(f) }),
      ' · ' + S.formatNote(f) + ' · ' + S.formatDb(level));
    readout.classList.add('shown');
  }

  // Hover shows what lies under the pointer.
  let hoverX = -1, lastTipAt = 0;
  function updateTip() {
    if (hoverX < 0 || !d.W) return;
    const { f, label, level } = view().hover(hoverX * d.dpr);
    tip.replaceChildren(label, document.createElement('br'),
      Object.assign(document.createElement('span'), {
        textContent: level == null || level <= DB_FLOOR ? (f > d.topHz() ? 'not captured at ' + S.formatRate(d.rate) : 'silent') : S.formatDb(level),
      }));
    cursorLine.style.left = hoverX + 'px';
    const tw = tip.offsetWidth;
    tip.style.left = Math.min(d.cssW - tw - 6, Math.max(6, hoverX + 12)) + 'px';
  }
  stage.addEventListener('pointermove', (e) => {
    const r = stage.getBoundingClientRect();
    hoverX = e.clientX - r.left;
    stage.classList.add('hover');
    updateTip();
  });
  stage.addEventListener('pointerleave', () => { hoverX = -1; stage.classList.remove('hover'); });

  // ---------------------------------------------------------------- the loop
  let raf = 0, lastT = 0, wokeAt = 0;
  function wake() {
    if (raf) return;
    if (!lastT) wokeAt = performance.now();
    raf = requestAnimationFrame(tick);
  }
  function tick(now) {
    raf = 0;
    // The first frame after a pause covers the time since whatever woke the
    // loop, so motion does not depend on how soon the screen refreshes.
    const dt = Math.max(0, Math.min(now - (lastT || wokeAt), 250));
    lastT = now;
    if (geometryDirty) rebuild();
    if (state === 'live' && !silentSince && performance.now() - lastFrameAt > NO_FRAME_MS) {
      // Capture still runs but nothing comes: let the display fall quiet.
      silentSince = now;
      d.latest.fill(SILENCE);
      d.fresh = true;
      updateStatus();
    }
    for (const name of VIEWS) if (views[name].record) views[name].record();
    const moving = view().draw(dt, now);
    d.fresh = false;
    d.framesSinceDraw = 0;
    updateReadout(now);
    // The hover reading follows the levels, at the readout's pace.
    if (hoverX >= 0 && now - lastTipAt >= 120) { lastTipAt = now; updateTip(); }
    // At rest the loop sleeps: the next frame, input or change wakes it.
    if (moving) raf = requestAnimationFrame(tick);
    else lastT = 0;
  }
  // Frames wake the loop, so their absence has to be noticed by the clock.
  setInterval(() => {
    if (state === 'live' && !silentSince && performance.now() - lastFrameAt > NO_FRAME_MS) wake();
  }, NO_FRAME_MS / 3);

  // ---------------------------------------------------------------- choices
  function applySettings() {
    app.dataset.view = settings.view;
    for (const b of document.querySelectorAll('#views button')) b.setAttribute('aria-pressed', String(b.dataset.view === settings.view));
    for (const b of document.querySelectorAll('#band-widths button')) b.setAttribute('aria-pressed', String(+b.dataset.bands === settings.bands));
    for (const b of document.querySelectorAll('#band-scales button')) b.setAttribute('aria-pressed', String(b.dataset.scale === settings.scale));
    geometryDirty = true;
    wake();
  }
  function choose(change) {
    Object.assign(settings, change);
    saveSettings();
    applySettings();
  }
  const nextView = () => VIEWS[(VIEWS.indexOf(settings.view) + 1) % VIEWS.length];
  function stepBands(by) {
    const i = Math.max(0, Math.min(BAND_STEPS.length - 1, BAND_STEPS.indexOf(settings.bands) + by));
    choose({ view: 'bands', bands: BAND_STEPS[i] });
  }

  // ---------------------------------------------------------------- input
  toggleButton.addEventListener('click', toggle);
  for (const b of document.querySelectorAll('[data-service]')) b.addEventListener('click', () => start(b.dataset.service));
  fullButton.addEventListener('click', () => send(FULL));
  // Right-click offers nothing here: the page is the window, not a document.
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  $('#retry').addEventListener('click', () => start());
  $('#dismiss').addEventListener('click', hideError);
  for (const b of document.querySelectorAll('#views button')) b.addEventListener('click', () => choose({ view: b.dataset.view }));
  for (const b of document.querySelectorAll('#band-widths button')) b.addEventListener('click', () => choose({ bands: +b.dataset.bands }));
  for (const b of document.querySelectorAll('#band-scales button')) b.addEventListener('click', () => choose({ scale: b.dataset.scale }));
  function showHelp(open) {
    help.hidden = !open;
    helpButton.setAttribute('aria-expanded', String(open));
  }
  helpButton.addEventListener('click', () => showHelp(help.hidden));

  // Whether focus last moved by pointer or by Tab, for the focus ring.
  document.addEventListener('pointerdown', () => { app.dataset.input = 'pointer'; }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') app.dataset.input = 'keys';
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName))) return;
    // Space always means start/stop, even on a focused button (Enter still
    // presses that), as in any player.
    if (e.key === ' ' || e.code === 'Space') {
      e.preventDefault();
      if (!e.repeat) toggle();
      return;
    }
    if (e.repeat) return;
    const numbered = /^[1-9]$/.test(e.key) ? VIEWS[+e.key - 1] : undefined;
    if (numbered) { choose({ view: numbered }); e.preventDefault(); return; }
    switch (e.key) {
      case 'f': case 'F': case 'F11': send(FULL); break;
      case 'v': case 'V': choose({ view: nextView() }); break;
      case '[': stepBands(-1); break;
      case ']': stepBands(1); break;
      case 'm': case 'M': choose({ view: 'bands', scale: settings.scale === 'ansi' ? 'musical' : 'ansi' }); break;
      case '?': showHelp(help.hidden); break;
      case 'Escape':
        if (!help.hidden) showHelp(false);
        else if (fullScreen && !leaving) { leaving = true; send(FULL); }
        else return;
        break;
      default: return;
    }
    e.preventDefault();
  });
  // A Space that was taken as start/stop must not also press the focused button.
  document.addEventListener('keyup', (e) => { if (e.key === ' ') e.preventDefault(); });

  // ---------------------------------------------------------------- size and density
  // The page's backdrop: the glow, the plot's panel and the grid, one image
  // under the spectrum (see Paint.backdrop), painted again only when any of
  // them would look different.
  const backdrop = document.createElement('canvas');
  const pageColour = getComputedStyle(document.documentElement).getPropertyValue('--bg').trim() || '#07080f';
  let backdropUrl = '', backdropAsked = 0, backdropKey = '';
  const devicePixels = (r, dpr) => {
    const x = Math.round(r.left * dpr), y = Math.round(r.top * dpr);
    return { x, y, w: Math.round(r.right * dpr) - x, h: Math.round(r.bottom * dpr) - y };
  };
  // Only the newest of the images asked for while the window is resized is
  // shown; the one it replaces is let go.
  function paintBackdrop(axes) {
    const { dpr } = d;
    const box = devicePixels(plot.getBoundingClientRect(), dpr);
    // The canvas is as many pixels as the stage rounds to, from where its
    // corner rounds to: so is its grid.
    const at = { ...devicePixels(stage.getBoundingClientRect(), dpr), w: d.W, h: d.H };
    const key = JSON.stringify([window.innerWidth, window.innerHeight, dpr, box, at, axes, d.topHz()]);
    if (key === backdropKey) return;
    backdropKey = key;
    const asked = ++backdropAsked;
    Paint.backdrop(backdrop, window.innerWidth, window.innerHeight, dpr, pageColour,
      { box, stage: at, grid: (g) => drawGrid(g, axes) });
    under.width = d.W; under.height = d.H;
    under.getContext('2d', { alpha: false }).drawImage(backdrop, at.x, at.y, d.W, d.H, 0, 0, d.W, d.H);
    backdrop.toBlob((blob) => {
      // The image holds the picture from here on; the canvas's pixels can go.
      if (asked === backdropAsked) backdrop.width = backdrop.height = 0;
      if (!blob || asked !== backdropAsked) return;
      const url = URL.createObjectURL(blob);
      document.body.style.backgroundImage = `url(${url})`;
      if (backdropUrl) URL.revokeObjectURL(backdropUrl);
      backdropUrl = url;
    });
  }
  // Any change of size, of the page's or the plot's, moves the panel or the grid.
  const relayout = () => { geometryDirty = true; wake(); };
  new ResizeObserver(relayout).observe(document.documentElement);
  new ResizeObserver(relayout).observe(stage);
  (function watchDensity() {
    const q = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    q.addEventListener('change', () => { relayout(); watchDensity(); }, { once: true });
  })();

  applySettings();
})();
