#!/usr/bin/env node
// Figures for the page in headless Chromium, fed 46.875 frames a second of
// synthesized music analysed like a real capture:
//   - main-thread time of one receiveBins call, alone and with the parsing
//     of the call's text as the native side sends it;
//   - main-thread time per drawn frame, for each view, at 1060×690 and
//     3840×2160;
//   - JS heap, DOM nodes and listeners after a short and a long run of
//     frames, which should be equal.
// It prints figures and never judges them. Options:
//   --quick            a few seconds of each, to show the figures can be taken
//   --soak=MINUTES     length of the long memory run (default 1; the short
//                      reading is taken at a tenth of it)
//   --seconds=N        length of each drawing measurement (default 8)
//   --memory           only the memory run
// Uses the packages of tests/page (scripts/setup installs them).
import { launch, openPage } from '../../tests/page/support/browser.js';
import { musicFrames } from '../../tests/page/support/music.js';
import { FrameFormat } from '../../tests/page/support/page.js';

const args = Object.fromEntries(process.argv.slice(2).map((a) => {
  const [k, v] = a.replace(/^--/, '').split('=');
  return [k, v === undefined ? true : Number(v)];
}));
const quick = !!args.quick;
const seconds = args.seconds || (quick ? 1.5 : 8);
const soakMinutes = args.soak || (quick ? 0.05 : 1);
const RATE = 48000;
const PERIOD_MS = 1000 * FrameFormat.FRAME_HOP / RATE;      // 21.33 ms: 46.875 frames a second

// The text the native side evaluates for a frame: "receiveBins([a, b, …],48000.0)".
const callText = (frame) => `receiveBins([${frame.join(', ')}],${RATE.toFixed(1)})`;

const fmt = (ms) => (ms < 1 ? (ms * 1000).toFixed(0) + ' µs' : ms.toFixed(2) + ' ms');

async function setUp(browser, width, height, music) {
  // The benchmark evaluates the call text with eval, which the page's content
  // policy forbids to the page itself; the native side is not bound by it.
  const context = await browser.newContext({ viewport: { width, height }, bypassCSP: true });
  const s = await openPage(browser, { context });
  await s.page.evaluate((json) => { window.__music = JSON.parse(json); }, JSON.stringify(music));
  // Time every animation frame callback the page asks for, and every
  // microtask: the page draws a frame as it arrives in one.
  await s.page.evaluate(() => {
    window.__ticks = [];
    const timed = (cb) => (...args) => {
      const a = performance.now();
      cb(...args);
      window.__ticks.push(performance.now() - a);
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => raf(timed(cb));
    const queue = window.queueMicrotask.bind(window);
    window.queueMicrotask = (cb) => queue(timed(cb));
  });
  const cdp = await context.newCDPSession(s.page);
  await cdp.send('Performance.enable');
  return { ...s, cdp, close: () => context.close() };
}

async function metrics(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

// Plays frames in real time from inside the page for ms milliseconds, timing
// each receiveBins call.
function drive(page, ms, texts) {
  return page.evaluate(({ ms, period, texts }) => new Promise((done) => {
    const frames = window.__music;
    const calls = [];
    const start = performance.now();
    let n = window.__at || 0, due = start;
    const step = () => {
      const a = performance.now();
      if (texts) (0, eval)(texts[n % texts.length]);
      else window.receiveBins(frames[n % frames.length], 48000);
      calls.push(performance.now() - a);
      n++;
      window.__at = n;
      due += period;
      if (performance.now() - start >= ms) return done(calls);
      setTimeout(step, Math.max(0, due - performance.now()));
    };
    step();
  }), { ms, period: PERIOD_MS, texts });
}

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const mean = v.reduce((s, x) => s + x, 0) / v.length;
  return { mean, p50: v[Math.floor(v.length / 2)], p95: v[Math.floor(v.length * 0.95)], max: v[v.length - 1], n: v.length };
}

async function callCost(browser, music) {
  const s = await setUp(browser, 1060, 690, music);
  await s.page.keyboard.press('2');
  // Back to back, so the timer's resolution does not matter.
  const batch = await s.page.evaluate((texts) => {
    const frames = window.__music, n = 2000;
    let a = performance.now();
    for (let i = 0; i < n; i++) window.receiveBins(frames[i % frames.length], 48000);
    const plain = (performance.now() - a) / n;
    a = performance.now();
    for (let i = 0; i < n; i++) (0, eval)(texts[i % texts.length]);
    const parsed = (performance.now() - a) / n;
    return { plain, parsed };
  }, music.slice(0, 200).map(callText));
  await s.close();
  return batch;
}

const VIEWS = [
  ['bands 1/3', ['1']],
  ['bands 1/24', ['1', ']', ']', ']']],
  ['line', ['2']],
  ['spectrogram', ['3']],
];

async function drawCost(browser, music, width, height) {
  const rows = [];
  for (const [name, keys] of VIEWS) {
    const s = await setUp(browser, width, height, music);
    for (const k of keys) await s.page.keyboard.press(k);
    await drive(s.page, 1000);                       // warm up, fill the smoothing
    await s.page.evaluate(() => { window.__ticks.length = 0; });
    const before = await metrics(s.cdp);
    const calls = await drive(s.page, seconds * 1000);
    const after = await metrics(s.cdp);
    const ticks = await s.page.evaluate(() => window.__ticks.slice());
    const busy = (after.TaskDuration - before.TaskDuration) * 1000;
    const callsMs = calls.reduce((a, b) => a + b, 0);
    const t = summary(ticks);
    rows.push({
      view: name, fps: (ticks.length / seconds).toFixed(1),
      tick: `${fmt(t.mean)} (p95 ${fmt(t.p95)})`,
      mainPerFrame: fmt((busy - callsMs) / ticks.length),
      call: fmt(summary(calls).mean),
    });
    await s.close();
  }
  return rows;
}

async function memory(browser, music) {
  const s = await setUp(browser, 1060, 690, music);
  await s.page.keyboard.press('3');      // the spectrogram keeps the most state
  const reading = async () => {
    // The frame timings this benchmark keeps in the page are not the page's.
    await s.page.evaluate(() => { window.__ticks = []; });
    await s.cdp.send('HeapProfiler.collectGarbage');
    const m = await metrics(s.cdp);
    return { heap: (m.JSHeapUsedSize / 1048576).toFixed(2) + ' MiB', nodes: m.Nodes, listeners: m.JSEventListeners };
  };
  const total = soakMinutes * 60000;
  await drive(s.page, total / 10);
  const short = await reading();
  // Go round the views on the way, as a user would.
  for (const key of ['1', '2', '3']) await s.page.keyboard.press(key);
  await drive(s.page, total - total / 10);
  const long = await reading();
  await s.close();
  return { short, long };
}

const music = musicFrames(RATE, quick ? 4 : 12);
const browser = await launch();
try {
  if (!args.memory) {
    const call = await callCost(browser, music);
    console.log('receiveBins, main thread per call (2000 calls back to back):');
    console.log(`  the call itself:                   ${fmt(call.plain)}`);
    console.log(`  with parsing the text sent to it:  ${fmt(call.parsed)}`);
    for (const [w, h] of [[1060, 690], [3840, 2160]]) {
      console.log(`\nDrawing at ${w}×${h}, ${seconds} s of frames at 46.875/s per view:`);
      console.table(await drawCost(browser, music, w, h));
    }
  }
  const mem = await memory(browser, music);
  const label = (m) => (m >= 1 ? m + ' min' : Math.round(m * 60) + ' s');
  console.log(`\nMemory after garbage collection (spectrogram, 1060×690):`);
  console.log(`  after ${label(soakMinutes / 10)}: heap ${mem.short.heap}, ${mem.short.nodes} DOM nodes, ${mem.short.listeners} listeners`);
  console.log(`  after ${label(soakMinutes)}: heap ${mem.long.heap}, ${mem.long.nodes} DOM nodes, ${mem.long.listeners} listeners`);
  console.log('\ncolumns: fps = frames drawn a second; tick = the animation frame callback;');
  console.log('mainPerFrame = all main-thread work per drawn frame (script, style, layout, paint, canvas raster) less the receiveBins calls;');
  console.log('call = one receiveBins call as timed in place (timer resolution 0.1 ms).');
} finally {
  await browser.close();
}
