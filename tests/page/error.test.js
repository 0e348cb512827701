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

test('the codes it knows are explained in plain words, with what to do', async (t) => {
  const PROGRAM = 'Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try again.';
  const cases = [
    [5, /no sound output/i, /speakers or headphones/],
    [6, /no audio server/i, /PulseAudio or PipeWire.*Start the sound service/],
    [8, /not answering/i, /try again/],
    [11, /stopped/i, /picks up again by itself/],
    [1, /didn't start/, null],
    [-50, /didn't start/, null],
  ];
  for (const [code, title, help] of cases) {
    await t.test(`code ${code}`, async (t) => {
      const s = await openPage(browser, { width: 520, height: 460 });
      t.after(() => s.close());
      const message = `${PROGRAM} Audio error ${code}`;
      await s.page.keyboard.press('Space');
      await s.page.evaluate((m) => window.error(m), message);
      const card = s.page.getByRole('alert');
      assert.match(await card.locator('h2').textContent(), title);
      if (help) assert.match(await s.page.locator('#error-help').textContent(), help);
      else assert.equal(await s.page.locator('#error-help').isVisible(), false);
      assert.equal(await s.page.locator('#error-text').textContent(), message, 'the program\'s words stay');
      // All of it, buttons included, within the display at the smallest window.
      const [box, stage] = [await card.boundingBox(), await s.page.locator('#stage').boundingBox()];
      assert.ok(box.y >= stage.y && box.y + box.height <= stage.y + stage.height + 0.5, `card ${JSON.stringify(box)} in ${JSON.stringify(stage)}`);
      assert.ok(await s.page.getByRole('button', { name: 'Try again' }).isVisible());
    });
  }
});

test('frames after a lost capture bring the live state back', async (t) => {
  // A capture lost while running starts again by itself.
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.keyboard.press('Space');
  await s.page.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000));
  await s.page.evaluate(() => window.error('Glowbeat lost the capture. Audio error 11'));
  assert.match(await s.page.getByRole('status').textContent(), /Not capturing/);
  await s.page.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000));
  assert.match(await s.page.getByRole('status').textContent(), /Listening/);
  assert.equal(await s.page.getByRole('alert').isVisible(), false);
  await s.clearSent();
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['stop']);
});
