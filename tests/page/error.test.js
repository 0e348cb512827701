// A capture that fails to start is explained where the user looks, with a
// way to try again, and the explanation goes once frames flow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';
import { oneBin } from './support/frames.js';

// A code the page has no words of its own for: the program's are shown.
const MESSAGE = 'Allow system audio recording in macOS Privacy & Security, then reopen Glowbeat. Audio error -50';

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
  assert.match(await alert.textContent(), /Audio error -50/);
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

// Per code: the card's title, its advice, what the advice must not say, and
// the main button's label while the card is up (Stop where the program
// brings the capture back by itself: capture is still wanted then).
const PROGRAM = 'Glowbeat could not capture the system audio. Check that PulseAudio or PipeWire is running, then try again.';
const CODES = [
  [5, /no sound output/i, /speakers or headphones.*by itself/, /PulseAudio or PipeWire is running/, 'Stop'],
  [6, /no audio server/i, /PulseAudio or PipeWire.*systemctl --user start pipewire-pulse/, /speakers|headphones/, 'Start'],
  [8, /not answering/i, /keeps asking/, /speakers|headphones/, 'Stop'],
  [11, /stopped/i, /picks up again by itself/, /try again|PulseAudio or PipeWire is running/, 'Stop'],
  [1, /didn't start/, null, null, 'Start'],
  [-50, /didn't start/, null, null, 'Start'],
];

async function failedWith(t, code, size = { width: 520, height: 460 }) {
  const s = await openPage(browser, size);
  t.after(() => s.close());
  await s.page.keyboard.press('Space');
  await s.page.evaluate((m) => window.error(m), `${PROGRAM} Audio error ${code}`);
  return s;
}

test('each code it knows is explained with its own advice only', async (t) => {
  for (const [code, title, help, never] of CODES) {
    await t.test(`code ${code}`, async (t) => {
      const s = await failedWith(t, code);
      const message = `${PROGRAM} Audio error ${code}`;
      const card = s.page.getByRole('alert');
      assert.match(await card.locator('h2').textContent(), title);
      if (help) {
        assert.match(await s.page.locator('#error-help').textContent(), help);
        // The program's sentence is the same for every cause: beside the
        // page's advice only its code is shown, never its advice.
        assert.equal(await s.page.locator('#error-text').textContent(), `Audio error ${code}`);
        assert.doesNotMatch(await card.textContent(), never);
      } else {
        assert.equal(await s.page.locator('#error-help').isVisible(), false);
        assert.equal(await s.page.locator('#error-text').textContent(), message, 'the program\'s words, where the page has none');
      }
      // All of it, buttons included, within the display at the smallest window.
      const [box, stage] = [await card.boundingBox(), await s.page.locator('#stage').boundingBox()];
      assert.ok(box.y >= stage.y && box.y + box.height <= stage.y + stage.height + 0.5, `card ${JSON.stringify(box)} in ${JSON.stringify(stage)}`);
      assert.ok(await s.page.getByRole('button', { name: 'Try again' }).isVisible());
    });
  }
});

test('the main button says what it will do while the card is up, and does it', async (t) => {
  for (const [code, , , , label] of CODES) {
    await t.test(`code ${code}: ${label}`, async (t) => {
      const s = await failedWith(t, code, { width: 1060, height: 690 });
      assert.equal(await s.page.locator('#toggle-text').textContent(), label);
      await s.clearSent();
      await s.page.locator('#toggle').click();
      assert.deepEqual(await s.sent(), [label === 'Stop' ? 'stop' : 'start']);
      if (label === 'Stop') {
        assert.equal(await s.page.getByRole('alert').isVisible(), false, 'stopped: the wait is over');
        assert.match(await s.page.getByRole('status').textContent(), /Idle/);
      }
    });
  }
});

test('dismissing the card of a capture being brought back leaves the wait, and Stop still ends it', async (t) => {
  const s = await failedWith(t, 11, { width: 1060, height: 690 });
  await s.clearSent();
  await s.page.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await s.page.getByRole('alert').isVisible(), false);
  assert.deepEqual(await s.sent(), []);
  assert.equal(await s.page.locator('#toggle-text').textContent(), 'Stop');
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['stop']);
  assert.equal(await s.page.locator('#toggle-text').textContent(), 'Start');
});

test('a command in the advice is kept whole on one line and can be selected and copied', async (t) => {
  // At the smallest window, where the card is narrowest.
  for (const code of [6, 8]) {
    await t.test(`code ${code}`, async (t) => {
      const s = await failedWith(t, code);
      const commands = s.page.locator('#error-help code');
      assert.ok(await commands.count() >= 1, 'no command');
      for (const command of await commands.all()) {
        // One line box: the command never breaks, at "--" or anywhere.
        const lines = await command.evaluate((e) => e.getClientRects().length);
        assert.equal(lines, 1, `${await command.textContent()} breaks over ${lines} lines`);
        const box = await command.boundingBox();
        const card = await s.page.getByRole('alert').boundingBox();
        assert.ok(box.x >= card.x && box.x + box.width <= card.x + card.width, 'the command stays inside the card');
      }
      // A double click selects the whole command, ready to copy.
      const first = commands.first();
      await first.dblclick();
      assert.equal(await s.page.evaluate(() => String(getSelection()).trim()), (await first.textContent()).trim());
      await s.context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await s.page.keyboard.press('Control+C');
      assert.equal((await s.page.evaluate(() => navigator.clipboard.readText())).trim(), (await first.textContent()).trim());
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
  assert.match(await s.page.getByRole('status').textContent(), /Waiting to resume/);
  await s.page.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000));
  assert.match(await s.page.getByRole('status').textContent(), /Listening/);
  assert.equal(await s.page.getByRole('alert').isVisible(), false);
  await s.clearSent();
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['stop']);
});
