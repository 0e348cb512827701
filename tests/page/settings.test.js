// The view the user chose comes back at the next launch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

const chosen = (page) => page.evaluate(() => ['#views', '#band-widths', '#band-scales']
  .map((g) => document.querySelector(`${g} [aria-pressed="true"]`).textContent));

test('a first launch opens on third-octave bands', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  assert.deepEqual(await chosen(s.page), ['Bands', '1/3', 'ANSI']);
});

test('the view choice survives a reload', async (t) => {
  const cases = [
    ['Line', (p) => p.getByRole('button', { name: 'Line', exact: true }).click(), ['Line', '1/3', 'ANSI']],
    ['Spectrogram by key', (p) => p.keyboard.press('3'), ['Spectrogram', '1/3', 'ANSI']],
    ['bands in notes', async (p) => {
      await p.getByRole('button', { name: '1/12 octave bands' }).click();
      await p.getByRole('button', { name: 'Notes', exact: true }).click();
    }, ['Bands', '1/12', 'Notes']],
  ];
  for (const [name, choose, expected] of cases) {
    await t.test(name, async (t) => {
      const context = await browser.newContext({ viewport: { width: 1060, height: 690 } });
      t.after(() => context.close());
      const s = await openPage(browser, { context });
      await choose(s.page);
      await s.page.reload();
      assert.deepEqual(await chosen(s.page), expected);
      assert.equal(await s.page.evaluate(() => document.querySelector('.app').dataset.view), expected[0].toLowerCase());
    });
  }
});

test('stored junk falls back to the defaults', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const s = await openPage(browser, { context });
  await s.page.evaluate(() => localStorage.setItem('glowbeat.display', '{"view":"radar","bands":7,"scale":'));
  await s.page.reload();
  assert.deepEqual(await chosen(s.page), ['Bands', '1/3', 'ANSI']);
  await s.page.evaluate(() => localStorage.setItem('glowbeat.display', '{"view":"line","bands":"24"}'));
  await s.page.reload();
  assert.deepEqual(await chosen(s.page), ['Line', '1/3', 'ANSI']);
});
