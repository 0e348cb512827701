// The application: the display the views draw from, the saved settings,
// the drawing loop, the readings and the input, wired to the capture
// (bridge.js) and the axes (axes.js). The views draw; this decides what
// they are given and when.
'use strict';

(() => {
  const S = Spectrum;
  const { FRAME_BINS: BINS, FRAME_LENGTH } = FrameFormat;
  const { F_MIN, F_MAX, DB_TOP, DB_FLOOR } = S;
  const BAND_STEPS = [1, 3, 6, 12, 24];
  const SCALES = ['ansi', 'musical'];
  const STORE_KEY = 'glowbeat.display';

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
  const notice = $('#notice');
  const noticeText = $('#notice-text');
  const heldBadge = $('#held');

  // ---------------------------------------------------------------- the display
  // What the views draw from; see views.js.
  const LOG_SPAN = Math.log(F_MAX / F_MIN);
  // The canvas is opaque and holds the backdrop under the spectrum itself
  // (`under`, the stage's part of the backdrop image): a compositor can then
  // skip everything beneath it, where a transparent canvas made it draw the
  // whole page below and blend the canvas over it on every frame.
  const ctx = canvas.getContext('2d', { alpha: false });
  const under = document.createElement('canvas');
  const bridge = Bridge.connect({
    frame: onFrame, cleared: onCleared, state: showState, failed: showError, fullScreen: showFullScreen,
  });
  // The picture held still (H): the views draw from a copy of the frame of
  // that moment while the bridge goes on taking frames.
  const heldFrame = new Float32Array(BINS);
  let held = false;
  const d = {
    W: 0, H: 0, dpr: 1, cssW: 0, cssH: 0,
    rate: 48000,
    latest: bridge.latest,    // the newest frame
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
  const axes = Axes.create(d, { plot, stage, xaxis, yaxis });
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

  // In the window the program keeps the settings (window.glowbeatSettings),
  // where neither an upgrade nor a wipe of the web view's storage loses
  // them; elsewhere, and for a choice made before the program kept them, the
  // page's own storage. A choice found only there is handed to the program
  // once, so that it is kept from then on.
  function loadSettings() {
    const s = { view: VIEWS[0], bands: 3, scale: 'ansi' };
    const kept = window.glowbeatSettings;
    let text = kept && typeof kept.saved === 'string' ? kept.saved : null;
    const moving = kept && text === null;
    try {
      if (text === null) text = localStorage.getItem(STORE_KEY);
    } catch (_) { /* storage may be unavailable: keep the defaults */ }
    try {
      const saved = JSON.parse(text || '{}') || {};
      if (VIEWS.includes(saved.view)) s.view = saved.view;
      if (BAND_STEPS.includes(saved.bands)) s.bands = saved.bands;
      if (SCALES.includes(saved.scale)) s.scale = saved.scale;
    } catch (_) { /* junk: keep the defaults */ }
    if (moving && text !== null) kept.save(JSON.stringify(s));
    return s;
  }
  function saveSettings() {
    const text = JSON.stringify(settings);
    const kept = window.glowbeatSettings;
    if (kept) { kept.save(text); return; }
    try { localStorage.setItem(STORE_KEY, text); } catch (_) { /* not fatal */ }
  }

  // ---------------------------------------------------------------- capture
  // What the bridge says of the capture, shown and handed to the views.
  let geometryDirty = true;

  function onFrame(rate) {
    if (held) return;
    if (rate !== d.rate) { d.rate = rate; geometryDirty = true; }
    d.fresh = true;
    d.framesSinceDraw++;
    drawArrived();
  }
  function onCleared() {
    // Capture stopped or failed: there is no more listening to hold.
    hold(false);
    d.fresh = true;
    wake();
  }
  function hold(on) {
    if (on === held || (on && !bridge.running())) return;
    held = on;
    if (on) heldFrame.set(bridge.latest);
    d.latest = on ? heldFrame : bridge.latest;
    heldBadge.hidden = !on;
    d.fresh = true;
    d.framesSinceDraw = 0;
    lastReadoutAt = 0;
    showState();
    wake();
  }

  // As the page's markup starts: idle.
  let shownRunning = false;
  // The failure shown, read by Advice.capture; whether its card was dismissed.
  let failure = null, cardDismissed = false;
  // Whether listening is wanted: capture starting or running, or lost and
  // being brought back by the program, which a press of the main button
  // then ends.
  const wanted = () => bridge.running() || (bridge.state === 'error' && !!failure && failure.retrying);
  function showState() {
    const state = bridge.state;
    if (state !== 'error') cardDismissed = false;
    app.dataset.state = state;
    const running = wanted();
    if (running !== shownRunning) {
      shownRunning = running;
      toggleText.textContent = running ? 'Stop' : 'Start';
      toggleButton.setAttribute('aria-label', running ? 'Stop listening' : 'Start listening');
      toggleIcon.setAttribute('d', running ? 'M2.5 2.5h9v9h-9z' : 'M3 1.8v10.4L12 7z');
    }
    let text = 'Idle';
    if (state === 'starting') text = 'Starting…';
    else if (state === 'live' && bridge.muted) text = 'Listening · output muted';
    else if (state === 'live') text = bridge.silent ? 'Listening · no signal' : 'Listening · ' + S.formatRate(d.rate);
    else if (state === 'error') text = failure && failure.retrying ? 'Waiting to resume' : 'Not capturing';
    if (held) text += ' · held';
    if (statusText.textContent !== text) statusText.textContent = text;
    const hidden = state !== 'error' || cardDismissed;
    if (errorCard.hidden !== hidden) errorCard.hidden = hidden;
  }
  function showError(message) {
    failure = Advice.capture(message);
    cardDismissed = false;
    errorTitle.textContent = failure.title;
    Advice.show(errorHelp, failure.advice);
    errorHelp.hidden = !failure.advice.length;
    // Where the page has advice of its own the code is all the detail
    // needed: the program's sentence is the same for every cause and would
    // give advice of its own beside it.
    errorText.textContent = failure.code != null && failure.advice.length ? 'Audio error ' + failure.code : message;
  }
  // Start or stop, as the main button and Space have it.
  function toggleListening() {
    if (wanted()) bridge.stop();
    else bridge.start();
  }
  // The program could not open a browser for a service (serviceFailed in
  // docs/protocol.md); a page function as fullScreenChanged is.
  window.serviceFailed = function serviceFailed(name, why) {
    Advice.show(noticeText, Advice.service(String(name), String(why)));
    notice.hidden = false;
  };
  function showFullScreen(full) {
    fullScreen = full;
    settle();
    const label = full ? 'Leave full screen' : 'Full screen';
    fullButton.setAttribute('aria-label', label);
    fullButton.title = full ? label + ' (Esc)' : label + ' (F)';
    fullIcon.setAttribute('d', full ? 'M5 1.5V5H1.5M9 1.5V5h3.5M12.5 9H9v3.5M5 12.5V9H1.5' : 'M1.5 5V1.5H5M9 1.5h3.5V5M12.5 9v3.5H9M5 12.5H1.5V9');
  }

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
    axes.show(view().grid());
    d.fresh = true;
  }

  // ---------------------------------------------------------------- readings
  // Dominant frequency, refined by a parabola through the peak bin and its
  // neighbours (in dB, which suits the Hann window's main lobe).
  let lastReadoutAt = 0;
  function updateReadout(now) {
    if (now - lastReadoutAt < 120) return;
    lastReadoutAt = now;
    if (!held && (bridge.state !== 'live' || bridge.silent)) { readout.classList.remove('shown'); return; }
    const latest = d.latest;
    const k0 = Math.max(2, Math.ceil(S.binOfHz(F_MIN, d.rate)));
    let best = k0;
    for (let k = k0; k < BINS - 1; k++) if (latest[k] > latest[best]) best = k;
    const level = latest[best];
    if (level < -70) { readout.classList.remove('shown'); return; }
    const a = latest[best - 1], b = latest[best], c = latest[best + 1];
    const den = a - 2 * b + c;
    const p = den < 0 ? Math.max(-0.5, Math.min(0.5, 0.5 * (a - c) / den)) : 0;
    const f = (best + p) * d.rate / FRAME_LENGTH;
    readout.replaceChildren('Peak ', Object.assign(document.createElement('b'), { textContent: S.formatHz(f) }),
      ' · ' + S.formatNote(f) + ' · ' + S.formatDb(level));
    readout.classList.add('shown');
  }

  // Above the frame's last bin there is nothing to read: the frame ends
  // there, at a frequency that follows the rate (18 kHz at 48 kHz, which
  // itself carries sound up to 24 kHz).
  const frameEndWords = () => `above the frame's end, ${S.formatHz(S.frameEndHz(d.rate))}`;

  // Hover shows what lies under the pointer.
  let hoverX = -1, lastTipAt = 0;
  function updateTip() {
    if (hoverX < 0 || !d.W) return;
    const { f, label, level } = view().hover(hoverX * d.dpr);
    tip.replaceChildren(label, document.createElement('br'),
      Object.assign(document.createElement('span'), {
        textContent: level == null || level <= DB_FLOOR ? (f > d.topHz() ? frameEndWords() : 'silent') : S.formatDb(level),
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
  // A frame is drawn as it arrives: the next animation frame would come up
  // to a display frame later. While frames keep coming they pace the
  // drawing and animation frames draw nothing, so that the toolkit, with
  // nothing new in between, shows each new picture at once
  // (bench/latency/sound-to-screen); animation frames carry the motion once
  // none has come for a little longer than frames come apart. A frame that
  // comes sooner than a display frame after the last drawing (every other
  // one at 96 kHz) is left to the frame after it, or to the animation
  // frames should none follow.
  const DRAW_APART_MS = 15;
  const PACED_MS = 30;       // frames come 21 to 23 ms apart at 48 and 44.1 kHz
  let raf = 0, lastT = 0, wokeAt = 0, frameAt = 0, drewAt = 0;
  function wake() {
    if (raf) return;
    if (!lastT) wokeAt = performance.now();
    raf = requestAnimationFrame(animationFrame);
  }
  // Once the task that brought the frame ends, so that of frames that come
  // together only the newest is drawn.
  let drawing = false;
  function drawArrived() {
    frameAt = performance.now();
    if (drawing) return;
    // A page nobody sees draws nothing: its animation frames wait until it
    // is seen again, and the newest frame is drawn then.
    if (document.hidden) { wake(); return; }
    if (frameAt - drewAt < DRAW_APART_MS) { wake(); return; }
    drawing = true;
    queueMicrotask(() => {
      drawing = false;
      if (raf) { cancelAnimationFrame(raf); raf = 0; }
      const now = performance.now();
      if (!lastT) wokeAt = now;
      tick(now);
    });
  }
  function animationFrame(now) {
    raf = 0;
    if (lastT && performance.now() - frameAt < PACED_MS) raf = requestAnimationFrame(animationFrame);
    else tick(now);
  }
  function tick(now) {
    // The first frame after a pause covers the time since whatever woke the
    // loop, so motion does not depend on how soon the screen refreshes.
    const dt = Math.max(0, Math.min(now - (lastT || wokeAt), 250));
    lastT = now;
    drewAt = performance.now();
    if (geometryDirty) rebuild();
    // Capture still runs but nothing comes: the display falls quiet.
    if (bridge.fallSilent(now)) d.fresh = true;
    for (const name of VIEWS) if (views[name].record) views[name].record();
    const moving = view().draw(dt, now);
    d.fresh = false;
    d.framesSinceDraw = 0;
    updateReadout(now);
    // The hover reading follows the levels, at the readout's pace.
    if (hoverX >= 0 && now - lastTipAt >= 120) { lastTipAt = now; updateTip(); }
    // At rest the loop sleeps: the next frame, input or change wakes it.
    if (moving) raf = raf || requestAnimationFrame(animationFrame);
    else lastT = 0;
  }
  // Frames wake the loop, so their absence has to be noticed by the clock.
  setInterval(() => {
    if (bridge.overdue()) wake();
  }, Bridge.NO_FRAME_MS / 3);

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
  toggleButton.addEventListener('click', toggleListening);
  for (const b of document.querySelectorAll('[data-service]')) {
    b.addEventListener('click', () => {
      notice.hidden = true;
      bridge.start(b.dataset.service);
    });
  }
  $('#notice-close').addEventListener('click', () => { notice.hidden = true; });
  fullButton.addEventListener('click', () => bridge.toggleFullScreen());
  // A double click on the display toggles full screen, as in a video
  // player; not on the error card over it, whose text may be selected so.
  stage.addEventListener('dblclick', (e) => {
    if (e.target.closest && e.target.closest('.card')) return;
    e.preventDefault();
    bridge.toggleFullScreen();
  });
  // Right-click offers nothing here: the page is the window, not a document.
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  $('#retry').addEventListener('click', () => bridge.start());
  // A card of a capture the program is bringing back goes; the waiting
  // does not, and the main button still stops it.
  $('#dismiss').addEventListener('click', () => {
    if (wanted()) { cardDismissed = true; showState(); } else bridge.dismiss();
  });
  for (const b of document.querySelectorAll('#views button')) b.addEventListener('click', () => choose({ view: b.dataset.view }));
  for (const b of document.querySelectorAll('#band-widths button')) b.addEventListener('click', () => choose({ bands: +b.dataset.bands }));
  for (const b of document.querySelectorAll('#band-scales button')) b.addEventListener('click', () => choose({ scale: b.dataset.scale }));
  function showHelp(open) {
    help.hidden = !open;
    helpButton.setAttribute('aria-expanded', String(open));
    settle();
  }

  // Full screen is for looking: with the pointer at rest for CALM_MS the
  // controls and the pointer fade out, and the pointer's motion or a key
  // brings them back. Never while the help is open.
  const CALM_MS = 2000;
  let fullScreen = false, calmTimer = 0;
  function settle() {
    clearTimeout(calmTimer);
    app.classList.remove('calm');
    if (fullScreen && help.hidden) calmTimer = setTimeout(() => app.classList.add('calm'), CALM_MS);
  }
  const stir = () => { if (fullScreen) settle(); };
  document.addEventListener('pointermove', stir, { passive: true });
  document.addEventListener('pointerdown', stir, { passive: true });
  helpButton.addEventListener('click', () => showHelp(help.hidden));

  // Whether focus last moved by pointer or by Tab, for the focus ring.
  document.addEventListener('pointerdown', () => { app.dataset.input = 'pointer'; }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') app.dataset.input = 'keys';
    stir();
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName))) return;
    // Space always means start/stop, even on a focused button (Enter still
    // presses that), as in any player.
    if (e.key === ' ' || e.code === 'Space') {
      e.preventDefault();
      if (!e.repeat) toggleListening();
      return;
    }
    if (e.repeat) {
      // A held Enter would press the focused button over and over: a
      // service's would ask for its browser dozens of times.
      if (e.key === 'Enter') e.preventDefault();
      return;
    }
    const numbered = /^[1-9]$/.test(e.key) ? VIEWS[+e.key - 1] : undefined;
    if (numbered) { choose({ view: numbered }); e.preventDefault(); return; }
    switch (e.key) {
      case 'f': case 'F': case 'F11': bridge.toggleFullScreen(); break;
      case 'v': case 'V': choose({ view: nextView() }); break;
      case '[': stepBands(-1); break;
      case ']': stepBands(1); break;
      case 'm': case 'M': choose({ view: 'bands', scale: settings.scale === 'ansi' ? 'musical' : 'ansi' }); break;
      case 'h': case 'H': hold(!held); break;
      case '?': showHelp(help.hidden); break;
      // The help first, as any open dialog; then full screen, which the
      // window leaves Esc to the page for.
      case 'Escape':
        if (!help.hidden) showHelp(false);
        else if (!notice.hidden) notice.hidden = true;
        else if (!bridge.leaveFullScreen()) return;
        break;
      default: return;
    }
    e.preventDefault();
  });
  // A Space that was taken as start/stop must not also press the focused button.
  document.addEventListener('keyup', (e) => { if (e.key === ' ') e.preventDefault(); });

  // ---------------------------------------------------------------- size and density
  // Any change of size, of the page's or the plot's, moves the panel or the grid.
  // Text and controls grow with a window larger than the page was laid out
  // for, so that at 4K without desktop scaling nothing is 11 pixels high;
  // the lengths of the style sheet are in units of --s.
  let uiScale = 0;
  function scaleToWindow() {
    const s = Math.max(1, Math.min(3, Math.min(window.innerWidth / 1500, window.innerHeight / 950)));
    const rounded = Math.round(s * 100) / 100;
    if (rounded === uiScale) return;
    uiScale = rounded;
    document.documentElement.style.setProperty('--s', String(rounded));
  }
  scaleToWindow();
  const relayout = () => { scaleToWindow(); geometryDirty = true; wake(); };
  new ResizeObserver(relayout).observe(document.documentElement);
  new ResizeObserver(relayout).observe(stage);
  (function watchDensity() {
    const q = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    q.addEventListener('change', () => { relayout(); watchDensity(); }, { once: true });
  })();

  applySettings();
})();
