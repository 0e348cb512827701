// A capture that fails to start is explained where the user looks, with a
// way to try again, and the explanation goes once frames flow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';
import { oneBin } from './support/frames.js';

const MESSAGE = 'Allow system audio recording in macOS Privacy & Security, then reopen Glowbeat. Audio error 6';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

async function failed(t) {
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.keyboard.press('Space');
  await s.page.evaluate((m) => window.error(m), MESSAGE);
  return s;
}

test('the message is shown in full, as an alert', async (t) => {
  const s = await failed(t);
  const alert = s.page.getByRole('alert');
  assert.ok(await alert.isVisible());
  assert.match(await alert.textContent(), /Audio error 6/);
  assert.equal(await s.page.locator('#error-text').textContent(), MESSAGE);
  assert.match(await s.page.getByRole('status').textContent(), /Not capturing/);
});

test('a frame afterwards clears it', async (t) => {
  const s = await failed(t);
  await s.page.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000));
  assert.equal(await s.page.getByRole('alert').isVisible(), false);
  assert.match(await s.page.getByRole('status').textContent(), /Listening/);
});

test('try again starts capture without opening a service', async (t) => {
  const s = await failed(t);
  await s.clearSent();
  await s.page.getByRole('button', { name: 'Try again' }).click();
  assert.deepEqual(await s.sent(), ['start']);
});

test('after a failure Space starts again rather than stopping', async (t) => {
  const s = await failed(t);
  await s.clearSent();
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['start']);
});

test('dismissing hides the message and sends nothing', async (t) => {
  const s = await failed(t);
  await s.clearSent();
  await s.page.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await s.page.getByRole('alert').isVisible(), false);
  assert.deepEqual(await s.sent(), []);
});

test('a message is shown as text, never as markup', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b> Audio error -50';
  await s.page.evaluate((m) => window.error(m), hostile);
  assert.equal(await s.page.locator('#error-text').textContent(), hostile);
  assert.equal(await s.page.locator('#error-text *').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__owned), undefined);
});

test('a later failure replaces the earlier message', async (t) => {
  const s = await failed(t);
  await s.page.evaluate(() => window.error('Audio error -50'));
  assert.equal(await s.page.locator('#error-text').textContent(), 'Audio error -50');
  assert.equal(await s.page.getByRole('alert').count(), 1);
});
