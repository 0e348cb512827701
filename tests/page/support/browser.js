// Headless Chromium from the system (never a downloaded browser), a page
// loaded from its file, and a stand-in for the native bridge that records
// every message the page posts.
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { pagePath } from './page.js';

const here = path.dirname(fileURLToPath(import.meta.url));

export { pagePath };
export const pageUrl = pathToFileURL(pagePath).href;
export const pageFolderUrl = pathToFileURL(path.dirname(pagePath) + path.sep).href;
export const artifactsDir = path.resolve(process.env.GLOWBEAT_ARTIFACTS || path.join(here, '../../artifacts/page'));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium not found on PATH: run scripts/setup (it installs Debian\'s chromium)');
}

export async function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// The bridge as WebKit provides it: window.webkit.messageHandlers.output.
const bridge = () => {
  window.__sent = [];
  window.webkit = { messageHandlers: { output: { postMessage: (m) => window.__sent.push(m) } } };
};

// Opens the page (or, with `url`, a copy of it elsewhere) in a fresh
// context. Every request is recorded, and so is every load the page's
// content policy refused.
export async function openPage(browser, { width = 1060, height = 690, scale = 1, context, url = pageUrl } = {}) {
  const ctx = context || await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
  await ctx.addInitScript(bridge);
  await ctx.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.blockedURI || e.violatedDirective));
  });
  const page = await ctx.newPage();
  const requests = [], served = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('requestfinished', (r) => served.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(url);
  await page.evaluate(() => new Promise(requestAnimationFrame));
  return {
    page, context: ctx, requests, served, errors,
    sent: () => page.evaluate(() => window.__sent.slice()),
    clearSent: () => page.evaluate(() => { window.__sent.length = 0; }),
    close: () => (context ? page.close() : ctx.close()),
  };
}

// Waits for n animation frames, so smoothing has settled and the canvas is drawn.
export function frames(page, n = 30) {
  return page.evaluate((n) => new Promise((done) => {
    const step = () => (--n <= 0 ? done() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), n);
}
