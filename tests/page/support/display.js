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

// The columns of the spectrum canvas that hold any clearly visible pixel,
// in CSS pixels from the canvas's left edge.
export function litColumns(page, minAlpha = 60) {
  return page.evaluate((minAlpha) => {
    const c = document.querySelector('canvas.spectrum');
    const { width, height } = c;
    const data = c.getContext('2d').getImageData(0, 0, width, height).data;
    const scale = width / c.getBoundingClientRect().width;
    const lit = [];
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) {
        if (data[(y * width + x) * 4 + 3] >= minAlpha) { lit.push(x / scale); break; }
      }
    }
    return lit;
  }, minAlpha);
}

// Whether the canvas is lit anywhere in a column (CSS px), and how high.
export function columnHeight(page, xCss, minAlpha = 60) {
  return page.evaluate(({ xCss, minAlpha }) => {
    const c = document.querySelector('canvas.spectrum');
    const scale = c.width / c.getBoundingClientRect().width;
    const x = Math.min(c.width - 1, Math.round(xCss * scale));
    const data = c.getContext('2d').getImageData(x, 0, 1, c.height).data;
    for (let y = 0; y < c.height; y++) if (data[y * 4 + 3] >= minAlpha) return (c.height - y) / scale;
    return 0;
  }, { xCss, minAlpha });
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
export function fillHeight(page, xCss, minAlpha = 60) {
  return page.evaluate(({ xCss, minAlpha }) => {
    const c = document.querySelector('canvas.spectrum');
    const scale = c.width / c.getBoundingClientRect().width;
    const x = Math.min(c.width - 1, Math.round(xCss * scale));
    const data = c.getContext('2d').getImageData(x, 0, 1, c.height).data;
    let y = c.height - 1;
    while (y >= 0 && data[y * 4 + 3] >= minAlpha) y--;
    return (c.height - 1 - y) / scale;
  }, { xCss, minAlpha });
}
