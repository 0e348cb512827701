#!/usr/bin/env node
// Where a drawn frame's time goes in headless Chromium: records a
// performance trace while the page draws frames of synthesized music, and
// prints, per thread, the events that took the most time a drawn frame.
// It prints figures and never judges them. Options:
//   --view=1|2|3        bands, line or spectrogram (default 1)
//   --size=WxH          viewport (default 3840x2160)
//   --seconds=N         length of the trace (default 3)
//   --top=N             events shown per thread (default 12)
//   --save=FILE         also write the raw trace there
//   --css=RULES         a style sheet added to the page, to try a lever
//   --quads             also record the compositor's quads (large traces)
// Uses the packages of tests/page (scripts/setup installs them).
import { writeFileSync } from 'node:fs';
import { launch, openPage } from '../../tests/page/support/browser.js';
import { musicFrames } from '../../tests/page/support/music.js';
import { FrameFormat } from '../../tests/page/support/page.js';

const args = Object.fromEntries(process.argv.slice(2).map((a) => {
  const [k, v] = a.replace(/^--/, '').split('=');
  return [k, v === undefined ? true : v];
}));
const [width, height] = (args.size || '3840x2160').split('x').map(Number);
const seconds = Number(args.seconds || 3);
const top = Number(args.top || 12);
const RATE = 48000;
const PERIOD_MS = 1000 * FrameFormat.FRAME_HOP / RATE;
const CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'blink', 'cc', 'viz', 'gpu', 'toplevel', 'benchmark', ...(args.quads ? ['disabled-by-default-viz.quads', 'disabled-by-default-cc.debug.quads', 'disabled-by-default-cc.debug'] : []),
].join(',');

function drive(page, ms) {
  return page.evaluate(({ ms, period }) => new Promise((done) => {
    const frames = window.__music;
    const start = performance.now();
    let n = window.__at || 0, due = start;
    const step = () => {
      window.receiveBins(frames[n++ % frames.length], 48000);
      window.__at = n;
      due += period;
      if (performance.now() - start >= ms) return done();
      setTimeout(step, Math.max(0, due - performance.now()));
    };
    step();
  }), { ms, period: PERIOD_MS });
}

const music = musicFrames(RATE, 6);
const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width, height } });
  const s = await openPage(browser, { context });
  if (args.css) await s.page.addStyleTag({ content: args.css });
  await s.page.evaluate((json) => { window.__music = JSON.parse(json); }, JSON.stringify(music));
  await s.page.keyboard.press(String(args.view || '1'));
  await s.page.evaluate(() => {
    window.__ticks = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => raf((t) => { window.__ticks++; cb(t); });
    // The page draws a frame as it arrives in a microtask.
    const queue = window.queueMicrotask.bind(window);
    window.queueMicrotask = (cb) => queue(() => { window.__ticks++; cb(); });
  });
  await drive(s.page, 1000);
  await browser.startTracing(s.page, { categories: CATEGORIES.split(',') });
  const t0 = await s.page.evaluate(() => window.__ticks);
  await drive(s.page, seconds * 1000);
  const drawn = (await s.page.evaluate(() => window.__ticks)) - t0;
  const buffer = await browser.stopTracing();
  if (args.save) writeFileSync(args.save, buffer);
  const { traceEvents } = JSON.parse(buffer.toString());

  // Thread names, and each event's own time (less its children's) per thread.
  const names = new Map();
  for (const e of traceEvents) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const stacks = new Map(), totals = new Map();
  const add = (key, name, total, self) => {
    if (!totals.has(key)) totals.set(key, new Map());
    const m = totals.get(key);
    const v = m.get(name) || { total: 0, self: 0, n: 0 };
    v.total += total; v.self += self; v.n++;
    m.set(name, v);
  };
  // Complete events and begin/end pairs become intervals; nest them per thread.
  const spans = new Map();
  const open = new Map();
  for (const e of traceEvents) {
    const key = `${e.pid}:${e.tid}`;
    if (e.ph === 'X' && e.dur !== undefined) {
      if (!spans.has(key)) spans.set(key, []);
      spans.get(key).push({ name: e.name, ts: e.ts, end: e.ts + e.dur });
    } else if (e.ph === 'B') {
      if (!open.has(key)) open.set(key, []);
      open.get(key).push(e);
    } else if (e.ph === 'E') {
      const b = (open.get(key) || []).pop();
      if (b) {
        if (!spans.has(key)) spans.set(key, []);
        spans.get(key).push({ name: b.name, ts: b.ts, end: e.ts });
      }
    }
  }
  for (const [key, list] of spans) {
    list.sort((a, b) => a.ts - b.ts || b.end - a.end);
    const stack = [];
    const close = (until) => {
      while (stack.length && stack[stack.length - 1].end <= until) {
        const s = stack.pop();
        add(key, s.name, s.end - s.ts, s.end - s.ts - s.children);
        if (stack.length) stack[stack.length - 1].children += s.end - s.ts;
      }
    };
    for (const s of list) {
      close(s.ts);
      stack.push({ ...s, children: 0 });
    }
    close(Infinity);
    stacks.set(key, list.length);
  }
  const ms = (us) => (us / 1000 / Math.max(1, drawn)).toFixed(2);
  console.log(`${width}×${height}, view ${args.view || 1}: ${drawn} frames drawn in ${seconds} s (${(drawn / seconds).toFixed(1)} fps)`);
  console.log('per thread, per drawn frame: own time (total with children) in ms, calls\n');
  const threads = [...totals].map(([key, m]) => {
    let busy = 0;
    for (const v of m.values()) busy += v.self;
    return { key, m, busy };
  }).sort((a, b) => b.busy - a.busy);
  for (const { key, m, busy } of threads.slice(0, 8)) {
    console.log(`${names.get(key) || key}  (${ms(busy)} ms a frame)`);
    const rows = [...m].sort((a, b) => b[1].self - a[1].self).slice(0, top);
    for (const [name, v] of rows) console.log(`  ${ms(v.self).padStart(7)} (${ms(v.total).padStart(7)})  ${String(v.n).padStart(5)}  ${name}`);
  }
  await context.close();
} finally {
  await browser.close();
}
