// Frames wait for the output's latency, as the program reports it, so that
// each shows when its sound is heard: timed in the page from receiveBins to
// the status that the frame's arrival on screen brings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';
import { oneBin } from './support/frames.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

async function listening(t) {
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.keyboard.press('Space');
  return s;
}

// Reports `latency` (unless undefined), sends one frame at `rate`, and gives
// the ms until the status names that rate; -1 when it did not within `limit`.
function timeToShow(page, latency, rate, limit = 1500) {
  return page.evaluate(([latency, frame, rate, limit]) => new Promise((done) => {
    const status = document.querySelector('[role=status]');
    const khz = (rate / 1000).toFixed(1).replace(/\.0$/, '');
    const shows = () => status.textContent.includes('Listening') && status.textContent.includes(khz + ' kHz');
    if (latency !== undefined) window.outputLatency(latency);
    const sent = performance.now();
    window.receiveBins(frame, rate);
    const look = () => {
      const waited = performance.now() - sent;
      if (shows()) return done(waited);
      if (waited > limit) return done(-1);
      setTimeout(look, 1);
    };
    look();
  }), [latency, oneBin(1000, rate), rate, limit]);
}

test('a frame shows when its sound is heard, less what the program takes itself', async (t) => {
  // [latency reported (s), least and most ms before the frame shows]. The
  // least is the promise (never sooner than the sound is heard, less the
  // program's own delay); the most only tells a frame held from one left
  // waiting, with room for a loaded machine's timers and paints.
  const AT_ONCE = 150;
  const cases = [
    [undefined, 0, AT_ONCE],     // nothing reported: at once
    [0, 0, AT_ONCE],
    [0.015, 0, AT_ONCE],         // below the program's own delay: nothing changes
    [0.2, 170, 600],
    [0.5, 470, 900],
    [-0.3, 0, AT_ONCE],          // no latency of an output: ignored
    [NaN, 0, AT_ONCE],
    [1e6, 0, AT_ONCE],
  ];
  for (const [latency, least, most] of cases) {
    await t.test(String(latency), async (t) => {
      const s = await listening(t);
      const waited = await timeToShow(s.page, latency, 44100);
      assert.ok(waited >= least && waited <= most, `shown after ${waited.toFixed(1)} ms, expected ${least} to ${most}`);
    });
  }
});

test('held frames keep their order and their spacing, and a lower latency reorders nothing', async (t) => {
  // The page's own bridge, connected to a recorder in place of the display:
  // which frame it hands over, and when.
  const s = await openPage(browser);
  t.after(() => s.close());
  const seen = await s.page.evaluate(() => new Promise((done) => {
    const shown = [];
    const start = performance.now();
    const bridge = Bridge.connect({
      frame: (rate) => shown.push([bridge.latest[0], rate, performance.now() - start]),
      cleared() {}, state() {}, failed() {}, fullScreen() {},
    });
    bridge.start();
    window.outputLatency(0.22);
    window.receiveBins([-10], 44100);
    setTimeout(() => window.receiveBins([-20], 48000), 40);
    setTimeout(() => { window.outputLatency(0); window.receiveBins([-30], 96000); }, 80);
    setTimeout(() => done(shown), 600);
  }));
  assert.deepEqual(seen.map(([level, rate]) => [level, rate]), [[-10, 44100], [-20, 48000], [-30, 96000]],
    JSON.stringify(seen));
  const [first, second, third] = seen.map(([, , at]) => at);
  // Each no sooner than its own time (sent at 0 and 40 ms, held 220 - 8 ms),
  // however late a loaded machine's timers run.
  assert.ok(first >= 195 && first <= 600, `first after ${first} ms`);
  assert.ok(second >= 235 && second >= first && second <= 700, `second after ${second} ms, the first after ${first}`);
  // The last came with no latency to wait, but not before the frames ahead of it.
  assert.ok(third >= second, `third after ${third} ms, the second after ${second}`);
});

test('frames still waiting never show after a stop or an error', async (t) => {
  const ends = [
    ['stop', (p) => p.keyboard.press('Space'), /Idle/],
    ['error', (p) => p.evaluate(() => window.error('Audio error 11')), /Waiting to resume/],
  ];
  for (const [name, end, after] of ends) {
    await t.test(name, async (t) => {
      const s = await listening(t);
      await s.page.evaluate((f) => { window.outputLatency(0.15); window.receiveBins(f, 48000); }, oneBin(1000, 48000));
      await end(s.page);
      await s.page.waitForTimeout(300);
      assert.match(await s.page.getByRole('status').textContent(), after);
    });
  }
});
