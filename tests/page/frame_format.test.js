// The page takes the frame's numbers from its frame format alone: given
// another format than the program's, it reads frames of that many bins, puts
// bin k at k × rate / FRAME_LENGTH Hz and gives the spectrogram's rows a
// frame of FRAME_HOP samples each. A number written again in a script of
// the page would keep the program's value and show here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, openPage } from './support/browser.js';
import { FrameFormat, pageFolder } from './support/page.js';
import { feed, litColumns, canvasWidth } from './support/display.js';

// Twice the program's length, bins and hop.
const OTHER = {
  ...FrameFormat,
  FRAME_BINS: 2 * FrameFormat.FRAME_BINS,
  FRAME_LENGTH: 2 * FrameFormat.FRAME_LENGTH,
  FRAME_HOP: 2 * FrameFormat.FRAME_HOP,
};
const RATE = 48000;
// A bin past the program's last one: 14.4 kHz in the other format.
const BIN = Math.round(OTHER.FRAME_BINS * 0.8);
const HZ = BIN * RATE / OTHER.FRAME_LENGTH;

let browser, folder, url;
before(async () => {
  browser = await launch();
  folder = mkdtempSync(path.join(tmpdir(), 'glowbeat-page-'));
  cpSync(pageFolder, folder, { recursive: true });
  writeFileSync(path.join(folder, 'frame_format.js'),
    `'use strict';\nconst FrameFormat = Object.freeze(${JSON.stringify(OTHER)});\n`);
  url = pathToFileURL(path.join(folder, 'index.html')).href;
});
after(async () => {
  if (browser) await browser.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const tone = () => {
  const frame = new Array(OTHER.FRAME_BINS).fill(OTHER.LOWEST_LEVEL);
  frame[BIN] = -6;
  return frame;
};

async function live(t, key) {
  const s = await openPage(browser, { url });
  t.after(() => s.close());
  await s.page.keyboard.press(key);
  await s.page.keyboard.press('Space');
  await feed(s.page, tone(), RATE);
  assert.deepEqual(s.errors, []);
  return s;
}

test('a bin past the program\'s last one is read at its own frequency', async (t) => {
  for (const [name, key] of [['bands', '1'], ['line', '2']]) {
    await t.test(name, async (t) => {
      const s = await live(t, key);
      const width = await canvasWidth(s.page);
      const hz = (await litColumns(s.page)).map((x) => 20 * Math.pow(1000, x / width));
      // Within the third of an octave whose band holds it.
      assert.ok(hz.length > 0 && hz.every((f) => Math.abs(Math.log2(f / HZ)) < 1 / 3),
        `lit from ${Math.min(...hz)} to ${Math.max(...hz)} Hz, not around ${HZ} Hz`);
      assert.match(await s.page.locator('.readout').textContent(), new RegExp(`^Peak ${(HZ / 1000).toFixed(1)} kHz`));
    });
  }
});

test('the spectrogram\'s time axis counts a frame as FRAME_HOP samples', async (t) => {
  const s = await live(t, '3');
  const labels = await s.page.evaluate(() => [...document.querySelectorAll('.yaxis span')]
    .map((span) => [span.textContent, parseFloat(span.style.top)]));
  const seconds = labels.filter(([text]) => /^−\d+ s$/.test(text));
  assert.ok(seconds.length > 0, JSON.stringify(labels));
  for (const [text, top] of seconds) {
    const s = Number(text.slice(1, -2));
    assert.ok(Math.abs(top / s - RATE / OTHER.FRAME_HOP) < 0.01, `${text} at ${top} px`);
  }
});
