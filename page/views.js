// The views, one entry each. Views.create(display) gives the table; every
// entry has
//   label, title   its button's text and tooltip (its key is its place: 1, 2, 3 …)
//   build()        precomputes whatever depends on the canvas size, the rate
//                  or the settings, once per change, so drawing does no searching
//   draw(dt, now)  paints the newest frame; says whether it is still moving
//   record()       (optional) takes in the frames since the last tick, called
//                  on every tick whichever view is shown, for views that keep
//                  a history
//   hover(x)       what lies under device-pixel column x: { f, label, level }
//   grid()         the axes it is read against: { x: 'hz' | 'notes' | 'octaves', y: 'db' | 'time',
//                  pxPerSecond, centres } (centres: the octaves' { fc, name })
// The display is the application's shared state: the canvas size (W, H in
// device pixels, dpr, cssW, cssH), the rate, the newest frame (latest, fresh,
// framesSinceDraw), the settings, the canvas context, and the axis mappings
// xOfHz, hzOfX, yOfDb, topHz.
'use strict';

const Views = (() => {
  const S = Spectrum;
  const { LOWEST_LEVEL: SILENCE, FRAME_HOP } = FrameFormat;
  const { DB_TOP, DB_FLOOR } = S;

  // One point per CSS pixel is as smooth as the eye can tell and keeps the
  // cost of a 4K frame in check.
  function linePoints(d) {
    const step = Math.max(1, Math.round(d.dpr));
    const count = Math.floor(d.W / step) + 1;
    const xs = new Float32Array(count);
    const freqs = new Float64Array(count);
    const spans = new Float64Array(count * 2);
    const top = d.topHz();
    let valid = 0;
    for (let i = 0; i < count; i++) {
      const x = Math.min(d.W, i * step);
      xs[i] = x;
      freqs[i] = d.hzOfX(x);
      spans[2 * i] = d.hzOfX(x - step / 2);
      spans[2 * i + 1] = d.hzOfX(x + step / 2);
      if (freqs[i] <= top) valid = i + 1;
    }
    return { reader: S.makeReader(freqs, spans, d.rate), xs, count, valid, step };
  }

  // The point nearest column x, with its frequency's note.
  function pointHover(d, pts, values, x) {
    const f = d.hzOfX(x);
    const i = Math.min(pts.count - 1, Math.round(x / pts.step));
    return { f, label: S.formatHz(f) + ' · ' + S.formatNote(f), level: i < pts.valid ? values[i] : null };
  }

  // Whether every level has reached its target and no peak is held above
  // its level, so that until another frame nothing will move.
  function settled(m, count) {
    for (let i = 0; i < count; i++) {
      const c = m.cur[i], g = m.target[i];
      if (Math.abs(c - g) > 0.01 && (c > DB_FLOOR - 2 || g > DB_FLOOR - 2)) return false;
      if (m.peak[i] > m.cur[i] + 0.01 && m.peak[i] > DB_FLOOR - 2) return false;
    }
    return true;
  }

  function bands(d) {
    let set = null;     // { bars, reader, x0, x1, a, b, count, tops, caps }
    let meter = null;
    const painter = Paint.bars(d.ctx, d.under);

    function build() {
      const { W, dpr } = d;
      const reader = S.makeBandReader(S.makeBands(d.settings.bands, d.settings.scale), d.rate);
      const { bars, count } = reader;     // bars above what this rate captures stay dark
      const x0 = new Float32Array(bars.length), x1 = new Float32Array(bars.length);
      bars.forEach((b, i) => {
        x0[i] = Math.max(0, d.xOfHz(b.lo));
        x1[i] = Math.min(W, d.xOfHz(Math.min(b.hi, S.F_MAX)));
      });
      // Whole device pixels, with a gap between bars that scales with their width.
      const a = new Int32Array(bars.length), b = new Int32Array(bars.length);
      const gap = Math.max(1, Math.min(6 * dpr, (x1[0] - x0[0]) * 0.18));
      for (let i = 0; i < bars.length; i++) {
        a[i] = Math.max(0, Math.round(x0[i] + gap / 2));
        b[i] = Math.min(W, Math.max(a[i] + 1, Math.round(x1[i] - gap / 2)));
      }
      set = {
        bars, reader, x0, x1, a, b, count,
        tops: new Float32Array(bars.length), caps: new Float32Array(bars.length),
      };
      meter = S.resizeMeter(meter, bars.length);
      let widest = 1;
      for (let i = 0; i < bars.length; i++) widest = Math.max(widest, b[i] - a[i]);
      painter.layout(W, d.H, dpr, widest, bars.length);
    }

    function draw(dt, now) {
      const { H, dpr } = d;
      const { reader, a: starts, b: ends, count, tops: levels, caps } = set;
      const m = meter;
      if (d.fresh) S.readBands(reader, d.latest, m.target);
      for (let i = count; i < m.n; i++) m.target[i] = SILENCE;
      S.follow(m, dt, now);
      for (let i = 0; i < count; i++) {
        const v = m.cur[i];
        levels[i] = v <= DB_FLOOR ? H : d.yOfDb(v > DB_TOP ? DB_TOP : v);
      }
      // Peak marks: a thin bright bar at the held level.
      const cap = Math.max(1.5, 2 * dpr);
      for (let i = 0; i < count; i++) {
        const pk = m.peak[i];
        caps[i] = pk <= DB_FLOOR ? Infinity : Math.min(H, Math.max(cap, d.yOfDb(pk > DB_TOP ? DB_TOP : pk)));
      }
      const changed = painter.paint(starts, ends, levels, caps, count, cap);
      return changed || !settled(m, count);
    }

    function hover(x) {
      const { bars, x0, x1, count } = set;
      let i = 0;
      while (i < bars.length - 1 && x1[i] < x) i++;
      const b = bars[i];
      let label = d.settings.scale === 'musical' ? b.name + ' · ' + S.formatHz(b.fc) : b.name + ' band';
      // A band finer than the bins says where its level comes from.
      if (b.bin) label += ' · the ' + S.formatHz(b.binHz) + ' bin';
      // And one that reaches past what the rate captures reads only the part below.
      else if (i < count && b.hi > d.topHz()) label += ' · partly above the frame\'s end, ' + S.formatHz(S.frameEndHz(d.rate));
      return { f: b.fc, label, level: i < count && x >= x0[i] ? meter.cur[i] : null };
    }

    // Whole octaves are read by their bars, so their labels stand under
    // the bars' centres rather than at the round numbers between them.
    const grid = () => {
      if (d.settings.scale === 'musical') return { x: 'notes', y: 'db' };
      if (d.settings.bands === 1) return { x: 'octaves', y: 'db', centres: set.bars.map(({ fc, name }) => ({ fc, name })) };
      return { x: 'hz', y: 'db' };
    };

    return { label: 'Bands', title: 'Octave bands', build, draw, hover, grid };
  }

  function line(d) {
    let pts = null;
    let meter = null;
    const painter = Paint.curve(d.ctx, d.under);

    function build() {
      pts = linePoints(d);
      meter = S.resizeMeter(meter, pts.count);
      painter.layout(d.W, d.H);
    }

    function draw(dt, now) {
      const { W, H, dpr } = d;
      const { tops, runs } = painter;
      const { reader, valid, step } = pts;
      const m = meter;
      if (d.fresh) S.read(reader, d.latest, m.target);
      for (let i = valid; i < m.n; i++) m.target[i] = SILENCE;
      S.follow(m, dt, now);
      const cur = m.cur, pk = m.peak;
      const below = H + 8 * dpr;     // silence runs just under the edge, out of sight
      const yAt = (v) => (v <= DB_FLOOR ? below : d.yOfDb(v > DB_TOP ? DB_TOP : v));
      // Device-pixel columns between two points take the straight line between them.
      const lastX = Math.min(W, (valid - 1) * step + 1);
      for (let x = 0; x < W; x++) {
        if (x >= lastX || valid < 2) { tops[x] = below; continue; }
        const i = Math.floor(x / step), f = x / step - i;
        const j = Math.min(valid - 1, i + 1);
        tops[x] = yAt(cur[i]) * (1 - f) + yAt(cur[j]) * f;
      }
      // Over the area: the curve with a soft halo, then the held peaks as a
      // faint trace, each a run of rows a column.
      runs.fill(NaN);
      const core = 1.6 * dpr, halo = 5 * dpr;
      for (let r = 0; r < 3; r++) {
        const width = r === 0 ? halo : r === 1 ? core : Math.max(1, dpr);
        for (let x = 0; x < lastX; x++) {
          let y, yl, yr;
          if (r === 2) {
            const i = Math.min(valid - 1, Math.round(x / step));
            y = yAt(pk[i]);
            yl = x > 0 ? yAt(pk[Math.min(valid - 1, Math.round((x - 1) / step))]) : y;
            yr = yAt(pk[Math.min(valid - 1, Math.round((x + 1) / step))]);
          } else {
            y = tops[x]; yl = x > 0 ? tops[x - 1] : y; yr = x + 1 < lastX ? tops[x + 1] : y;
          }
          if (y >= below && yl >= below && yr >= below) continue;
          runs[(x * 3 + r) * 2] = Math.min(y, (y + yl) / 2, (y + yr) / 2) - width / 2;
          runs[(x * 3 + r) * 2 + 1] = Math.max(y, (y + yl) / 2, (y + yr) / 2) + width / 2;
        }
      }
      const changed = painter.paint();
      return changed || !settled(m, m.n);
    }

    return {
      label: 'Line', title: 'Line graph', build, draw,
      hover: (x) => pointHover(d, pts, meter.cur, x),
      grid: () => ({ x: 'hz', y: 'db' }),
    };
  }

  function spectrogram(d) {
    let pts = null;
    let values = null;      // the newest frame, read at the points
    let heat = null;
    let ring = null, ringCtx = null, ringHead = 0, rowImage = null, rowWords = null;
    let rowStep = 1;

    // The history: one canvas row per frame (a device pixel row, or more on
    // dense screens), written at a moving head so nothing is copied.
    function buildRing() {
      const { W, H } = d;
      const next = document.createElement('canvas');
      next.width = W; next.height = H;
      const nctx = next.getContext('2d');
      if (ring && ring.width && ring.height) {
        // Keep the history across a resize: unroll the old ring, newest row on
        // top, stretched to the new width; rows keep their height (their time).
        const h = ring.height, w = ring.width;
        nctx.drawImage(ring, 0, ringHead, w, h - ringHead, 0, 0, W, h - ringHead);
        if (ringHead) nctx.drawImage(ring, 0, 0, w, ringHead, 0, h - ringHead, W, ringHead);
      }
      Paint.letGoOfCanvas(ring);
      ring = next; ringCtx = nctx; ringHead = 0;
      rowStep = Math.max(1, Math.round(d.dpr));
      rowImage = nctx.createImageData(W, 1);
      rowWords = new Uint32Array(rowImage.data.buffer);
    }

    function build() {
      pts = linePoints(d);
      values = new Float32Array(pts.count).fill(SILENCE);
      if (!heat) {
        heat = Paint.heat();
        d.legendBar.style.background = heat.gradient;
      }
      if (!ring || ring.width !== d.W || ring.height !== d.H) buildRing();
    }

    // A row for every frame, also while another view is shown: the history
    // and its time axis stay whole when the user comes back.
    function record() {
      const { W, H } = d;
      const rows = Math.min(d.framesSinceDraw, Math.ceil(H / rowStep));
      if (rows <= 0) return;
      const { reader, count, step, valid } = pts;
      S.read(reader, d.latest, values);
      const scale = 255 / (DB_TOP - DB_FLOOR);
      const words = rowWords, colours = heat.words;
      for (let i = 0; i < count; i++) {
        let q = i < valid ? (values[i] - DB_FLOOR) * scale : 0;
        q = q < 0 ? 0 : q > 255 ? 255 : q | 0;
        const c = colours[q];
        const a = i * step, e = Math.min(W, a + step);
        for (let x = a; x < e; x++) words[x] = c;
      }
      for (let r = 0; r < rows * rowStep; r++) {
        ringHead = (ringHead - 1 + H) % H;
        ringCtx.putImageData(rowImage, 0, ringHead);
      }
    }

    function draw() {
      const { W, H, ctx } = d;
      ctx.drawImage(d.under, 0, 0);
      const h1 = H - ringHead;
      ctx.drawImage(ring, 0, ringHead, W, h1, 0, 0, W, h1);
      if (ringHead) ctx.drawImage(ring, 0, 0, W, ringHead, 0, h1, W, ringHead);
      return false;     // history stands still between frames: no need to keep animating
    }

    return {
      label: 'Spectrogram', title: 'Scrolling spectrogram', build, record, draw,
      hover: (x) => pointHover(d, pts, values, x),
      // Device pixels per second of history.
      grid: () => ({ x: 'hz', y: 'time', pxPerSecond: (d.rate / FRAME_HOP) * rowStep }),
    };
  }

  // The order is the order of the buttons and of the number keys.
  const create = (display) => ({ bands: bands(display), line: line(display), spectrogram: spectrogram(display) });

  return { create };
})();
