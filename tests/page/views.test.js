// Each view draws real music across the whole axis; their screenshots are
// kept as test artifacts (tests/artifacts/page/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launch, openPage, artifactsDir } from './support/browser.js';
import { musicFrames } from './support/music.js';
import { play, litColumns, canvasWidth } from './support/display.js';

let browser, music;
before(async () => {
  browser = await launch();
  music = musicFrames(48000, 12);
  mkdirSync(artifactsDir, { recursive: true });
});
after(() => browser && browser.close());

const VIEWS = [
  ['bands', ['Bands', '1/3 octave bands', 'ANSI']],
  ['bands-notes', ['Bands', '1/12 octave bands', 'Notes']],
  ['bands-fine', ['Bands', '1/24 octave bands', 'ANSI']],
  ['line', ['Line']],
  ['spectrogram', ['Spectrogram']],
];

async function show(t, clicks, size = {}) {
  const s = await openPage(browser, size);
  t.after(() => s.close());
  for (const name of clicks) await s.page.getByRole('button', { name, exact: true }).click();
  await s.page.keyboard.press('Space');
  return s;
}

test('every view draws music from the bass to the treble', async (t) => {
  for (const [name, clicks] of VIEWS) {
    await t.test(name, async (t) => {
      const s = await show(t, clicks);
      await play(s.page, music, 48000, name === 'spectrogram' ? 240 : 100);
      const width = await canvasWidth(s.page);
      const lit = await litColumns(s.page);
      const hz = (x) => 20 * Math.pow(1000, x / width);
      assert.ok(hz(Math.min(...lit)) < 40 && hz(Math.max(...lit)) > 15000, `drawn from ${hz(Math.min(...lit))} to ${hz(Math.max(...lit))} Hz`);
      await s.page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
      assert.deepEqual(s.errors, []);
    });
  }
});

test('the display at the smallest window, on a HiDPI screen and at 4K', async (t) => {
  for (const [name, size, clicks] of [
    ['small', { width: 520, height: 460 }, ['Bands']],
    ['hidpi', { width: 1060, height: 690, scale: 2 }, ['Line']],
    ['4k', { width: 3840, height: 2160 }, ['Bands', '1/6 octave bands']],
  ]) {
    await t.test(name, async (t) => {
      const s = await show(t, clicks, size);
      await play(s.page, music, 48000, 80);
      assert.ok((await litColumns(s.page)).length > (await canvasWidth(s.page)) * 0.8);
      await s.page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
    });
  }
});

test('the picture for the project page: sixth-octave bands on a HiDPI screen', async (t) => {
  const s = await show(t, ['Bands', '1/6 octave bands'], { width: 1060, height: 690, scale: 2 });
  await play(s.page, music, 48000, 150);
  await s.page.evaluate(() => document.activeElement && document.activeElement.blur());
  await s.page.screenshot({ path: path.join(artifactsDir, 'front.png') });
});

test('the states a user meets first: idle, failed, and a hovered reading', async (t) => {
  const idle = await openPage(browser);
  t.after(() => idle.close());
  await idle.page.screenshot({ path: path.join(artifactsDir, 'idle.png') });
  await idle.page.evaluate(() => window.error('Allow system audio recording in macOS Privacy & Security, then reopen Glowbeat. Audio error 6'));
  await idle.page.screenshot({ path: path.join(artifactsDir, 'error.png') });

  const s = await show(t, ['Line']);
  await play(s.page, music, 48000, 80);
  const box = await s.page.locator('canvas.spectrum').boundingBox();
  await s.page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
  await play(s.page, music, 48000, 10);
  assert.match(await s.page.locator('.tip').textContent(), /Hz/);
  await s.page.screenshot({ path: path.join(artifactsDir, 'hover.png') });
});
