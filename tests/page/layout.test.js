// Where things are: every control at the smallest window, labels that can
// be read on a large screen, the octave labels under their bars, and the
// keys list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, frames } from './support/browser.js';
import { labelX } from './support/display.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

const CONTROLS = [
  'Start listening', 'Open Spotify and listen', 'Open YouTube and listen', 'Open Apple Music and listen',
  'Open TIDAL and listen', 'Keyboard shortcuts', 'Full screen', 'Bands', 'Line', 'Spectrogram',
  '1/1 octave bands', '1/3 octave bands', '1/6 octave bands', '1/12 octave bands', '1/24 octave bands',
  'ANSI', 'Notes',
];

test('every control is on screen and can be pressed at the smallest window', async (t) => {
  for (const [width, height] of [[520, 460], [1060, 690], [3840, 2160]]) {
    await t.test(`${width}×${height}`, async (t) => {
      const s = await openPage(browser, { width, height });
      t.after(() => s.close());
      for (const name of CONTROLS) {
        const button = s.page.getByRole('button', { name, exact: true });
        assert.ok(await button.isVisible(), `${name} is hidden`);
        const box = await button.boundingBox();
        assert.ok(box.x >= 0 && box.y >= 40 && box.x + box.width <= width && box.y + box.height <= height, `${name} at ${JSON.stringify(box)}`);
        // Nothing lies over it: its own centre is what a click reaches.
        const hit = await s.page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('button')?.getAttribute('aria-label') ||
          document.elementFromPoint(x, y).closest('button')?.textContent.trim(), [box.x + box.width / 2, box.y + box.height / 2]);
        assert.equal(hit, name);
      }
    });
  }
});

test('labels grow with the window, so they can be read at 4K without desktop scaling', async (t) => {
  // [window, device pixels to a CSS pixel, smallest label height in device pixels]
  const cases = [[[1060, 690], 1, 11], [[520, 460], 1, 11], [[3840, 2160], 1, 22], [[1920, 1080], 2, 22], [[2560, 1440], 1, 15]];
  for (const [[width, height], scale, least] of cases) {
    await t.test(`${width}×${height} at ${scale}×`, async (t) => {
      const s = await openPage(browser, { width, height, scale });
      t.after(() => s.close());
      await frames(s.page, 2);
      const sizes = await s.page.evaluate(() => ['.xaxis span', '.yaxis span', '#status-text', '#toggle-text', '.seg button']
        .map((q) => parseFloat(getComputedStyle(document.querySelector(q)).fontSize) * devicePixelRatio));
      for (const size of sizes) assert.ok(size >= least, `a label of ${size} device pixels in ${sizes}`);
      // And at the usual size nothing grew.
      if (width === 1060) assert.equal(sizes[0], 11);
    });
  }
});

test('whole-octave bands are labelled under their centres', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.getByRole('button', { name: '1/1 octave bands', exact: true }).click();
  await frames(s.page, 2);
  const labels = await s.page.evaluate(() => [...document.querySelectorAll('.xaxis span')].map((e) => e.textContent));
  assert.deepEqual(labels, ['31.5', '63', '125', '250', '500', '1k', '2k', '4k', '8k', '16k']);
  const width = await s.page.evaluate(() => document.querySelector('canvas.spectrum').getBoundingClientRect().width);
  for (const [text, centre] of [['31.5', 31.62], ['1k', 1000], ['16k', 15849]]) {
    const x = await labelX(s.page, text);
    const expected = width * Math.log10(centre / 20) / 3;
    assert.ok(Math.abs(x - expected) < 1, `${text} at ${x}, its centre at ${expected}`);
  }
  // A finer width goes back to the round numbers.
  await s.page.getByRole('button', { name: '1/3 octave bands', exact: true }).click();
  await frames(s.page, 2);
  assert.ok(await labelX(s.page, '100') !== null);
});

test('the keys list names every key the page and the window answer, and what is shown', async (t) => {
  const s = await openPage(browser, { width: 520, height: 460 });
  t.after(() => s.close());
  await s.page.keyboard.press('?');
  const help = s.page.locator('#help');
  assert.ok(await help.isVisible());
  const keys = await help.locator('dt').evaluateAll((dts) => dts.map((dt) => [...dt.querySelectorAll('kbd')].map((k) => k.textContent).join('+')));
  const listed = new Set(keys.flatMap((k) => (k.startsWith('Ctrl') ? [k] : k.split('+'))));
  for (const key of ['Space', 'H', 'F', 'F11', 'Esc', '1', '2', '3', 'V', '[', ']', 'M', 'Tab', 'Enter', '?', 'Ctrl+W', 'Ctrl+Q']) {
    assert.ok(listed.has(key), `${key} is not listed: ${keys}`);
  }
  assert.match(await help.textContent(), /first channel/);
  // The whole list fits at the smallest window, below the title bar strip
  // where the window's own buttons lie.
  const box = await help.boundingBox();
  assert.ok(box.y >= 40 && box.y + box.height <= 460, JSON.stringify(box));
});
