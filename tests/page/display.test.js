// What the spectrum shows, read back from the canvas's pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, frames } from './support/browser.js';
import { oneBin, flat, silence } from './support/frames.js';
import { feed, litColumns, litRows, columnHeight, fillHeight, labelX, canvasWidth, offBackdrop } from './support/display.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

async function inView(t, view, options = {}) {
  const s = await openPage(browser, options);
  t.after(() => s.close());
  await s.page.getByRole('button', { name: view === 'bands' ? 'Bands' : view === 'line' ? 'Line' : 'Spectrogram', exact: true }).click();
  if (options.bands) await s.page.getByRole('button', { name: options.bands, exact: true }).click();
  return s;
}

const RATES = [44100, 48000, 96000];
// Third-octave bands, because 1 kHz is a band centre there (at 1/6 and 1/24
// it is an edge, and a bin just below it belongs to the band below).
const VIEWS = [['bands', { bands: '1/3 octave bands' }], ['line', {}], ['spectrogram', {}]];
// How far from 1 kHz light may reach, in octaves: half the band, or the bins
// next to the loud one and the line's width.
const REACH = { bands: 1 / 6, line: 1 / 12, spectrogram: 1 / 12 };

test('a lone loud bin at 1 kHz lights the display where the axis says 1 kHz, and nowhere else', async (t) => {
  for (const [view, options] of VIEWS) {
    await t.test(view, async (t) => {
      const centres = [];
      for (const rate of RATES) {
        const s = await inView(t, view, options);
        await feed(s.page, oneBin(1000, rate), rate);
        const lit = await litColumns(s.page);
        const at = await labelX(s.page, '1k');
        const width = await canvasWidth(s.page);
        const reach = width * Math.log10(Math.pow(2, REACH[view])) / 3 + 1;
        assert.ok(lit.length > 0, `${view} at ${rate} Hz shows nothing`);
        const stray = lit.filter((x) => Math.abs(x - at) > reach);
        assert.deepEqual(stray, [], `${view} at ${rate} Hz: lit away from 1 kHz (at ${at.toFixed(1)})`);
        assert.ok(lit.some((x) => Math.abs(x - at) <= 1.5), `${view} at ${rate} Hz: dark at 1 kHz`);
        centres.push((Math.min(...lit) + Math.max(...lit)) / 2);
      }
      const spread = Math.max(...centres) - Math.min(...centres);
      assert.ok(spread <= 3, `1 kHz moves by ${spread.toFixed(1)} px between rates: ${centres.map((c) => c.toFixed(1))}`);
    });
  }
});

test('the frequency axis is logarithmic from 20 Hz to 20 kHz', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  const width = await canvasWidth(s.page);
  const at = {};
  for (const label of ['20', '100', '1k', '10k', '20k']) at[label] = await labelX(s.page, label);
  const expected = (hz) => width * Math.log10(hz / 20) / 3;
  // The end labels are nudged inward to stay inside the plot; the rest sit on their ticks.
  for (const [label, hz] of [['100', 100], ['1k', 1000], ['10k', 10000]]) {
    assert.ok(Math.abs(at[label] - expected(hz)) < 1, `${label} at ${at[label]}, expected ${expected(hz)}`);
  }
  assert.ok(at['20'] < at['100'] && at['10k'] < at['20k']);
});

test('the dB axis is labelled from 0 dB down', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  const labels = await s.page.evaluate(() => [...document.querySelectorAll('.yaxis span')].map((e) => e.textContent));
  assert.equal(labels[0], '0 dB');
  assert.ok(labels.includes('−60'), labels.join(' '));
});

test('a level reaches the height the dB axis gives it', async (t) => {
  // A -30 dB level stands a third of the way down: every bin at -30 dB for
  // the line, and for the bars a -30 dB sine at 1 kHz (a band holds the
  // power of all its bins, the sine's own and the two its window spreads
  // it into).
  const sine = silence();
  sine[85] = -30; sine[84] = sine[86] = -36;
  const FRAMES = { bands: sine, line: flat(-30) };
  for (const [view, options] of VIEWS.slice(0, 2)) {
    await t.test(view, async (t) => {
      const s = await inView(t, view, options);
      await feed(s.page, FRAMES[view], 48000, 600);
      const { top, bottom, mark } = await s.page.evaluate(() => {
        const c = document.querySelector('canvas.spectrum').getBoundingClientRect();
        const label = [...document.querySelectorAll('.yaxis span')].find((e) => e.textContent === '−30').getBoundingClientRect();
        return { top: c.top, bottom: c.bottom, mark: label.top + label.height / 2 };
      });
      const height = await columnHeight(s.page, await labelX(s.page, '1k'));   // a band centre, not a gap
      assert.ok(Math.abs(bottom - height - mark) <= 3, `top of the display at ${bottom - height}, −30 dB label at ${mark} (canvas ${top}..${bottom})`);
    });
  }
});

test('bass bands that hold no bin of their own still show a level', async (t) => {
  // At 1/24 octave most bands below 100 Hz fall between two bins (11.7 Hz
  // apart at 48 kHz); each must take a level from its neighbours.
  for (const [scale, centres] of [
    ['ANSI', (i) => 1000 * Math.pow(10, 0.3 * (2 * i + 1) / 48)],
    ['Notes', (i) => 440 * Math.pow(2, i / 24)],
  ]) {
    await t.test(scale, async (t) => {
      const s = await inView(t, 'bands', { bands: '1/24 octave bands' });
      await s.page.getByRole('button', { name: scale, exact: true }).click();
      await feed(s.page, flat(-40), 48000, 600);
      const width = await canvasWidth(s.page);
      const dark = [];
      for (let i = -200; i < 0; i++) {
        const fc = centres(i);
        if (fc < 21 || fc > 100) continue;
        const x = width * Math.log10(fc / 20) / 3;
        if (await columnHeight(s.page, x) === 0) dark.push(fc.toFixed(1));
      }
      assert.deepEqual(dark, [], 'bands without a bar');
    });
  }
});

test('in note mode a 440 Hz tone lights the A4 band, and hovering names it', async (t) => {
  const s = await inView(t, 'bands', { bands: '1/12 octave bands' });
  await s.page.getByRole('button', { name: 'Notes', exact: true }).click();
  await feed(s.page, oneBin(440, 48000), 48000);
  const width = await canvasWidth(s.page);
  const x = width * Math.log10(440 / 20) / 3;
  const lit = await litColumns(s.page);
  const bandHalf = width * Math.log10(Math.pow(2, 1 / 24)) / 3;
  assert.ok(lit.length > 0);
  assert.ok(lit.every((c) => Math.abs(c - x) <= bandHalf + 1), `lit ${Math.min(...lit)}..${Math.max(...lit)}, A4 band ${x - bandHalf}..${x + bandHalf}`);
  const box = await s.page.locator('canvas.spectrum').boundingBox();
  await s.page.mouse.move(box.x + x, box.y + box.height / 2);
  await frames(s.page, 3);
  assert.match(await s.page.locator('.tip').textContent(), /^A4 · 440 Hz/);
});

test('only the newest of frames that arrive between two screen refreshes is drawn', async (t) => {
  for (const view of ['line', 'spectrogram']) {
    await t.test(view, async (t) => {
      const s = await inView(t, view);
      await s.page.evaluate(({ old, newest }) => {
        for (let i = 0; i < 40; i++) window.receiveBins(old, 48000);
        window.receiveBins(newest, 48000);
      }, { old: oneBin(100, 48000), newest: oneBin(5000, 48000) });
      await frames(s.page, 12);
      const width = await canvasWidth(s.page);
      const lit = await litColumns(s.page);
      const at100 = width * Math.log10(100 / 20) / 3;
      assert.ok(lit.length > 0);
      assert.ok(!lit.some((x) => Math.abs(x - at100) < 20), 'a frame that was overtaken got drawn');
    });
  }
});

test('stopping lets the display fall silent', async (t) => {
  const s = await inView(t, 'bands');
  await feed(s.page, flat(-20), 48000);
  assert.ok((await litColumns(s.page)).length > 0);
  await s.page.keyboard.press('Space');     // the frame proved capture runs: this stops it
  await s.page.evaluate(() => new Promise((r) => setTimeout(r, 3500)));
  assert.deepEqual(await litColumns(s.page), []);
  assert.deepEqual(await s.sent(), ['stop']);
});

test('wherever the spectrum draws nothing the display shows the backdrop, pixel for pixel', async (t) => {
  // Before any sound, and after sound has died away again, whatever the
  // view, size or density; then the backdrop of the new size after a resize.
  for (const [view, size, played, resized] of [
    ['bands', {}, false],
    ['line', { width: 1060, height: 690, scale: 2 }, false],
    ['spectrogram', { width: 3840, height: 2160 }, false],
    ['bands', { width: 3840, height: 2160 }, true],
    ['line', {}, true, [1400, 900]],
  ]) {
    await t.test(`${view} ${size.width || 1060}×${size.height || 690} at ${size.scale || 1}×${played ? ' after sound' : ''}${resized ? ' resized' : ''}`, async (t) => {
      // The page hands its backdrop to the body as an encoded image, which
      // at 4K arrives a second or more after the canvas has it: count the
      // encodings under way, to compare with the image of the moment.
      const context = await browser.newContext({ viewport: { width: size.width || 1060, height: size.height || 690 }, deviceScaleFactor: size.scale || 1 });
      t.after(() => context.close());
      await context.addInitScript(() => {
        const toBlob = HTMLCanvasElement.prototype.toBlob;
        window.__encoding = 0;
        HTMLCanvasElement.prototype.toBlob = function (done, ...rest) {
          window.__encoding++;
          return toBlob.call(this, (blob) => { window.__encoding--; done(blob); }, ...rest);
        };
      });
      const s = await inView(t, view, { context });
      if (played) {
        await feed(s.page, flat(-20), 48000);
        assert.ok((await litColumns(s.page)).length > 0, 'the sound never showed');
        await s.page.keyboard.press('Space');
        await s.page.evaluate(() => new Promise((r) => setTimeout(r, 3500)));
      }
      if (resized) {
        await s.page.setViewportSize({ width: resized[0], height: resized[1] });
        await frames(s.page, 5);
      }
      await frames(s.page, 2);
      await s.page.waitForFunction(() => window.__encoding === 0 && document.body.style.backgroundImage !== '');
      const { most, at } = await offBackdrop(s.page);
      assert.ok(most <= 3, `the display stands ${most} levels off the backdrop at ${at}`);
    });
  }
});

test('frames the page cannot read are ignored rather than breaking it', async (t) => {
  const s = await inView(t, 'line');
  const errors = await s.page.evaluate((silent) => {
    const thrown = [];
    for (const [frame, rate] of [[null, 48000], [[], 48000], [silent, 0], [silent, NaN], ['[1, 2]', 48000], [[1, 'x', NaN], 48000]]) {
      try { window.receiveBins(frame, rate); } catch (e) { thrown.push(String(e)); }
    }
    return thrown;
  }, silence());
  assert.deepEqual(errors, []);
  assert.deepEqual(s.errors, []);
});

test('the canvas is drawn at the screen\'s pixel density and fills the window', async (t) => {
  for (const [width, height, scale] of [[520, 460, 1], [1060, 690, 2], [3840, 2160, 1], [1920, 1080, 2]]) {
    await t.test(`${width}×${height} at ${scale}×`, async (t) => {
      const s = await openPage(browser, { width, height, scale });
      t.after(() => s.close());
      const c = await s.page.evaluate(() => {
        const el = document.querySelector('canvas.spectrum');
        const r = el.getBoundingClientRect();
        return { w: el.width, h: el.height, cw: r.width, ch: r.height };
      });
      assert.ok(Math.abs(c.w - c.cw * scale) <= 1 && Math.abs(c.h - c.ch * scale) <= 1, JSON.stringify(c));
      assert.ok(c.cw > width * 0.75 && c.ch > height * 0.4, `display only ${c.cw}×${c.ch}`);
    });
  }
});

// The glow the page once had as CSS gradients on its body, and the plot's
// panel as it once was in CSS, both now painted into one image per size.
const CSS_GLOW = 'radial-gradient(1200px 700px at 12% -10%, rgba(124, 92, 255, 0.20), transparent 60%),'
  + ' radial-gradient(900px 600px at 100% 110%, rgba(0, 200, 255, 0.12), transparent 60%),'
  + ' radial-gradient(700px 500px at 70% 0%, rgba(255, 79, 216, 0.08), transparent 60%), #07080f';
const CSS_PANEL = 'border-radius: 16px; border-color: rgba(255, 255, 255, 0.075);'
  + ' background: linear-gradient(180deg, rgba(255, 255, 255, 0.045), rgba(255, 255, 255, 0.02));'
  + ' box-shadow: inset 0 1px 0 rgba(255, 255, 255, 0.04);';

// Compares two screenshots in the page: outside the stage (device pixels
// x, y, w, h) the largest and mean channel difference; inside it, for each
// device column and row, the share of its pixels that differ by more than
// `faint` levels, which is where the one has a grid line the other lacks.
async function compare(page, a, b, stage, faint) {
  return page.evaluate(async ([a, b, stage, faint]) => {
    const pixels = async (png) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const c = document.createElement('canvas');
      c.width = image.width; c.height = image.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height);
    };
    const [p, q] = [await pixels(a), await pixels(b)];
    if (p.width !== q.width || p.height !== q.height) return null;
    const columns = new Array(stage.w).fill(0), rows = new Array(stage.h).fill(0);
    let max = 0, sum = 0, outside = 0, maxAt = null;
    for (let y = 0; y < p.height; y++) {
      for (let x = 0; x < p.width; x++) {
        const i = (y * p.width + x) * 4;
        let d = 0;
        for (let k = 0; k < 3; k++) d = Math.max(d, Math.abs(p.data[i + k] - q.data[i + k]));
        const sx = x - stage.x, sy = y - stage.y;
        if (sx >= 0 && sy >= 0 && sx < stage.w && sy < stage.h) {
          if (d > faint) { columns[sx]++; rows[sy]++; }
        } else {
          if (d > max) { max = d; maxAt = [x, y]; }
          sum += d;
          outside++;
        }
      }
    }
    return {
      max, maxAt, mean: sum / outside,
      columns: columns.map((n) => n / stage.h), rows: rows.map((n) => n / stage.w),
    };
  }, [a.toString('base64'), b.toString('base64'), stage, faint]);
}

test('the backdrop looks as the CSS glow, panel and grid layer did, and its grid lines sit on the labels', async (t) => {
  for (const [width, height, scale, clicks, resized, rate] of [
    [1060, 690, 1, []],
    [1060, 690, 2, ['Spectrogram']],
    [1440, 900, 1, ['Notes']],
    [520, 460, 1, ['Line'], [1920, 1080]],
    // At 48 kHz the bins end at 18 kHz and the grid shades the rest; at 96 kHz nothing is shaded.
    [1060, 690, 1, [], null, 96000],
  ]) {
    await t.test(`${width}×${height} at ${scale}× ${clicks.join(' ') || 'Bands'}${resized ? ` resized to ${resized.join('×')}` : ''}${rate ? ` at ${rate} Hz` : ''}`, async (t) => {
      const s = await openPage(browser, { width, height, scale });
      t.after(() => s.close());
      const image = () => s.page.evaluate(() => document.body.style.backgroundImage);
      await s.page.waitForFunction(() => document.body.style.backgroundImage !== '');
      // Another view, or another size, needs another picture.
      const first = await image();
      for (const name of clicks) await s.page.getByRole('button', { name, exact: true }).click();
      if (resized) await s.page.setViewportSize({ width: resized[0], height: resized[1] });
      if (rate) await feed(s.page, silence(), rate, 100);
      if (clicks.length || resized || rate) await s.page.waitForFunction((b) => document.body.style.backgroundImage !== b, first);
      await frames(s.page, 5);
      const layout = await s.page.evaluate(() => {
        const dpr = window.devicePixelRatio;
        const r = document.querySelector('#stage').getBoundingClientRect();
        const c = document.querySelector('canvas.spectrum');
        const at = (box) => [...document.querySelectorAll(`${box} span`)].map((e) => e.style);
        return {
          stage: { x: Math.round(r.left * dpr), y: Math.round(r.top * dpr), w: c.width, h: c.height },
          dpr, cssW: r.width, cssH: r.height,
          xs: at('.xaxis').map((st) => parseFloat(st.left)),
          ys: at('.yaxis').map((st) => parseFloat(st.top)),
        };
      });
      await s.page.addStyleTag({ content: '.app > :not(.plot), .plot > * { visibility: hidden; }' });
      await frames(s.page, 2);
      const painted = await s.page.screenshot();
      await s.page.addStyleTag({ content: `body { background: ${CSS_GLOW} !important; } .plot { ${CSS_PANEL} }` });
      await frames(s.page, 2);
      const css = await s.page.screenshot();
      const d = await compare(s.page, painted, css, layout.stage, 4);
      assert.ok(d, 'the screenshots differ in size');
      // The corners of the panel's edge round a little differently.
      assert.ok(d.max <= 10 && d.mean <= 0.6,
        `around the stage it differs from the CSS by up to ${d.max} (at ${d.maxAt}), ${d.mean.toFixed(2)} on average`);
      // A grid line crosses the stage where each label says, within a device
      // pixel (the labels at the stage's very edges aside).
      const lineNear = (shares, at) => [-1, 0, 1].some((k) => (shares[Math.round(at * layout.dpr) + k] || 0) > 0.5);
      const xs = layout.xs.filter((x) => x < layout.cssW - 1);
      const ys = layout.ys.filter((y) => y > 6 && y < layout.cssH - 1);
      assert.ok(xs.length >= 5 && ys.length >= 2, `labels: ${layout.xs} / ${layout.ys}`);
      for (const x of xs) assert.ok(lineNear(d.columns, x), `no grid line under the label at x ${x}`);
      for (const y of ys) assert.ok(lineNear(d.rows, y), `no grid line beside the label at y ${y}`);
      const shaded = d.columns[layout.stage.w - 3] > 0.5;
      assert.equal(shaded, !rate, `the top of the axis is ${shaded ? '' : 'not '}shaded`);
      // And nowhere does the grid fill the stage: it is lines, not a wash.
      const washed = d.columns.filter((share) => share > 0.5).length / d.columns.length;
      assert.ok(washed < 0.3, `${(washed * 100).toFixed(0)} % of the stage's columns differ`);
    });
  }
});

test('the controls fit every window size and leave the title bar strip free', async (t) => {
  for (const [width, height] of [[520, 460], [700, 520], [1060, 690], [1440, 900], [3840, 2160]]) {
    await t.test(`${width}×${height}`, async (t) => {
      const s = await openPage(browser, { width, height });
      t.after(() => s.close());
      for (const view of ['Bands', 'Line', 'Spectrogram']) {
        await s.page.getByRole('button', { name: view, exact: true }).click();
        const boxes = await s.page.evaluate(() => [...document.querySelectorAll('button, .status')]
          .filter((el) => el.offsetParent !== null)
          .map((el) => { const r = el.getBoundingClientRect(); return { name: el.getAttribute('aria-label') || el.textContent.trim(), x: r.x, y: r.y, r: r.right, b: r.bottom }; }));
        for (const b of boxes) {
          assert.ok(b.y >= 40, `${b.name} reaches into the title bar strip (y ${b.y})`);
          assert.ok(b.x >= 0 && b.r <= width && b.b <= height, `${b.name} is cut off at ${width}×${height}`);
        }
        for (let i = 0; i < boxes.length; i++) {
          for (let j = i + 1; j < boxes.length; j++) {
            const a = boxes[i], c = boxes[j];
            const overlap = a.x < c.r - 0.5 && c.x < a.r - 0.5 && a.y < c.b - 0.5 && c.y < a.b - 0.5;
            assert.ok(!overlap, `${a.name} overlaps ${c.name}`);
          }
        }
        const display = await s.page.locator('canvas.spectrum').boundingBox();
        assert.ok(display.height >= height * 0.4, `${view}: the display is only ${display.height} px high`);
      }
    });
  }
});

test('a rise at once, decay and the fall of held peaks look the same at 30 Hz and at 144 Hz', async (t) => {
  // Animation frames come from a hand-cranked clock here, so the same span
  // of time can be shown in 30 or in 144 steps.
  const heights = {};
  for (const hz of [30, 144]) {
    const context = await browser.newContext({ viewport: { width: 1060, height: 690 } });
    t.after(() => context.close());
    await context.addInitScript(() => {
      let queue = [], now = 0, manual = false;
      const real = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => (manual ? queue.push(cb) : real(cb));
      window.__advance = (ms, step) => {
        if (!manual) { manual = true; now = performance.now(); performance.now = () => now; }
        for (const end = now + ms; now < end;) {
          now = Math.min(end, now + step);     // land exactly on the time asked for
          const run = queue; queue = [];
          for (const cb of run) cb(now);
        }
      };
    });
    const s = await openPage(browser, { context });
    await s.page.keyboard.press('1');
    await s.page.evaluate(() => window.__advance(100, 50));   // from here on the test's clock runs
    const box = await s.page.locator('canvas.spectrum').boundingBox();
    const x = box.width * Math.log10(1000 / 20) / 3;
    const sample = async (ms, height = fillHeight) => {
      await s.page.evaluate(({ ms, step }) => window.__advance(ms, step), { ms, step: 1000 / hz });
      return height(s.page, x);
    };
    await s.page.evaluate((f) => window.receiveBins(f, 48000), flat(-20));
    const rising = await sample(40);
    const risen = await sample(300);
    await s.page.keyboard.press('Space');              // stop: the level falls away
    const falling = await sample(150);
    const peakStill = await sample(500, columnHeight);  // the peak mark, held above the falling bar
    const peakFalling = await sample(700, columnHeight);
    heights[hz] = { rising, risen, falling, peakStill, peakFalling };
  }
  const [slow, fast] = [heights[30], heights[144]];
  for (const key of Object.keys(slow)) {
    assert.ok(Math.abs(slow[key] - fast[key]) <= 6, `${key}: ${slow[key]} px at 30 Hz, ${fast[key]} px at 144 Hz`);
  }
  assert.ok(slow.rising > 0 && Math.abs(slow.rising - slow.risen) <= 1,
    'the level stands at its frame from the first animation frame, with no easing to show it late');
  assert.ok(slow.falling < slow.risen, 'the level decays after stopping');
  assert.ok(slow.peakFalling < slow.peakStill, 'a held peak falls after the hold');
});

test('the spectrogram keeps recording while another view is shown', async (t) => {
  // 40 frames of one tone in the spectrogram, 30 of another in the bands
  // view, then back: the newest 30 rows hold the second tone, the 40 below
  // them the first, one row a frame.
  const s = await inView(t, 'spectrogram');
  const send = (hz, n) => s.page.evaluate(({ frame, n }) => new Promise((done) => {
    const timer = setInterval(() => {
      window.receiveBins(frame, 48000);
      if (--n <= 0) { clearInterval(timer); requestAnimationFrame(() => requestAnimationFrame(done)); }
    }, 21);
  }), { frame: oneBin(hz, 48000), n });
  await s.page.keyboard.press('Space');
  await send(1000, 40);
  await s.page.getByRole('button', { name: 'Bands', exact: true }).click();
  await send(100, 30);
  await s.page.getByRole('button', { name: 'Spectrogram', exact: true }).click();
  await frames(s.page, 3);
  const width = await canvasWidth(s.page);
  const rows = async (hz) => {
    const lit = await litRows(s.page, width * Math.log10(hz / 20) / 3, 128);
    return lit.length ? [lit[0], lit[lit.length - 1], lit.length] : null;
  };
  // The columns of the loud bins themselves.
  const [low, high] = [await rows(105.47), await rows(996.1)];
  assert.ok(low && high, `lit rows: 100 Hz ${low}, 1 kHz ${high}`);
  assert.ok(low[0] <= 2 && Math.abs(low[2] - 30) <= 3, `100 Hz in rows ${low[0]}..${low[1]}`);
  assert.ok(Math.abs(high[0] - 30) <= 3 && Math.abs(high[2] - 40) <= 3, `1 kHz in rows ${high[0]}..${high[1]}`);
});

test('hovering a band says where its level comes from when not all from its own bins', async (t) => {
  const cases = [
    ['1/24 octave bands', 40, 48000, /^40\.\d Hz band · the 35\.2 Hz bin$/],
    ['1/3 octave bands', 1000, 48000, /^1 kHz band$/],
    ['1/3 octave bands', 16000, 44100, /^16 kHz band · partly above the frame's end, 16\.5 kHz$/],
    ['1/3 octave bands', 16000, 48000, /^16 kHz band$/],
  ];
  for (const [bands, hz, rate, label] of cases) {
    await t.test(`${bands} at ${hz} Hz, ${rate} Hz`, async (t) => {
      const s = await inView(t, 'bands', { bands });
      await feed(s.page, flat(-40), rate, 200);
      const box = await s.page.locator('canvas.spectrum').boundingBox();
      await s.page.mouse.move(box.x + box.width * Math.log10(hz / 20) / 3, box.y + box.height / 2);
      await frames(s.page, 3);
      const tip = await s.page.locator('.tip').evaluate((e) => e.firstChild.textContent);
      assert.match(tip, label);
    });
  }
});

test('hovering above the frame\'s last bin says the frame ends there, at a frequency that follows the rate', async (t) => {
  // The frame's 1536 bins end at 1536 × rate / 4096: 18 kHz at 48 kHz,
  // though 48 kHz itself carries 24 kHz; at 96 kHz the whole axis is inside.
  const cases = [
    [48000, 19000, /^above the frame's end, 18\.0 kHz$/],
    [44100, 17000, /^above the frame's end, 16\.5 kHz$/],
    [48000, 17000, /^−40 dB$/],
    [96000, 19000, /^−40 dB$/],
  ];
  for (const [rate, hz, reading] of cases) {
    await t.test(`${hz} Hz at ${rate} Hz`, async (t) => {
      const s = await inView(t, 'line');
      await feed(s.page, flat(-40), rate, 400);
      const box = await s.page.locator('canvas.spectrum').boundingBox();
      await s.page.mouse.move(box.x + box.width * Math.log10(hz / 20) / 3, box.y + box.height / 2);
      await frames(s.page, 3);
      assert.match(await s.page.locator('.tip span').textContent(), reading);
    });
  }
});

test('the note axis names every C up to C10, inside the plot', async (t) => {
  for (const [width, height] of [[1060, 690], [520, 460]]) {
    await t.test(`${width}×${height}`, async (t) => {
      const s = await inView(t, 'bands', { width, height });
      await s.page.getByRole('button', { name: 'Notes', exact: true }).click();
      // The axes are rebuilt on the next screen refresh, not in the click.
      await frames(s.page, 2);
      const labels = await s.page.evaluate(() => {
        const plot = document.querySelector('canvas.spectrum').getBoundingClientRect();
        return [...document.querySelectorAll('.xaxis span')].map((e) => {
          const r = e.getBoundingClientRect();
          return { text: e.firstChild.textContent, left: r.left - plot.left, right: r.right - plot.left, width: plot.width };
        });
      });
      assert.deepEqual(labels.map((l) => l.text), ['C1', 'C2', 'C3', 'C4', 'C5', 'C6', 'C7', 'C8', 'C9', 'C10']);
      const c10 = labels[9];
      const x = c10.width * Math.log10(440 * Math.pow(2, 63 / 12) / 20) / 3;
      assert.ok(c10.left <= x && x <= c10.right && c10.right <= c10.width + 0.5, JSON.stringify({ x, ...c10 }));
    });
  }
});

test('the top band is lit only where the rate captures it', async (t) => {
  // The 20 kHz third-octave band holds a few bins at 48 kHz: it stays dark
  // there as at 44.1 kHz, instead of a half-width bar at the edge.
  for (const [rate, top] of [[44100, 17783], [48000, 17783], [96000, 20000]]) {
    await t.test(`${rate} Hz`, async (t) => {
      const s = await inView(t, 'bands', { bands: '1/3 octave bands' });
      await feed(s.page, flat(-50), rate);
      const width = await canvasWidth(s.page);
      const lit = await litColumns(s.page);
      const last = Math.max(...lit), edge = width * Math.log10(top / 20) / 3;
      assert.ok(last <= edge + 1 && last >= edge - 8, `lit to ${last.toFixed(1)} px, band edge at ${edge.toFixed(1)}`);
    });
  }
});

test('the spectrogram legend leaves the newest rows and the peak readout free', async (t) => {
  for (const [width, height] of [[520, 460], [1060, 690]]) {
    await t.test(`${width}×${height}`, async (t) => {
      const s = await inView(t, 'spectrogram', { width, height });
      await s.page.keyboard.press('Space');
      await feed(s.page, oneBin(1000, 48000), 48000, 600);
      const [legend, readout, stage] = await Promise.all(['.legend', '.readout', '#stage'].map((q) => s.page.locator(q).boundingBox()));
      assert.ok(await s.page.locator('.readout.shown').count(), 'no peak readout');
      const overlap = legend.x < readout.x + readout.width && readout.x < legend.x + legend.width &&
        legend.y < readout.y + readout.height && readout.y < legend.y + legend.height;
      assert.ok(!overlap, `legend ${JSON.stringify(legend)} on readout ${JSON.stringify(readout)}`);
      assert.ok(legend.y > stage.y + stage.height / 2, 'the legend covers the newest rows');
    });
  }
});
