// H holds the picture still while capture goes on: what is shown and read
// stays that of the moment it was pressed, until H again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, frames } from './support/browser.js';
import { oneBin } from './support/frames.js';
import { feed, litColumns, canvasWidth } from './support/display.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

// Where a tone lights the line view, in CSS pixels across the canvas.
const near = (lit, width, hz) => lit.some((x) => Math.abs(x - width * Math.log10(hz / 20) / 3) < 6);

async function listening(t) {
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.getByRole('button', { name: 'Line', exact: true }).click();
  await s.page.keyboard.press('Space');
  await feed(s.page, oneBin(1000, 48000), 48000);
  return s;
}

test('held, new frames change neither the picture nor the readings, and capture is not touched', async (t) => {
  const s = await listening(t);
  await s.clearSent();
  await s.page.keyboard.press('h');
  assert.ok(await s.page.locator('#held').isVisible(), 'the display says it is held');
  assert.match(await s.page.getByRole('status').textContent(), /Listening.*held/);
  await feed(s.page, oneBin(5000, 48000), 48000, 500);
  const width = await canvasWidth(s.page);
  const lit = await litColumns(s.page);
  assert.ok(near(lit, width, 1000) && !near(lit, width, 5000), 'the picture moved on');
  // The readings work on the held picture: the peak and the hover.
  await frames(s.page, 10);
  assert.match(await s.page.locator('.readout').textContent(), /Peak 99\d Hz/);
  const box = await s.page.locator('canvas.spectrum').boundingBox();
  await s.page.mouse.move(box.x + width * Math.log10(5000 / 20) / 3, box.y + box.height / 2);
  await frames(s.page, 10);
  assert.doesNotMatch(await s.page.locator('.tip span').textContent(), /−6 dB/, 'hover reads the frames that came after');
  assert.deepEqual(await s.sent(), [], 'holding is the page\'s alone');

  // H again: the newest frames show.
  await s.page.keyboard.press('H');
  await feed(s.page, oneBin(5000, 48000), 48000, 500);
  assert.ok(near(await litColumns(s.page), width, 5000), 'released, the picture follows again');
  assert.equal(await s.page.locator('#held').isVisible(), false);
});

test('there is nothing to hold while idle, and a stop lets go of a held picture', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.keyboard.press('h');
  assert.equal(await s.page.locator('#held').isVisible(), false, 'idle: H holds nothing');
  await s.page.keyboard.press('Space');
  await feed(s.page, oneBin(1000, 48000), 48000);
  await s.page.keyboard.press('h');
  assert.ok(await s.page.locator('#held').isVisible());
  await s.page.keyboard.press('Space');
  assert.equal(await s.page.locator('#held').isVisible(), false, 'stopped: nothing is held');
  await s.page.waitForFunction(() => !document.querySelector('.readout.shown'));
  await s.page.evaluate(() => new Promise((r) => setTimeout(r, 3500)));   // held peaks fall too
  assert.deepEqual(await litColumns(s.page), [], 'the display falls silent as after any stop');
  // The next start shows live frames at once.
  await s.page.keyboard.press('Space');
  await feed(s.page, oneBin(1000, 48000), 48000);
  assert.ok((await litColumns(s.page)).length > 0);
});
