// What the spectrum is read against: the grid, painted into the page's
// backdrop with the glow and the plot's panel (one image under the
// spectrum, see Paint.backdrop), and the axes' labels beside the plot.
// Axes.create(display, elements) gives { show(grid) }, which draws both for
// a view's grid() (views.js says what it holds) at
// the display's current size and rate (views.js describes the display).
'use strict';

const Axes = (() => {
  const S = Spectrum;
  const { F_MIN, F_MAX, DB_TOP, DB_FLOOR } = S;

  const noteC = (octave) => 440 * Math.pow(2, (octave * 12 - 57) / 12);
  // An octave's nominal name, short: 31.5, 63, 125 … 1k … 16k.
  const octaveName = (name) => name.replace(/ Hz$/, '').replace(/ kHz$/, 'k');

  // The grid on `g`, whose origin is the spectrum canvas's top left corner.
  function drawGrid(d, g, axes) {
    const { W, H, dpr } = d;
    const line = Math.max(1, Math.round(dpr));
    const px = (x) => Math.round(x) + (line % 2 ? 0.5 : 0);
    g.lineWidth = line;
    // Frequency grid.
    const musical = axes.x === 'notes';
    for (let decade = 10; decade <= 10000; decade *= 10) {
      for (let m = 1; m < 10; m++) {
        const f = decade * m;
        if (f < F_MIN || f > F_MAX) continue;
        g.strokeStyle = musical ? 'rgba(255,255,255,0.025)' : m === 1 ? 'rgba(255,255,255,0.11)' : 'rgba(255,255,255,0.04)';
        g.beginPath(); g.moveTo(px(d.xOfHz(f)), 0); g.lineTo(px(d.xOfHz(f)), H); g.stroke();
      }
    }
    if (musical) {
      g.strokeStyle = 'rgba(255,255,255,0.10)';
      for (let o = 1; noteC(o) <= F_MAX; o++) {
        const x = px(d.xOfHz(noteC(o)));
        g.beginPath(); g.moveTo(x, 0); g.lineTo(x, H); g.stroke();
      }
    }
    // Level (or time) grid.
    g.strokeStyle = 'rgba(255,255,255,0.06)';
    if (axes.y === 'time') {
      for (const s of timeTicks(d, axes.pxPerSecond)) {
        const y = px(s * axes.pxPerSecond);
        g.beginPath(); g.moveTo(0, y); g.lineTo(W, y); g.stroke();
      }
    } else {
      for (let v = DB_TOP; v >= DB_FLOOR; v -= 10) {
        const y = px(d.yOfDb(v));
        g.strokeStyle = v % 30 === 0 ? 'rgba(255,255,255,0.085)' : 'rgba(255,255,255,0.045)';
        g.beginPath(); g.moveTo(0, y); g.lineTo(W, y); g.stroke();
      }
    }
    // Frequencies this rate cannot capture.
    const top = d.topHz();
    if (top < F_MAX) {
      const x = d.xOfHz(top);
      const shade = g.createLinearGradient(x, 0, W, 0);
      shade.addColorStop(0, 'rgba(255,255,255,0.035)');
      shade.addColorStop(1, 'rgba(255,255,255,0.015)');
      g.fillStyle = shade;
      g.fillRect(x, 0, W - x, H);
    }
  }

  function timeTicks(d, pxPerSecond) {
    const total = d.H / pxPerSecond;
    const step = total > 40 ? 10 : total > 16 ? 5 : 2;
    const ticks = [];
    for (let s = step; s < total; s += step) ticks.push(s);
    return ticks;
  }

  function placeLabels(box, items) {
    // Only rebuilt when the geometry changes, so plain DOM is fine here.
    box.replaceChildren(...items.map(({ text, sub, major, left, top }) => {
      const span = document.createElement('span');
      span.textContent = text;
      if (sub) { const s = document.createElement('small'); s.textContent = sub; span.append(s); }
      if (major) span.className = 'major';
      if (left != null) span.style.left = left + 'px';
      if (top != null) span.style.top = top + 'px';
      return span;
    }));
  }

  function drawAxes(d, { xaxis, yaxis }, axes) {
    const { dpr, cssW, cssH } = d;
    const toCss = (x) => x / dpr;
    const musical = axes.x === 'notes';
    const xs = [];
    if (musical) {
      const roomy = cssW > 720;
      for (let o = 1; noteC(o) <= F_MAX; o++) {
        const f = noteC(o);
        xs.push({ text: 'C' + o, sub: roomy ? S.shortHz(Math.round(f)) : null, major: o === 4, left: toCss(d.xOfHz(f)) });
      }
    } else if (axes.x === 'octaves') {
      // The nominal names of the ANSI centres (31.5, 63, 125 …), each under its bar.
      for (const { fc, name } of axes.centres) {
        if (fc > F_MAX) continue;
        xs.push({ text: octaveName(name), major: fc === 1000, left: toCss(d.xOfHz(fc)) });
      }
    } else {
      const all = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
      const extra = cssW > 900 ? [30, 300, 3000] : [];
      for (const f of [...all, ...extra].sort((a, b) => a - b)) {
        xs.push({ text: S.shortHz(f), major: f === 100 || f === 1000 || f === 10000, left: toCss(d.xOfHz(f)) });
      }
    }
    // The end labels sit flush with the plot's edges instead of hanging out.
    placeLabels(xaxis, xs);
    const spans = xaxis.children;
    if (spans.length && axes.x === 'hz') {
      spans[0].style.transform = 'translateX(-20%)';
      spans[spans.length - 1].style.transform = 'translateX(-80%)';
    } else if (spans.length) {
      // C10 sits near the right edge: keep it inside the plot.
      const last = spans[spans.length - 1];
      const over = parseFloat(last.style.left) + last.offsetWidth / 2 - cssW;
      if (over > 0) last.style.transform = `translateX(calc(-50% - ${over}px))`;
    }
    const ys = [];
    if (axes.y === 'time') {
      ys.push({ text: 'now', top: 6, major: true });
      for (const s of timeTicks(d, axes.pxPerSecond)) ys.push({ text: '−' + s + ' s', top: (s * axes.pxPerSecond) / dpr });
    } else {
      const step = cssH / ((DB_TOP - DB_FLOOR) / 10) >= 26 ? 10 : 20;
      for (let v = DB_TOP; v >= DB_FLOOR; v -= step) {
        ys.push({ text: v === DB_TOP ? '0 dB' : '−' + -v, major: v % 30 === 0, top: Math.max(6, d.yOfDb(v) / dpr) });
      }
    }
    placeLabels(yaxis, ys);
  }

  // `elements`: the plot, the stage that holds the spectrum canvas, and the
  // boxes of the x and y axes' labels.
  function create(d, elements) {
    const { plot, stage } = elements;
    const under = d.under;
    // The page's backdrop: the glow, the plot's panel and the grid, one image
    // under the spectrum (see Paint.backdrop), painted again only when any of
    // them would look different.
    const backdrop = document.createElement('canvas');
    const pageColour = getComputedStyle(document.documentElement).getPropertyValue('--bg').trim() || '#07080f';
    let backdropUrl = '', backdropAsked = 0, backdropKey = '';
    const devicePixels = (r, dpr) => {
      const x = Math.round(r.left * dpr), y = Math.round(r.top * dpr);
      return { x, y, w: Math.round(r.right * dpr) - x, h: Math.round(r.bottom * dpr) - y };
    };
    // WebKit's style engine keeps the computed styles it matched, and with
    // the body's old one the image it replaced, decoded, for a minute: 32
    // MiB after a spell in full screen at 4K. A style sheet that comes and
    // goes makes it start its styles afresh, once for each new backdrop.
    function letGoOfOldStyles() {
      const sheet = document.createElement('style');
      sheet.textContent = ':not(*) { color: inherit; }';
      document.head.append(sheet);
      getComputedStyle(document.body).color;    // the engine takes the sheet in
      sheet.remove();
    }

    // Only the newest of the images asked for while the window is resized is
    // shown; the one it replaces is let go.
    function paintBackdrop(axes) {
      const { dpr } = d;
      const box = devicePixels(plot.getBoundingClientRect(), dpr);
      // The canvas is as many pixels as the stage rounds to, from where its
      // corner rounds to: so is its grid.
      const at = { ...devicePixels(stage.getBoundingClientRect(), dpr), w: d.W, h: d.H };
      const key = JSON.stringify([window.innerWidth, window.innerHeight, dpr, box, at, axes, d.topHz()]);
      if (key === backdropKey) return;
      backdropKey = key;
      const asked = ++backdropAsked;
      Paint.backdrop(backdrop, window.innerWidth, window.innerHeight, dpr, pageColour,
        { box, stage: at, grid: (g) => drawGrid(d, g, axes) });
      under.width = d.W; under.height = d.H;
      under.getContext('2d', { alpha: false }).drawImage(backdrop, at.x, at.y, d.W, d.H, 0, 0, d.W, d.H);
      backdrop.toBlob((blob) => {
        // The image holds the picture from here on; the canvas's pixels can go.
        if (asked === backdropAsked) backdrop.width = backdrop.height = 0;
        if (!blob || asked !== backdropAsked) return;
        const url = URL.createObjectURL(blob);
        document.body.style.backgroundImage = `url(${url})`;
        if (backdropUrl) {
          URL.revokeObjectURL(backdropUrl);
          letGoOfOldStyles();
        }
        backdropUrl = url;
      });
    }

    return {
      show(axes) {
        paintBackdrop(axes);
        drawAxes(d, elements, axes);
      },
    };
  }

  return { create };
})();
