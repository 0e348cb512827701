// Every control and shortcut posts exactly the string the native side acts on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';
import { oneBin } from './support/frames.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

async function fresh(t) {
  const s = await openPage(browser);
  t.after(() => s.close());
  return s;
}

test('each button posts its command', async (t) => {
  const cases = [
    ['Start listening', 'start'],
    ['Open Spotify and listen', 'Spotify'],
    ['Open YouTube and listen', 'YouTube'],
    ['Open Apple Music and listen', 'Apple Music'],
    ['Open TIDAL and listen', 'TIDAL'],
    ['Full screen', 'full'],
  ];
  for (const [name, message] of cases) {
    await t.test(name, async (t) => {
      const s = await fresh(t);
      await s.page.getByRole('button', { name, exact: true }).click();
      assert.deepEqual(await s.sent(), [message]);
    });
  }
});

test('the start button turns into a stop button while capture runs', async (t) => {
  const s = await fresh(t);
  await s.page.getByRole('button', { name: 'Start listening' }).click();
  await s.page.getByRole('button', { name: 'Stop listening' }).click();
  await s.page.getByRole('button', { name: 'Start listening' }).click();
  assert.deepEqual(await s.sent(), ['start', 'stop', 'start']);
});

test('a service started from its button is stopped by the next press of Space', async (t) => {
  const s = await fresh(t);
  await s.page.getByRole('button', { name: 'Open TIDAL and listen' }).click();
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['TIDAL', 'stop']);
});

test('Space alternates start and stop', async (t) => {
  const s = await fresh(t);
  for (let i = 0; i < 4; i++) await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['start', 'stop', 'start', 'stop']);
});

test('Space on a focused button starts or stops, and does not press the button', async (t) => {
  const s = await fresh(t);
  await s.page.getByRole('button', { name: 'Open Spotify and listen' }).focus();
  await s.page.keyboard.press('Space');
  await s.page.getByRole('button', { name: 'Full screen' }).focus();
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['start', 'stop']);
});

test('Enter presses the focused button', async (t) => {
  const s = await fresh(t);
  await s.page.getByRole('button', { name: 'Open Apple Music and listen' }).focus();
  await s.page.keyboard.press('Enter');
  assert.deepEqual(await s.sent(), ['Apple Music']);
});

test('Space stops a capture that was already sending frames when the page loaded', async (t) => {
  // The page can be reloaded while the native side keeps capturing.
  const s = await fresh(t);
  await s.page.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000));
  await s.page.keyboard.press('Space');
  assert.deepEqual(await s.sent(), ['stop']);
});

test('F toggles full screen in either case, without touching capture', async (t) => {
  const s = await fresh(t);
  await s.page.keyboard.press('f');
  await s.page.keyboard.press('Shift+F');
  await s.page.keyboard.press('Space');
  await s.page.keyboard.press('f');
  assert.deepEqual(await s.sent(), ['full', 'full', 'start', 'full']);
});

test('shortcuts with Ctrl or Alt are left to the system', async (t) => {
  const s = await fresh(t);
  await s.page.keyboard.press('Control+f');
  await s.page.keyboard.press('Alt+f');
  assert.deepEqual(await s.sent(), []);
});

test('view keys change the view and post nothing', async (t) => {
  const s = await fresh(t);
  const pressed = () => s.page.evaluate(() => document.querySelector('#views [aria-pressed="true"]').textContent);
  const cases = [['2', 'Line'], ['3', 'Spectrogram'], ['1', 'Bands'], ['v', 'Line'], ['v', 'Spectrogram'], ['v', 'Bands']];
  for (const [key, view] of cases) {
    await s.page.keyboard.press(key);
    assert.equal(await pressed(), view, `after ${key}`);
  }
  assert.deepEqual(await s.sent(), []);
});

test('band keys step the band width and switch the centres', async (t) => {
  const s = await fresh(t);
  const state = () => s.page.evaluate(() => [
    document.querySelector('#band-widths [aria-pressed="true"]').textContent,
    document.querySelector('#band-scales [aria-pressed="true"]').textContent,
  ]);
  assert.deepEqual(await state(), ['1/3', 'ANSI']);
  await s.page.keyboard.press(']');
  assert.deepEqual(await state(), ['1/6', 'ANSI']);
  for (let i = 0; i < 5; i++) await s.page.keyboard.press(']');
  assert.deepEqual(await state(), ['1/24', 'ANSI'], 'stops at the narrowest');
  for (let i = 0; i < 6; i++) await s.page.keyboard.press('[');
  assert.deepEqual(await state(), ['1/1', 'ANSI'], 'stops at the widest');
  await s.page.keyboard.press('m');
  assert.deepEqual(await state(), ['1/1', 'Notes']);
});

test('keyboard focus is visible on every control', async (t) => {
  const s = await fresh(t);
  const seen = [];
  for (let i = 0; i < 20; i++) {
    await s.page.keyboard.press('Tab');
    const focus = await s.page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const st = getComputedStyle(el);
      return { name: el.getAttribute('aria-label') || el.textContent.trim(), outline: st.outlineStyle, width: parseFloat(st.outlineWidth) };
    });
    if (!focus || seen.includes(focus.name)) break;
    seen.push(focus.name);
    assert.notEqual(focus.outline, 'none', `${focus.name} shows no focus ring`);
    assert.ok(focus.width >= 2, `${focus.name} has a thin focus ring`);
  }
  for (const name of ['Start listening', 'Open Spotify and listen', 'Full screen', 'Bands', 'Spectrogram']) {
    assert.ok(seen.includes(name), `${name} cannot be reached with Tab (reached: ${seen.join(', ')})`);
  }
});

test('every button has a name a screen reader can read', async (t) => {
  const s = await fresh(t);
  const unnamed = await s.page.evaluate(() => [...document.querySelectorAll('button')]
    .filter((b) => !(b.getAttribute('aria-label') || b.textContent).trim())
    .map((b) => b.outerHTML));
  assert.deepEqual(unnamed, []);
  // Icon-only buttons must carry a label, not just a tooltip.
  for (const name of ['Full screen', 'Keyboard shortcuts']) {
    assert.equal(await s.page.getByRole('button', { name, exact: true }).count(), 1, name);
  }
});

test('the state of capture is announced and shown', async (t) => {
  const s = await fresh(t);
  const status = s.page.getByRole('status');
  assert.match(await status.textContent(), /Idle/);
  await s.page.keyboard.press('Space');
  assert.match(await status.textContent(), /Starting/);
  await s.page.evaluate((f) => window.receiveBins(f, 44100), oneBin(1000, 44100));
  assert.match(await status.textContent(), /Listening · 44\.1 kHz/);
  await s.page.keyboard.press('Space');
  assert.match(await status.textContent(), /Idle/);
});

test('a muted output is shown as muted while its frames come, until it is not or capture starts again', async (t) => {
  const s = await fresh(t);
  const status = s.page.getByRole('status');
  const frame = (p) => p.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000));
  await s.page.keyboard.press('Space');
  await s.page.evaluate(() => window.outputMuted(true));
  await frame(s.page);
  assert.match(await status.textContent(), /Listening · output muted/);
  await frame(s.page);
  assert.match(await status.textContent(), /output muted/, 'a frame of its silence keeps it muted');
  await s.page.evaluate(() => window.outputMuted(false));
  assert.match(await status.textContent(), /Listening · 48 kHz/);
  // A start, or an error, forgets it: the program says it again if it holds.
  for (const [name, after] of [['a start', (p) => p.keyboard.press('Space').then(() => p.keyboard.press('Space'))],
    ['an error', (p) => p.evaluate(() => window.error('Audio error 11'))]]) {
    await s.page.evaluate(() => window.outputMuted(true));
    await after(s.page);
    await frame(s.page);
    assert.doesNotMatch(await status.textContent(), /muted/, name);
  }
});

test('a stop holds while frames of the stopped capture are still arriving', async (t) => {
  // The native side drops frames of a stopped capture, but those already
  // queued for the page when it posted "stop" still arrive.
  const presses = [
    ['Space', (p) => p.keyboard.press('Space')],
    ['the button', (p) => p.locator('#toggle').click()],
  ];
  for (const [name, press] of presses) {
    await t.test(name, async (t) => {
      const s = await fresh(t);
      const status = s.page.getByRole('status');
      for (let i = 0; i < 6; i++) {
        await press(s.page);
        if (i === 0) await s.page.evaluate((f) => setInterval(() => window.receiveBins(f, 48000), 5), oneBin(1000, 48000));
        await s.page.waitForFunction(() => /Listening/.test(document.querySelector('[role=status]').textContent));
        await press(s.page);
        assert.match(await status.textContent(), /Idle/, `stop ${i + 1}`);
        await s.page.waitForTimeout(60);
        assert.match(await status.textContent(), /Idle/, `stop ${i + 1}, after more frames`);
        assert.equal(await s.page.getByRole('button', { name: 'Start listening' }).count(), 1);
      }
      const sent = await s.sent();
      assert.deepEqual(sent, Array.from({ length: 12 }, (_, i) => (i % 2 ? 'stop' : 'start')));
    });
  }
});

test('a start shows starting until the first frame or an error', async (t) => {
  const cases = [
    ['a frame', (p) => p.evaluate((f) => window.receiveBins(f, 48000), oneBin(1000, 48000)), /Listening/],
    ['an error', (p) => p.evaluate(() => window.error('Audio error 6')), /Not capturing/],
  ];
  for (const [name, then, after] of cases) {
    await t.test(name, async (t) => {
      const s = await fresh(t);
      const status = s.page.getByRole('status');
      await s.page.keyboard.press('Space');
      await s.page.waitForTimeout(700);    // longer than a gap between frames
      assert.match(await status.textContent(), /Starting/);
      await then(s.page);
      assert.match(await status.textContent(), after);
    });
  }
});

test('Esc leaves full screen, and only when the window is full screen', async (t) => {
  const s = await fresh(t);
  const full = (on) => s.page.evaluate((on) => window.fullScreenChanged(on), on);
  await s.page.keyboard.press('Escape');
  assert.deepEqual(await s.sent(), [], 'Esc in a window');
  await full(true);
  await s.page.keyboard.press('Escape');
  await s.page.keyboard.press('Escape');     // before the window has answered
  assert.deepEqual(await s.sent(), ['full']);
  await full(false);
  await s.page.keyboard.press('Escape');
  assert.deepEqual(await s.sent(), ['full'], 'Esc after leaving');
  // With the shortcuts open, Esc closes them first.
  await full(true);
  await s.page.keyboard.press('?');
  await s.page.keyboard.press('Escape');
  assert.equal(await s.page.locator('#help').isVisible(), false);
  assert.deepEqual(await s.sent(), ['full']);
  await s.page.keyboard.press('Escape');
  assert.deepEqual(await s.sent(), ['full', 'full']);
});

test('F11 toggles full screen like F', async (t) => {
  const s = await fresh(t);
  await s.page.keyboard.press('F11');
  await s.page.evaluate(() => window.fullScreenChanged(true));
  await s.page.keyboard.press('F11');
  assert.deepEqual(await s.sent(), ['full', 'full']);
});

test('the full-screen button shows which way it goes', async (t) => {
  const s = await fresh(t);
  const cases = [[true, 'Leave full screen'], [false, 'Full screen'], [true, 'Leave full screen']];
  const icon = () => s.page.locator('#full path').getAttribute('d');
  const icons = new Set();
  for (const [on, name] of cases) {
    await s.page.evaluate((on) => window.fullScreenChanged(on), on);
    const button = s.page.getByRole('button', { name, exact: true });
    assert.equal(await button.count(), 1, name);
    icons.add(await icon());
  }
  assert.equal(icons.size, 2, 'the icon changes with the way');
  await s.clearSent();
  await s.page.getByRole('button', { name: 'Leave full screen', exact: true }).click();
  assert.deepEqual(await s.sent(), ['full']);
});

test('right-click opens no menu', async (t) => {
  const s = await fresh(t);
  const prevented = await s.page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    return !document.querySelector('#stage').dispatchEvent(e);
  });
  assert.equal(prevented, true);
});

test('a clicked button shows no focus ring after a shortcut, and Tab brings rings back', async (t) => {
  const ring = (p) => p.evaluate(() => {
    const el = document.activeElement;
    return [el.getAttribute('aria-label') || el.textContent.trim(), getComputedStyle(el).outlineStyle];
  });
  const cases = [['Line', '3'], ['1/6 octave bands', ']'], ['Notes', 'm'], ['Bands', 'v']];
  for (const [name, key] of cases) {
    await t.test(`${name}, then ${key}`, async (t) => {
      const s = await fresh(t);
      await s.page.getByRole('button', { name, exact: true }).click();
      await s.page.keyboard.press(key);
      const [focused, outline] = await ring(s.page);
      assert.equal(focused, name);
      assert.equal(outline, 'none', `${name} keeps a ring`);
      await s.page.keyboard.press('Tab');
      const [next, nextOutline] = await ring(s.page);
      assert.notEqual(next, name);
      assert.notEqual(nextOutline, 'none', `${next} shows no ring after Tab`);
    });
  }
});
