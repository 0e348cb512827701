// The service buttons: one request a press, and a browser that did not
// open said in words, with what to do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

async function fresh(t, size) {
  const s = await openPage(browser, size);
  t.after(() => s.close());
  return s;
}

test('a held Enter on a service button asks once', async (t) => {
  const s = await fresh(t);
  await s.page.getByRole('button', { name: 'Open Spotify and listen' }).focus();
  await s.page.keyboard.down('Enter');
  for (let i = 0; i < 30; i++) {
    await s.page.keyboard.down('Enter');     // what the key's repeat sends
  }
  await s.page.keyboard.up('Enter');
  assert.deepEqual(await s.sent(), ['Spotify']);
});

test('a browser that did not open is said in plain words, and goes when dismissed or asked again', async (t) => {
  const cases = [
    ['Spotify', 'no-browser', /^Spotify didn't open: no web browser is set/, true],
    ['Apple Music', 'not-started', /^Apple Music didn't open: the default web browser could not be started/, false],
    ['TIDAL', 'anything else', /^TIDAL didn't open: the default web browser could not be started/, false],
  ];
  for (const [name, why, words, command] of cases) {
    await t.test(`${name}: ${why}`, async (t) => {
      const s = await fresh(t, { width: 520, height: 460 });
      await s.page.getByRole('button', { name: `Open ${name} and listen` }).click();
      await s.page.evaluate(([n, w]) => window.serviceFailed(n, w), [name, why]);
      const notice = s.page.locator('#notice');
      assert.ok(await notice.isVisible());
      assert.equal(await notice.getAttribute('role'), 'alert');
      assert.match(await s.page.locator('#notice-text').textContent(), words);
      assert.equal(await notice.locator('code').count() > 0, command);
      // All of it on screen at the smallest window, clear of the buttons.
      const box = await notice.boundingBox();
      const foot = await s.page.locator('.bottom').boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 520 && box.y >= 40, JSON.stringify(box));
      assert.ok(box.y + box.height <= foot.y, 'the notice covers the buttons');
      // Asking again takes it away until the next answer; so does OK.
      await s.page.getByRole('button', { name: `Open ${name} and listen` }).click();
      assert.equal(await notice.isVisible(), false);
      await s.page.evaluate(([n, w]) => window.serviceFailed(n, w), [name, why]);
      await s.page.getByRole('button', { name: 'OK' }).click();
      assert.equal(await notice.isVisible(), false);
    });
  }
});

test('the names in the notice are shown as text, never as markup', async (t) => {
  const s = await fresh(t);
  await s.page.evaluate(() => window.serviceFailed('<img src=x onerror="window.__owned=1">', 'no-browser'));
  assert.equal(await s.page.locator('#notice-text img').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__owned), undefined);
});
