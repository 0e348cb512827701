// The pixel painting. The line is painted straight into a pixel buffer: a
// canvas path with a gradient costs far more to rasterize on a CPU than
// writing the pixels, and a jagged, wide stroke worst of all. Each column has
// a fill top (sub-pixel, so slow motion stays smooth); overlays such as the
// curve and its peaks are blended on top. Bars are whole rectangles, which
// the canvas copies and fills fastest itself, changed rows only.
'use strict';

const Paint = (() => {
  // Level colours, bottom of the scale to the top: shared by the bars, the
  // line and the logo so the views read as one instrument.
  const LEVEL_STOPS = [[0, '#00c8ff'], [0.42, '#6f5cff'], [0.7, '#d14dff'], [0.86, '#ff4fa8'], [1, '#ffb657']];
  const HEAT_STOPS = [
    [0.00, [10, 8, 40, 0]], [0.12, [22, 14, 80, 150]], [0.34, [50, 30, 170, 255]],
    [0.56, [150, 40, 220, 255]], [0.76, [255, 70, 150, 255]], [0.90, [255, 150, 70, 255]],
    [1.00, [255, 246, 200, 255]],
  ];

  // The page's glow, bottom layer first: ellipses of colour (radii in CSS
  // pixels, centres as fractions of the page) fading out at 60 % of their
  // radii, over the page colour.
  const GLOWS = [
    { rx: 700, ry: 500, x: 0.70, y: 0.00, rgb: [255, 79, 216], alpha: 0.08 },
    { rx: 900, ry: 600, x: 1.00, y: 1.10, rgb: [0, 200, 255], alpha: 0.12 },
    { rx: 1200, ry: 700, x: 0.12, y: -0.10, rgb: [124, 92, 255], alpha: 0.20 },
  ];

  // The plot's panel, as its box in the page once had it in CSS: a faint
  // top-lit fill, a hairline edge and a highlight just inside the top edge
  // (its shadow stays in the page: it falls over the controls around it).
  // Radius and edge in CSS pixels.
  const PANEL = {
    radius: 16, edge: 1, stageRadius: 4,
    fill: ['rgba(255,255,255,0.045)', 'rgba(255,255,255,0.02)'],
    edgeColour: 'rgba(255,255,255,0.075)',
    highlight: 'rgba(255,255,255,0.04)',
  };

  // A picture-sized buffer or canvas that is no longer wanted keeps its
  // memory until the script engine's collector finds it unreachable, which
  // for one that lived a while (the pictures of a full-screen spell) takes a
  // full collection and may take minutes: 32 MB each at 4K. These give it
  // back at once. A buffer is detached (a transfer to nothing, where the
  // engine has it); a canvas made empty drops its pixels.
  function letGoOfBuffer(buffer) {
    if (!buffer || typeof buffer.transfer !== 'function') return;
    try { buffer.transfer(0); } catch (e) { /* left to the collector */ }
  }
  function letGoOfCanvas(canvas) {
    if (canvas) canvas.width = canvas.height = 0;
  }

  // Paints the glow over `colour` onto `canvas`, the size of the page, at
  // `cssW` x `cssH` CSS pixels and `dpr` device pixels to one. Each glow
  // fades to its own colour at no opacity, which is how CSS fades to
  // transparent, so the page looks as it did with CSS gradients. With a
  // `plot` ({ box, stage, grid }, boxes in device pixels), the plot's panel
  // and its grid go into the same picture: everything under the spectrum is
  // then one image, which a CPU rasterizer copies once per frame instead of
  // painting a gradient, shadows, an edge and a grid layer again.
  function backdrop(canvas, cssW, cssH, dpr, colour, plot) {
    const w = Math.max(1, Math.round(cssW * dpr)), h = Math.max(1, Math.round(cssH * dpr));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const ctx = canvas.getContext('2d', { alpha: false });
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = colour;
    ctx.fillRect(0, 0, w, h);
    for (const g of GLOWS) {
      const [r, gr, b] = g.rgb;
      const rx = g.rx * dpr, ry = g.ry * dpr;
      ctx.setTransform(1, 0, 0, ry / rx, g.x * w, g.y * h);
      const fill = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
      fill.addColorStop(0, `rgba(${r},${gr},${b},${g.alpha})`);
      fill.addColorStop(0.6, `rgba(${r},${gr},${b},0)`);
      ctx.fillStyle = fill;
      // The whole page, in the ellipse's own coordinates.
      const top = -g.y * h * (rx / ry), bottom = (1 - g.y) * h * (rx / ry);
      ctx.fillRect(-g.x * w, top, w, bottom - top);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (plot) {
      panel(ctx, plot.box, dpr);
      const s = plot.stage;
      ctx.save();
      ctx.beginPath();
      ctx.roundRect(s.x, s.y, s.w, s.h, PANEL.stageRadius * dpr);
      ctx.clip();
      ctx.translate(s.x, s.y);
      plot.grid(ctx);
      ctx.restore();
    }
  }

  // The panel in the order a browser paints a box: the fill over the whole
  // box, the inset highlight, the edge.
  function panel(ctx, box, dpr) {
    const { x, y, w, h } = box;
    const r = PANEL.radius * dpr;
    // Browsers round an edge to whole device pixels, never under one.
    const e = Math.max(1, Math.floor(PANEL.edge * dpr));
    const inner = [x + e, y + e, w - 2 * e, h - 2 * e, Math.max(0, r - e)];

    ctx.save();
    ctx.beginPath();
    ctx.roundRect(x, y, w, h, r);
    ctx.clip();
    // The fill's gradient spans the box inside the edge and repeats under
    // the edge, as a CSS background does: its last colour above, its first below.
    const fill = ctx.createLinearGradient(0, y + e, 0, y + h - e);
    fill.addColorStop(0, PANEL.fill[0]);
    fill.addColorStop(1, PANEL.fill[1]);
    ctx.fillStyle = fill;
    ctx.fillRect(x, y + e, w, h - 2 * e);
    ctx.fillStyle = PANEL.fill[1];
    ctx.fillRect(x, y, w, e);
    ctx.fillStyle = PANEL.fill[0];
    ctx.fillRect(x, y + h - e, w, e);

    ctx.save();
    ctx.beginPath();
    ctx.roundRect(...inner);
    ctx.clip();
    ctx.beginPath();
    ctx.roundRect(...inner);
    const [ix, iy, iw, ih, ir] = inner;
    ctx.roundRect(ix, iy + dpr, iw, ih, ir);
    ctx.fillStyle = PANEL.highlight;
    ctx.fill('evenodd');
    ctx.restore();

    ctx.beginPath();
    ctx.roundRect(x, y, w, h, r);
    ctx.roundRect(...inner);
    ctx.fillStyle = PANEL.edgeColour;
    ctx.fill('evenodd');
    ctx.restore();
  }

  // ImageData holds bytes R, G, B, A in memory order; a word's layout
  // follows the machine's byte order.
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const pack = (r, g, b, a) => (little ? (a << 24 | b << 16 | g << 8 | r) : (r << 24 | g << 16 | b << 8 | a)) >>> 0;
  const alphaOf = (w) => (little ? w >>> 24 : w & 255);
  const withAlpha = (w, a) => (little ? ((w & 0x00ffffff) | (a << 24)) : ((w & 0xffffff00) | a)) >>> 0;
  const R_SHIFT = little ? 0 : 24, G_SHIFT = little ? 8 : 16, B_SHIFT = little ? 16 : 8;

  const hexRgb = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const LEVEL_RGB = LEVEL_STOPS.map(([p, c]) => [p, hexRgb(c)]);

  function levelRgb(p) {
    let j = 1;
    while (j < LEVEL_RGB.length - 1 && LEVEL_RGB[j][0] < p) j++;
    const [pa, ca] = LEVEL_RGB[j - 1], [pb, cb] = LEVEL_RGB[j];
    const u = Math.max(0, Math.min(1, (p - pa) / (pb - pa)));
    return ca.map((v, q) => Math.round(v + (cb[q] - v) * u));
  }

  // The spectrogram's palette: 256 pixel words from the floor to the top,
  // and the same as a CSS gradient for its legend.
  function heat() {
    const words = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      const p = i / 255;
      let j = 1;
      while (j < HEAT_STOPS.length - 1 && HEAT_STOPS[j][0] < p) j++;
      const [pa, ca] = HEAT_STOPS[j - 1], [pb, cb] = HEAT_STOPS[j];
      const u = (p - pa) / (pb - pa);
      const c = ca.map((v, q) => Math.round(v + (cb[q] - v) * u));
      words[i] = pack(c[0], c[1], c[2], c[3]);
    }
    const css = HEAT_STOPS.map(([p, c]) => `rgba(${c[0]},${c[1]},${c[2]},${Math.max(0.25, c[3] / 255)}) ${p * 100}%`);
    return { words, gradient: `linear-gradient(90deg, ${css.join(',')})` };
  }

  // The line view's curve in a pixel buffer the size of the canvas: the area
  // under it, then over it three runs a column (halo, line, peak trace). Only
  // the rows of each column that its runs or its top covered, in this frame
  // or the one before, are painted again, and only those go to the canvas:
  // from frame to frame a curve moves a few rows a column, while the area
  // under it, the most of a 4K frame, stays as it was. The canvas is opaque:
  // everything is blended onto the backdrop's pixels (`under`, a canvas the
  // canvas's size), read back afresh whenever the whole is painted.
  const RUNS = 3;
  const RUN_ALPHA = [0.22, 1, 0.32];
  const CHUNK = 32;     // columns handed to the canvas together

  function curve(ctx, under) {
    let W = 0, H = 0;
    let pix = null, pixWords = null;
    let back = null, areaOver = null;   // the backdrop's pixels, and the area's colours over them
    let area = null, line = null, peak = null;
    // Per column as last painted: its top and its runs' ends.
    let shownTop = null, shownRuns = null;
    let whole = true;     // the canvas holds someone else's picture
    const self = { tops: null, runs: null, layout, paint };

    // Sizes the columns for a canvas of this size, and starts over from a
    // clear canvas. The pictures the size of the canvas are made only when
    // the view paints: every view is laid out at each size, shown or not.
    function layout(width, height) {
      whole = true;
      if (width === W && height === H && self.tops) return;
      W = width; H = height;
      letGoOfPictures();
      self.tops = new Float32Array(W);
      self.runs = new Float32Array(W * RUNS * 2);
      shownTop = new Float32Array(W);
      shownRuns = new Float32Array(W * RUNS * 2);
      area = new Uint32Array(H); line = new Uint32Array(H);
      peak = new Uint32Array(H).fill(pack(255, 255, 255, 255));
      for (let y = 0; y < H; y++) {
        const p = 1 - (y + 0.5) / H;
        const [r, g, b] = levelRgb(p);
        // The area under the curve fades towards the floor.
        area[y] = pack(r, g, b, Math.round(66 + 70 * p));
        line[y] = pack(Math.min(255, r + 60), Math.min(255, g + 60), Math.min(255, b + 60), 255);
      }
    }

    // Source-over in straight (not premultiplied) alpha, as ImageData holds it.
    function blend(i, src, cover) {
      const sa = alphaOf(src) * cover / 255;
      if (sa <= 0) return;
      const d = pixWords[i];
      const da = alphaOf(d) / 255;
      const k = da * (1 - sa);
      const oa = sa + k;
      const r = (((src >>> R_SHIFT) & 255) * sa + ((d >>> R_SHIFT) & 255) * k) / oa;
      const g = (((src >>> G_SHIFT) & 255) * sa + ((d >>> G_SHIFT) & 255) * k) / oa;
      const b = (((src >>> B_SHIFT) & 255) * sa + ((d >>> B_SHIFT) & 255) * k) / oa;
      pixWords[i] = pack(r | 0, g | 0, b | 0, Math.round(oa * 255));
    }

    function letGoOfPictures() {
      if (pix) letGoOfBuffer(pix.data.buffer);
      letGoOfBuffer(back && back.buffer);
      letGoOfBuffer(areaOver && areaOver.buffer);
      pix = pixWords = back = areaOver = null;
    }

    function readBackdrop() {
      if (!pix) {
        pix = ctx.createImageData(W, H);
        pixWords = new Uint32Array(pix.data.buffer);
        back = new Uint32Array(W * H);
        areaOver = new Uint32Array(W * H);
      }
      if (under.width === W && under.height === H) {
        const read = under.getContext('2d').getImageData(0, 0, W, H).data.buffer;
        back.set(new Uint32Array(read));
        letGoOfBuffer(read);
      } else {
        back.fill(0);
      }
      for (let y = 0; y < H; y++) {
        const c = area[y], a = alphaOf(c) / 255, k = 1 - a;
        const r = ((c >>> R_SHIFT) & 255) * a, g = ((c >>> G_SHIFT) & 255) * a, b = ((c >>> B_SHIFT) & 255) * a;
        for (let i = y * W, e = i + W; i < e; i++) {
          const u = back[i];
          areaOver[i] = pack((r + ((u >>> R_SHIFT) & 255) * k + 0.5) | 0, (g + ((u >>> G_SHIFT) & 255) * k + 0.5) | 0,
            (b + ((u >>> B_SHIFT) & 255) * k + 0.5) | 0, 255);
        }
      }
    }

    // Rows `from` to `to` of column x, afresh: the backdrop, the area from
    // the top t down (its top pixel gets the part of it that the level
    // covers), then the runs over it, their ends antialiased.
    function column(x, from, to, t, runs) {
      // Rows the line covers whole are the line's colour, whatever lies
      // under them: the line is opaque. On a steep stretch that is most of
      // the column's rows.
      const l0 = runs[(x * RUNS + 1) * 2], l1 = runs[(x * RUNS + 1) * 2 + 1];
      let solidFrom = to, solidTo = to;
      if (l1 >= 0 && l0 < H) {
        solidFrom = Math.max(from, Math.ceil(l0));
        solidTo = Math.max(solidFrom, Math.min(to, Math.floor(l1)));
      }
      for (let y = from; y < to; y++) {
        const i = y * W + x, edge = y + 1;
        if (y >= solidFrom && y < solidTo) pixWords[i] = line[y];
        else if (t <= y) pixWords[i] = areaOver[i];
        else {
          pixWords[i] = back[i];
          if (t < edge) blend(i, area[y], edge - t);
        }
      }
      for (let r = 0; r < RUNS; r++) {
        const y0 = runs[(x * RUNS + r) * 2], y1 = runs[(x * RUNS + r) * 2 + 1];
        if (!(y1 >= 0) || y0 >= H) continue;
        const colours = r === 2 ? peak : line, alpha = RUN_ALPHA[r];
        const a = Math.max(from, Math.floor(y0)), e = Math.min(to - 1, Math.floor(y1));
        for (let y = a; y <= e; y++) {
          if (r < 2 && y >= solidFrom && y < solidTo) continue;
          const cover = Math.min(y + 1, y1) - Math.max(y, y0);
          if (cover > 0) blend(y * W + x, colours[y], cover * alpha);
        }
      }
    }

    // The first row column x's top and runs cover, or with `end` the row
    // after the last of them.
    function extent(x, t, runs, end) {
      let lo = t, hi = t < H ? t : -1;
      for (let r = 0; r < RUNS; r++) {
        const y0 = runs[(x * RUNS + r) * 2], y1 = runs[(x * RUNS + r) * 2 + 1];
        if (!(y1 >= 0) || y0 >= H) continue;
        if (y0 < lo) lo = y0;
        if (y1 > hi) hi = y1;
      }
      const from = Math.max(0, Math.min(H, Math.floor(lo)));
      return end ? Math.max(from, Math.min(H, Math.floor(hi) + 1)) : from;
    }

    // The rows of column x that may differ from the last frame, as sorted
    // and separate [from, to) pairs.
    const found = [], spans = [];
    function changedRows(x, t, runs) {
      found.length = 0;
      const add = (y0, y1) => {
        if (!(y1 >= 0) || y0 >= H) return;
        const a = Math.max(0, Math.floor(y0)), b = Math.min(H, Math.floor(y1) + 1);
        if (b > a) found.push(a, b);
      };
      const t0 = shownTop[x];
      if (Math.min(t, t0) < H) add(Math.min(t, t0), Math.min(Math.max(t, t0), H - 0.5));
      for (let k = x * RUNS * 2, e = k + RUNS * 2; k < e; k += 2) {
        add(runs[k], runs[k + 1]);
        add(shownRuns[k], shownRuns[k + 1]);
      }
      // Sorted by start (a handful: by insertion), then merged where they touch.
      for (let k = 2; k < found.length; k += 2) {
        const a = found[k], b = found[k + 1];
        let j = k;
        for (; j > 0 && found[j - 2] > a; j -= 2) { found[j] = found[j - 2]; found[j + 1] = found[j - 1]; }
        found[j] = a; found[j + 1] = b;
      }
      spans.length = 0;
      for (let k = 0; k < found.length; k += 2) {
        const a = found[k], b = found[k + 1];
        if (spans.length && a <= spans[spans.length - 1]) spans[spans.length - 1] = Math.max(spans[spans.length - 1], b);
        else spans.push(a, b);
      }
      return spans;
    }

    function same(x, t, runs) {
      if (Math.abs(t - shownTop[x]) >= 0.001 && !(t >= H && shownTop[x] >= H)) return false;
      for (let k = x * RUNS * 2, e = k + RUNS * 2; k < e; k++) {
        const a = runs[k], b = shownRuns[k];
        if (!(Math.abs(a - b) < 0.001) && !(Number.isNaN(a) && Number.isNaN(b))) return false;
      }
      return true;
    }

    // Paints the columns' tops (self.tops, H or more for none) and runs
    // (self.runs: for column x and run r, its ends at (x * 3 + r) * 2 and
    // the next, NaN for none; runs are the halo, the line and the peak
    // trace). Says whether anything changed.
    function paint() {
      const tops = self.tops, runs = self.runs;
      let changed = false;
      if (whole) {
        readBackdrop();
        pixWords.set(back);
      }
      for (let c0 = 0; c0 < W; c0 += CHUNK) {
        const c1 = Math.min(W, c0 + CHUNK);
        let top = H, bottom = 0;
        for (let x = c0; x < c1; x++) {
          const t = tops[x];
          if (!whole && same(x, t, runs)) continue;
          let a = H, b = 0;
          if (whole) {
            a = extent(x, t, runs);
            b = t < H ? H : extent(x, t, runs, true);
            if (b > a) column(x, a, b, t, runs);
          } else {
            // Only rows that a run covers, in this frame or the last, or that
            // lie between the two frames' tops can differ.
            const spans = changedRows(x, t, runs);
            for (let k = 0; k < spans.length; k += 2) column(x, spans[k], spans[k + 1], t, runs);
            if (spans.length) { a = spans[0]; b = spans[spans.length - 1]; }
          }
          shownTop[x] = t;
          for (let k = x * RUNS * 2, e = k + RUNS * 2; k < e; k++) shownRuns[k] = runs[k];
          if (a < top) top = a;
          if (b > bottom) bottom = b;
        }
        if (!whole && bottom > top) {
          ctx.putImageData(pix, 0, 0, c0, top, c1 - c0, bottom - top);
          changed = true;
        }
      }
      if (whole) {
        // All of it: the rows no column paints may hold another picture.
        ctx.putImageData(pix, 0, 0);
        changed = true;
      }
      whole = false;
      return changed;
    }

    return self;
  }

  // Bars painted with the canvas's own operations, each bar only over the
  // rows that changed since the frame before: on a CPU rasterizer a frame
  // costs what it touches, and the page around the canvas is then redrawn
  // only inside the changed rectangle. The colours are copied from two
  // prepared strips, the fill and the lighter lip, rather than computed.
  // The canvas is opaque: where a bar was, the backdrop's own pixels
  // (`under`, a canvas the canvas's size) are copied back.
  function bars(ctx, under) {
    let W = 0, H = 0, dpr = 1;
    let fill = null, lip = null, stripWidth = 0;
    let shownTop = null, shownCap = null;   // per bar, as on the canvas: bar top and mark bottom
    let whole = true;                       // the canvas holds someone else's picture

    function strip(width, colourOf) {
      const c = document.createElement('canvas');
      c.width = width; c.height = H;
      const g = c.getContext('2d');
      const image = g.createImageData(width, H);
      const words = new Uint32Array(image.data.buffer);
      for (let y = 0; y < H; y++) words.fill(colourOf(y), y * width, (y + 1) * width);
      g.putImageData(image, 0, 0);
      letGoOfBuffer(image.data.buffer);
      return c;
    }

    // Sizes the strips for bars up to `widest` pixels wide on a canvas of
    // this size, and starts over from a clear canvas.
    function layout(width, height, density, widest, count) {
      const sized = width === W && height === H && density === dpr;
      W = width; H = height; dpr = density;
      if (!sized || widest > stripWidth) {
        stripWidth = Math.max(1, widest);
        letGoOfCanvas(fill);
        letGoOfCanvas(lip);
        const rgb = [];
        for (let y = 0; y < H; y++) rgb.push(levelRgb(1 - (y + 0.5) / H));
        fill = strip(stripWidth, (y) => pack(rgb[y][0], rgb[y][1], rgb[y][2], 255));
        lip = strip(stripWidth, (y) => pack(Math.min(255, rgb[y][0] + 60), Math.min(255, rgb[y][1] + 60),
          Math.min(255, rgb[y][2] + 60), 255));
      }
      shownTop = new Float32Array(count).fill(H);
      shownCap = new Float32Array(count).fill(Infinity);
      whole = true;
    }

    // Rows y0 to y1 (whole) of bar columns a to e, from a strip.
    function copy(source, a, e, y0, y1) {
      if (y1 > y0) ctx.drawImage(source, 0, y0, e - a, y1 - y0, a, y0, e - a, y1 - y0);
    }

    // Bar i spans columns starts[i] to ends[i]; its top is tops[i]
    // (fractional, H for none) and its peak mark, `cap` pixels high, has its
    // bottom at caps[i] (Infinity for none). Says whether anything changed.
    function paint(starts, ends, tops, caps, count, cap) {
      const lipRows = Math.round(1.5 * dpr);
      let changed = false;
      ctx.fillStyle = 'rgba(255,255,255,0.9)';
      ctx.globalAlpha = 1;
      if (whole) { ctx.drawImage(under, 0, 0); shownTop.fill(H); shownCap.fill(Infinity); }
      for (let i = 0; i < count; i++) {
        const t = tops[i], c = caps[i], t0 = shownTop[i], c0 = shownCap[i];
        if (whole ? t >= H && c === Infinity : Math.abs(t - t0) < 0.01 && (c === c0 || Math.abs(c - c0) < 0.01)) {
          continue;
        }
        changed = true;
        // The rows that can differ between the two pictures: from the
        // higher of both tops and marks down past the lower top's lip; below
        // that the bar is whole in both (a top at the floor is no bar).
        const hasCap = c < Infinity, hadCap = c0 < Infinity;
        let from = Math.min(t, t0, hasCap ? c - cap : H, hadCap ? c0 - cap : H);
        let to = Math.max(t, t0, hasCap ? c : 0, hadCap ? c0 : 0);
        from = Math.max(0, Math.floor(from));
        to = whole ? H : Math.min(H, Math.ceil(to) + lipRows + 1);
        shownTop[i] = t; shownCap[i] = c;
        if (to <= from) continue;
        const a = starts[i], e = ends[i];
        if (!whole) ctx.drawImage(under, a, from, e - a, to - from, a, from, e - a, to - from);
        if (t < H) {
          const y0 = Math.floor(t);
          const lipEnd = Math.min(H, y0 + 1 + lipRows);
          if (y0 >= from && y0 < to) {
            ctx.globalAlpha = y0 + 1 - t;
            copy(lip, a, e, y0, y0 + 1);
            ctx.globalAlpha = 1;
          }
          copy(lip, a, e, Math.max(from, y0 + 1), Math.min(to, lipEnd));
          copy(fill, a, e, Math.max(from, lipEnd), to);
        }
        if (hasCap) ctx.fillRect(a, c - cap, e - a, cap);
      }
      whole = false;
      return changed;
    }

    return { layout, paint };
  }

  return { heat, curve, bars, backdrop, letGoOfBuffer, letGoOfCanvas };
})();
