// The painters repaint only what changed from one frame to the next; after
// any run of frames the canvas must hold what painting the last frame on a
// clear canvas gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

// Runs in the page: paints `frames` seeded states one after another with one
// painter, the last of them alone with a fresh one, and counts the pixels
// where the two canvases differ by more than a level, and those painted
// over the backdrop. With `shrunk` ([width, height], larger), the first
// painter has painted a picture of that size before, as after a spell in
// full screen: the pictures it let go of must not be the ones it paints with.
function paintBoth({ kind, W, H, dpr, frames, seed, shrunk }) {
  let state = seed;
  const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  const canvases = [0, 1].map(() => Object.assign(document.createElement('canvas'), { width: W, height: H }));
  const contexts = canvases.map((c) => c.getContext('2d', { alpha: false, willReadFrequently: true }));
  // A backdrop that differs from pixel to pixel, so that one put back in the
  // wrong place shows.
  const under = Object.assign(document.createElement('canvas'), { width: W, height: H });
  const u = under.getContext('2d');
  const shade = u.createLinearGradient(0, 0, W, H);
  shade.addColorStop(0, '#203040'); shade.addColorStop(0.5, '#604020'); shade.addColorStop(1, '#102060');
  u.fillStyle = shade; u.fillRect(0, 0, W, H);
  u.fillStyle = '#80808040';
  for (let x = 0; x < W; x += 7) u.fillRect(x, 0, 2, H);
  let paintWith;
  if (kind === 'curve') {
    const painters = contexts.map((ctx) => Paint.curve(ctx, under));
    if (shrunk) {
      const [W0, H0] = shrunk;
      Object.assign(canvases[0], { width: W0, height: H0 });
      painters[0].layout(W0, H0);
      painters[0].tops.fill(H0 / 2);
      painters[0].runs.fill(NaN);
      painters[0].paint();
      Object.assign(canvases[0], { width: W, height: H });
    }
    painters.forEach((p) => p.layout(W, H));
    // Every column near a level that wanders; now and then silence
    // (no area), a run above nothing, or a run missing.
    const levels = new Float32Array(W).map(() => random() * H);
    const next = () => {
      const runs = new Float32Array(W * 6);
      const tops = new Float32Array(W);
      const quiet = random() < 0.2 ? Math.floor(random() * W) : W;
      for (let x = 0; x < W; x++) {
        levels[x] = Math.max(-4, Math.min(H + 4, levels[x] + (random() - 0.5) * H * (random() < 0.1 ? 1 : 0.05)));
        tops[x] = x >= quiet ? H + 8 * dpr : levels[x];
        for (let r = 0; r < 3; r++) {
          const y = r === 2 ? levels[x] - random() * 40 : tops[x];
          const half = [2.5, 0.8, 0.5][r] * dpr + random() * 3;
          const skip = random() < 0.05 || (y >= H + 4 && r < 2);
          runs[(x * 3 + r) * 2] = skip ? NaN : y - half;
          runs[(x * 3 + r) * 2 + 1] = skip ? NaN : y + half;
        }
      }
      return { tops, runs };
    };
    paintWith = (i, f) => { painters[i].tops.set(f.tops); painters[i].runs.set(f.runs); painters[i].paint(); };
    let last = null;
    for (let k = 0; k < frames; k++) paintWith(0, (last = next()));
    paintWith(1, last);
  } else {
    const count = 40, cap = 2 * dpr;
    const starts = new Int32Array(count), ends = new Int32Array(count);
    for (let i = 0; i < count; i++) {
      starts[i] = Math.round((i * W) / count) + 1;
      ends[i] = Math.max(starts[i] + 1, Math.round(((i + 1) * W) / count) - 1);
    }
    const painters = contexts.map((ctx) => Paint.bars(ctx, under));
    const tops = new Float32Array(count), caps = new Float32Array(count);
    if (shrunk) {
      const [W0, H0] = shrunk;
      Object.assign(canvases[0], { width: W0, height: H0 });
      painters[0].layout(W0, H0, dpr, W0 / count, count);
      painters[0].paint(starts, ends, tops.fill(H0 / 2), caps.fill(Infinity), count, cap);
      Object.assign(canvases[0], { width: W, height: H });
    }
    painters.forEach((p) => p.layout(W, H, dpr, W / count, count));
    const next = () => {
      for (let i = 0; i < count; i++) {
        tops[i] = random() < 0.15 ? H : random() * H;
        caps[i] = random() < 0.15 ? Infinity : Math.min(H, Math.max(cap, tops[i] - random() * 30));
      }
    };
    for (let k = 0; k < frames; k++) { next(); painters[0].paint(starts, ends, tops, caps, count, cap); }
    painters[1].paint(starts, ends, tops, caps, count, cap);
  }
  const [a, b] = contexts.map((ctx) => ctx.getImageData(0, 0, W, H).data);
  const ub = u.getImageData(0, 0, W, H).data;
  let differing = 0, lit = 0;
  for (let i = 0; i < a.length; i += 4) {
    let d = 0;
    for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(a[i + k] - b[i + k]));
    if (d > 1) differing++;
    if (b[i] !== ub[i] || b[i + 1] !== ub[i + 1] || b[i + 2] !== ub[i + 2]) lit++;
  }
  return { differing, lit };
}

test('painting only what changed leaves the picture that painting afresh gives', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  for (const [kind, W, H, dpr, shrunk] of [
    ['curve', 300, 200, 1],
    ['curve', 301, 157, 2],     // a last chunk of columns narrower than the rest
    ['curve', 300, 200, 1, [640, 360]],
    ['bars', 300, 200, 1],
    ['bars', 301, 157, 2],
    ['bars', 300, 200, 1, [640, 360]],
  ]) {
    await t.test(`${kind} ${W}×${H} at ${dpr}×${shrunk ? `, after ${shrunk.join('×')}` : ''}`, async () => {
      for (const frames of [1, 2, 30]) {
        const { differing, lit } = await s.page.evaluate(paintBoth, { kind, W, H, dpr, frames, seed: frames * 7 + W, shrunk });
        assert.ok(lit > W * H * 0.05, `${frames} frames: something is painted (${lit} pixels)`);
        assert.equal(differing, 0, `${frames} frames: pixels that differ from a fresh painting`);
      }
    });
  }
  assert.deepEqual(s.errors, []);
});
