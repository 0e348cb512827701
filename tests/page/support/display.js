// Reading the display back: where the spectrum canvas is lit, where the axis
// puts a frequency, and feeding frames the way the native side does.

// Calls receiveBins with the frame every 21 ms (46.875 frames a second, as
// at 48 kHz) for the given time, then waits for a couple of animation frames.
export function feed(page, frame, rate, ms = 400) {
  return page.evaluate(({ frame, rate, ms }) => new Promise((done) => {
    const until = performance.now() + ms;
    const timer = setInterval(() => {
      window.receiveBins(frame, rate);
      if (performance.now() >= until) {
        clearInterval(timer);
        requestAnimationFrame(() => requestAnimationFrame(done));
      }
    }, 21);
    window.receiveBins(frame, rate);
  }), { frame, rate, ms });
}

// Feeds a sequence of frames in real time, one every 21 ms. The frames go
// over to the page once and stay there for later calls.
export async function play(page, frames, rate, count = frames.length) {
  const known = await page.evaluate((n) => Array.isArray(window.__music) && window.__music.length === n, frames.length);
  // As one JSON string: the protocol is slow with large arrays of numbers.
  if (!known) await page.evaluate((json) => { window.__music = JSON.parse(json); }, JSON.stringify(frames));
  return page.evaluate(({ rate, count }) => new Promise((done) => {
    const frames = window.__music;
    let i = window.__musicAt || 0;
    let left = count;
    const timer = setInterval(() => {
      window.receiveBins(frames[i++ % frames.length], rate);
      window.__musicAt = i;
      if (--left <= 0) { clearInterval(timer); requestAnimationFrame(() => requestAnimationFrame(done)); }
    }, 21);
  }), { rate, count });
}

// The spectrum canvas is opaque and holds the page's backdrop wherever it
// draws nothing: how clearly a pixel shows the spectrum is how far it stands
// off the backdrop image there, in levels (the largest channel difference).
// Defines window.__lit(x, y, w, h), which gives those levels for a device
// pixel rectangle of the canvas.
function defineLit() {
  if (window.__lit) return;
  window.__lit = async (x, y, w, h) => {
    const c = document.querySelector('canvas.spectrum');
    const dpr = window.devicePixelRatio || 1;
    const stage = document.querySelector('#stage').getBoundingClientRect();
    const ox = Math.round(stage.left * dpr), oy = Math.round(stage.top * dpr);
    // The image of the current size; a newer one may still be on its way.
    let image = null;
    for (let tries = 0; ; tries++) {
      const url = /url\("?([^")]*)"?\)/.exec(document.body.style.backgroundImage);
      if (url) {
        image = new Image();
        image.src = url[1];
        try { await image.decode(); } catch (_) { image = null; }
      }
      if (image && image.naturalWidth === Math.round(window.innerWidth * dpr)) break;
      if (tries > 100) throw new Error('the page has no backdrop image of its size');
      await new Promise((r) => setTimeout(r, 50));
    }
    const b = document.createElement('canvas');
    b.width = w; b.height = h;
    const g = b.getContext('2d');
    g.drawImage(image, ox + x, oy + y, w, h, 0, 0, w, h);
    const back = g.getImageData(0, 0, w, h).data;
    const front = c.getContext('2d').getImageData(x, y, w, h).data;
    const levels = new Uint8Array(w * h);
    for (let i = 0; i < levels.length; i++) {
      const j = i * 4;
      levels[i] = Math.max(Math.abs(front[j] - back[j]), Math.abs(front[j + 1] - back[j + 1]), Math.abs(front[j + 2] - back[j + 2]));
    }
    return levels;
  };
}

// The levels of one device column of the canvas at xCss (CSS px from its
// left edge), top to bottom, and the canvas's device pixels per CSS pixel.
async function column(page, xCss) {
  await page.evaluate(defineLit);
  return page.evaluate(async (xCss) => {
    const c = document.querySelector('canvas.spectrum');
    const scale = c.width / c.getBoundingClientRect().width;
    const x = Math.min(c.width - 1, Math.round(xCss * scale));
    return { levels: [...await window.__lit(x, 0, 1, c.height)], scale };
  }, xCss);
}

// The columns of the spectrum canvas that hold any clearly visible pixel,
// in CSS pixels from the canvas's left edge.
export async function litColumns(page, minLevel = 40) {
  await page.evaluate(defineLit);
  return page.evaluate(async (minLevel) => {
    const c = document.querySelector('canvas.spectrum');
    const { width, height } = c;
    const levels = await window.__lit(0, 0, width, height);
    const scale = width / c.getBoundingClientRect().width;
    const lit = [];
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) {
        if (levels[y * width + x] >= minLevel) { lit.push(x / scale); break; }
      }
    }
    return lit;
  }, minLevel);
}

// The most any pixel of the canvas stands off the backdrop, and where
// (device pixels from the canvas's corner).
export async function offBackdrop(page) {
  await page.evaluate(defineLit);
  return page.evaluate(async () => {
    const { width, height } = document.querySelector('canvas.spectrum');
    const levels = await window.__lit(0, 0, width, height);
    let most = 0, at = null;
    for (let i = 0; i < levels.length; i++) if (levels[i] > most) { most = levels[i]; at = [i % width, Math.floor(i / width)]; }
    return { most, at };
  });
}

// Which device rows of the canvas column at xCss are clearly lit.
export async function litRows(page, xCss, minLevel = 40) {
  const { levels } = await column(page, xCss);
  return levels.flatMap((v, y) => (v >= minLevel ? [y] : []));
}

// Whether the canvas is lit anywhere in a column (CSS px), and how high.
export async function columnHeight(page, xCss, minLevel = 40) {
  const { levels, scale } = await column(page, xCss);
  const y = levels.findIndex((v) => v >= minLevel);
  return y < 0 ? 0 : (levels.length - y) / scale;
}

// The centre of a frequency axis label, in CSS pixels from the canvas's left edge.
export function labelX(page, text) {
  return page.evaluate((text) => {
    const canvas = document.querySelector('canvas.spectrum').getBoundingClientRect();
    for (const span of document.querySelectorAll('.xaxis span')) {
      if (span.firstChild && span.firstChild.textContent === text) {
        const r = span.getBoundingClientRect();
        return r.left + r.width / 2 - canvas.left;
      }
    }
    return null;
  }, text);
}

export function canvasWidth(page) {
  return page.evaluate(() => document.querySelector('canvas.spectrum').getBoundingClientRect().width);
}

// How high the lit run from the bottom of a column reaches (CSS px): a bar
// or the area under the line, without any peak mark floating above it.
export async function fillHeight(page, xCss, minLevel = 40) {
  const { levels, scale } = await column(page, xCss);
  let y = levels.length - 1;
  while (y >= 0 && levels[y] >= minLevel) y--;
  return (levels.length - 1 - y) / scale;
}
