// Full screen is for looking: controls out of the way while the pointer
// rests, a double click in and out, Esc closing what is open first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

async function fresh(t) {
  const s = await openPage(browser);
  t.after(() => s.close());
  return s;
}
const calm = (s) => s.page.evaluate(() => document.querySelector('.app').classList.contains('calm'));
const controlsShown = (s) => s.page.evaluate(() => getComputedStyle(document.querySelector('.bottom')).pointerEvents !== 'none');
const waitCalm = (s) => s.page.waitForFunction(() => document.querySelector('.app').classList.contains('calm'), null, { timeout: 4000 });

test('in full screen the controls go after 2 s without pointer motion and come back on motion or a key', async (t) => {
  const s = await fresh(t);
  await s.page.mouse.move(300, 300);
  await s.page.evaluate(() => window.fullScreenChanged(true));
  const since = Date.now();
  await waitCalm(s);
  const waited = Date.now() - since;
  assert.ok(waited >= 1900 && waited < 3500, `calm after ${waited} ms`);
  assert.equal(await controlsShown(s), false);
  assert.equal(await s.page.evaluate(() => getComputedStyle(document.querySelector('#stage')).cursor), 'none');
  assert.equal(await s.page.locator('.tip').isVisible(), false, 'no hover reading for a pointer that is not shown');

  await s.page.mouse.move(320, 310);
  assert.equal(await calm(s), false, 'motion brings them back');
  assert.ok(await controlsShown(s));
  await waitCalm(s);
  await s.page.keyboard.press('v');
  assert.equal(await calm(s), false, 'a key brings them back');
  await waitCalm(s);

  // Back in a window they stay, whatever the pointer does.
  await s.page.evaluate(() => window.fullScreenChanged(false));
  assert.equal(await calm(s), false);
  await new Promise((r) => setTimeout(r, 2300));
  assert.equal(await calm(s), false, 'a window never hides its controls');
});

test('the controls stay while the shortcuts are open in full screen', async (t) => {
  const s = await fresh(t);
  await s.page.evaluate(() => window.fullScreenChanged(true));
  await s.page.keyboard.press('?');
  await new Promise((r) => setTimeout(r, 2300));
  assert.equal(await calm(s), false);
  assert.ok(await s.page.locator('#help').isVisible());
  await s.page.keyboard.press('Escape');     // the help goes, full screen stays
  assert.equal(await s.page.locator('#help').isVisible(), false);
  assert.deepEqual(await s.sent(), []);
  await waitCalm(s);
});

test('a double click on the display toggles full screen, one on the error card does not', async (t) => {
  const s = await fresh(t);
  const stage = await s.page.locator('#stage').boundingBox();
  await s.page.mouse.dblclick(stage.x + stage.width / 3, stage.y + stage.height / 3);
  assert.deepEqual(await s.sent(), ['full']);
  await s.page.evaluate(() => window.fullScreenChanged(true));
  await s.page.mouse.dblclick(stage.x + stage.width / 3, stage.y + stage.height / 3);
  assert.deepEqual(await s.sent(), ['full', 'full']);

  await s.clearSent();
  await s.page.keyboard.press('Space');
  await s.page.evaluate(() => window.error('Glowbeat could not capture the system audio. Audio error 6'));
  await s.clearSent();
  await s.page.locator('#error-help').dblclick();
  assert.deepEqual(await s.sent(), [], 'the card\'s words are for reading and selecting');
});
