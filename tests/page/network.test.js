// The page loads nothing from anywhere but its own folder, whatever it does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, pageFolderUrl } from './support/browser.js';
import { musicFrames } from './support/music.js';
import { play } from './support/display.js';

let browser;
before(async () => { browser = await launch(); });
after(() => browser && browser.close());

test('no request leaves the page\'s folder', async (t) => {
  const s = await openPage(browser);
  t.after(() => s.close());
  const music = musicFrames(48000, 1);
  for (const key of ['1', ']', 'm', '2', '3', '?']) {
    await s.page.keyboard.press(key);
    await play(s.page, music, 48000, 10);
  }
  await s.page.mouse.move(500, 300);
  await s.page.evaluate(() => window.error('Audio error 1'));
  await s.page.reload();
  // The page's glow is an image it makes in its own memory (a blob: address).
  const outside = s.requests.filter((url) => !url.startsWith(pageFolderUrl) && !url.startsWith('blob:'));
  assert.deepEqual(outside, []);
  assert.ok(s.requests.length >= 2, 'the page itself was not seen loading');
  assert.deepEqual(await s.page.evaluate(() => window.__violations), [], 'loads refused by the content policy');
  assert.deepEqual(s.errors, []);
});

test('the page refuses loads from elsewhere', async (t) => {
  // The content policy is the guard for whatever later edits add.
  const s = await openPage(browser);
  t.after(() => s.close());
  await s.page.evaluate(() => {
    const img = document.createElement('img');
    img.src = 'http://127.0.0.1:9/x.png';
    document.body.append(img);
  });
  await s.page.waitForFunction(() => window.__violations.length > 0);
  assert.deepEqual(await s.page.evaluate(() => window.__violations), ['http://127.0.0.1:9/x.png']);
  assert.ok(!s.served.some((url) => url.startsWith('http')));
});
