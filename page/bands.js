// The spectrum's maths, shared by every view and free of the page: where a
// frequency lies among the frame's bins, the octave bands and their names,
// the reader that turns bins into levels at arbitrary frequencies, and the
// meters that smooth those levels over time. A classic script (the page
// loads from a file: address, where modules do not load), which node's test
// runner loads as well.
'use strict';

const Spectrum = ((Frame) => {
  // The frame, as the program declares it (frame_format.js; docs/protocol.md).
  const { FRAME_LENGTH: FFT_SIZE, FRAME_BINS: BINS, HIGHEST_LEVEL } = Frame;
  const SILENCE = Frame.LOWEST_LEVEL;   // the analyzer's floor: a bin that holds nothing
  const F_MIN = 20;
  const F_MAX = 20000;            // fixed, so a tone sits at the same x at every rate
  const DB_TOP = 0;               // a full-scale sine reads 0 dB in its bin
  const DB_FLOOR = -90;
  const DECAY_MS = 240;           // a time constant, so a fall is the same at any refresh rate
  const PEAK_HOLD_MS = 900;
  const PEAK_FALL_MS = 1400;      // time a held peak takes to fall the whole scale
  const NOTE_NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];

  const topHz = (rate) => (BINS - 1) * rate / FFT_SIZE;
  // Where the frame ends: at bin 1536, the first it does not hold (it holds
  // bins 0 to 1535, the last centred on topHz). Not the rate's Nyquist
  // limit: a 48 kHz capture carries 24 kHz, but the frame stops at 18 kHz.
  const frameEndHz = (rate) => BINS * rate / FFT_SIZE;
  const binOfHz = (f, rate) => f * FFT_SIZE / rate;

  // ---------------------------------------------------------------- number formatting
  function formatRate(r) {
    const k = r / 1000;
    return (Number.isInteger(k) ? k.toFixed(0) : k.toFixed(1)) + ' kHz';
  }
  function formatHz(f) {
    if (f >= 10000) return (f / 1000).toFixed(1) + ' kHz';
    if (f >= 1000) return (f / 1000).toFixed(2) + ' kHz';
    if (f >= 100) return f.toFixed(0) + ' Hz';
    return f.toFixed(1) + ' Hz';
  }
  function formatDb(v) {
    const r = Math.round(v);
    return (r < 0 ? '−' + -r : String(r)) + ' dB';
  }
  function noteOf(f) {
    const semis = 12 * Math.log2(f / 440) + 57;   // semitones above C0
    const nearest = Math.round(semis);
    const cents = Math.round((semis - nearest) * 100);
    const name = NOTE_NAMES[((nearest % 12) + 12) % 12] + Math.floor(nearest / 12);
    return { name, cents };
  }
  function formatNote(f) {
    const { name, cents } = noteOf(f);
    if (cents === 0) return name;
    return name + ' ' + (cents > 0 ? '+' : '−') + Math.abs(cents) + '¢';
  }
  function shortHz(f) {
    if (f >= 1000) return (f / 1000).toFixed(f % 1000 === 0 ? 0 : 1).replace(/\.0$/, '') + 'k';
    return String(Math.round(f));
  }

  // ---------------------------------------------------------------- the level reader
  const LN_BIN = new Float64Array(BINS);
  for (let k = 1; k < BINS; k++) LN_BIN[k] = Math.log(k);

  // A point set: where on the frequency axis each value is read, and how.
  // Where a point spans several bins it takes their maximum; where it falls
  // between bins (the bass, on a log axis) it takes a monotone cubic
  // through the neighbouring bins, in log frequency, so nothing overshoots.
  function makeReader(freqs, spans, rate) {
    const n = freqs.length;
    const lo = new Int32Array(n), hi = new Int32Array(n);
    const at = new Int32Array(n), t = new Float32Array(n);
    let interpTop = 1;
    for (let i = 0; i < n; i++) {
      let b = binOfHz(freqs[i], rate);
      if (b < 1) b = 1;
      if (b > BINS - 1) b = BINS - 1;
      let k = Math.floor(b);
      if (k >= BINS - 1) k = BINS - 2;
      at[i] = k;
      t[i] = (Math.log(b) - LN_BIN[k]) / (LN_BIN[k + 1] - LN_BIN[k]);
      const a = Math.ceil(binOfHz(spans[2 * i], rate));
      const z = Math.floor(binOfHz(spans[2 * i + 1], rate) - 1e-9);
      lo[i] = Math.max(1, a);
      hi[i] = Math.min(BINS - 1, z);
      if (k + 2 > interpTop) interpTop = Math.min(BINS - 1, k + 2);
    }
    return { n, lo, hi, at, t, interpTop, tangents: new Float32Array(BINS) };
  }

  // Fritsch–Carlson tangents at each bin up to the highest one a reader
  // interpolates at, over x = ln(k).
  function tangents(reader, bins) {
    const m = reader.tangents;
    const top = reader.interpTop;
    let dPrev = 0;
    for (let k = 1; k <= top; k++) {
      const d = k < BINS - 1 ? (bins[k + 1] - bins[k]) / (LN_BIN[k + 1] - LN_BIN[k]) : 0;
      if (k === 1) m[k] = d;
      else if (dPrev * d <= 0) m[k] = 0;
      else {
        const h0 = LN_BIN[k] - LN_BIN[k - 1], h1 = LN_BIN[k + 1] - LN_BIN[k];
        m[k] = 3 * (h0 + h1) / ((2 * h1 + h0) / dPrev + (h1 + 2 * h0) / d);
      }
      dPrev = d;
    }
  }

  function read(reader, bins, out) {
    tangents(reader, bins);
    const { n, lo, hi, at, t } = reader;
    const m = reader.tangents;
    for (let i = 0; i < n; i++) {
      const k = at[i], s = t[i];
      const h = LN_BIN[k + 1] - LN_BIN[k];
      const s2 = s * s, s3 = s2 * s;
      let v = (2 * s3 - 3 * s2 + 1) * bins[k] + (s3 - 2 * s2 + s) * h * m[k] +
              (-2 * s3 + 3 * s2) * bins[k + 1] + (s3 - s2) * h * m[k + 1];
      for (let j = lo[i], e = hi[i]; j <= e; j++) if (bins[j] > v) v = bins[j];
      out[i] = v;
    }
  }

  // ---------------------------------------------------------------- band levels
  // A band's level is the power of all the bins in it, so noise reads as an
  // analyzer of real bands would: pink noise flat, white noise rising 3 dB an
  // octave. A bin counts by how much of its width (k ± ½) lies in the band.
  // The Hann window spreads a sine's power over its bin and the two beside
  // it, 1.5 times the power of the bin alone (its noise bandwidth), so the
  // sum is divided by that: a sine reads its own level in its band.
  const NOISE_BANDWIDTH = 1.5;
  // The power of a whole-dB level; the floor holds nothing, so that the many
  // empty bins of a wide band do not add up to a level of their own.
  const POWER = new Float64Array(HIGHEST_LEVEL - SILENCE + 1);
  for (let v = SILENCE + 1; v <= HIGHEST_LEVEL; v++) POWER[v - SILENCE] = Math.pow(10, v / 10);
  function power(v) {
    const i = v - SILENCE;
    if (i >= 0 && i < POWER.length && (i | 0) === i) return POWER[i];
    return v > SILENCE ? Math.pow(10, v / 10) : 0;
  }

  // How the bands read the bins at a rate. Where a band is narrower than the
  // bins, in the bass at fine settings, the bins hold no detail to tell it
  // from its neighbours: it reads the one bin its centre lies in, at the
  // level a band of this width would have there, so that every band of one
  // bin stands at one height and the levels run on smoothly into the bands
  // above; such a band names its bin in 'bin'. A band counts (is captured at
  // this rate) when its centre is.
  function makeBandReader(bands, rate) {
    const hzPerBin = rate / FFT_SIZE;
    const ratio = Math.sqrt(bands[0].hi / bands[0].lo);   // a band's edge over its centre
    const start = new Int32Array(bands.length + 1);
    const bin = [], weight = [];
    const top = topHz(rate);
    let count = 0;
    const bars = bands.map((band, i) => {
      start[i] = bin.length;
      const a = band.lo / hzPerBin, z = band.hi / hzPerBin;
      let from = 0;
      if (z - a < 1) {
        from = Math.min(BINS - 1, Math.max(1, Math.round(band.fc / hzPerBin)));
        bin.push(from);
        weight.push(from * (ratio - 1 / ratio) / NOISE_BANDWIDTH);
      } else {
        for (let k = Math.max(1, Math.floor(a + 0.5)); k <= Math.min(BINS - 1, Math.ceil(z - 0.5)); k++) {
          const w = Math.min(z, k + 0.5) - Math.max(a, k - 0.5);
          if (w > 0) { bin.push(k); weight.push(w / NOISE_BANDWIDTH); }
        }
      }
      if (band.fc <= top) count = i + 1;
      return { ...band, bin: from, binHz: from * hzPerBin };
    });
    start[bands.length] = bin.length;
    return { n: bands.length, bars, count, start, bin: Int32Array.from(bin), weight: Float64Array.from(weight) };
  }

  function readBands(reader, bins, out) {
    const { n, start, bin, weight } = reader;
    for (let i = 0; i < n; i++) {
      let sum = 0;
      for (let j = start[i], e = start[i + 1]; j < e; j++) sum += weight[j] * power(bins[bin[j]]);
      out[i] = sum > 0 ? Math.max(SILENCE, 10 * Math.log10(sum)) : SILENCE;
    }
  }

  // ---------------------------------------------------------------- meters
  // Per-element smoothing and peak hold, integrated over real elapsed time.
  function makeMeter(n) {
    return {
      n, target: new Float32Array(n).fill(SILENCE), cur: new Float32Array(n).fill(SILENCE),
      peak: new Float32Array(n).fill(SILENCE), peakAt: new Float64Array(n),
    };
  }
  function resizeMeter(old, n) {
    const m = makeMeter(n);
    if (old && old.n === n) { m.cur.set(old.cur); m.peak.set(old.peak); m.peakAt.set(old.peakAt); }
    return m;
  }
  // Moves every level towards its target over dt ms; says whether anything
  // (a level or a held peak) is still above the floor. A level rises to its
  // frame at once: an eased rise showed each onset a display frame or two
  // after its frame came, and the first frame after a pause barely moved.
  // Only the fall is eased.
  function follow(meter, dt, now) {
    const down = 1 - Math.exp(-dt / DECAY_MS);
    const fall = (DB_TOP - DB_FLOOR) * dt / PEAK_FALL_MS;
    const { n, target, cur, peak, peakAt } = meter;
    const hidden = DB_FLOOR - 2;
    let visible = false;
    for (let i = 0; i < n; i++) {
      const g = target[i];
      let c = cur[i];
      let p = peak[i];
      // A level that stood at its peak did so until this step began, even
      // when no step came for a while (the display sleeps at rest).
      if (c >= p) peakAt[i] = now - dt;
      c = g > c ? g : c + (g - c) * down;
      if (c < hidden && g < hidden) c = g;
      cur[i] = c;
      if (c >= p) { p = c; peakAt[i] = now; }
      else if (now - peakAt[i] > PEAK_HOLD_MS) { p -= fall; if (p < c) p = c; }
      peak[i] = p;
      if (p > hidden) visible = true;
    }
    return visible;
  }

  // ---------------------------------------------------------------- bands
  // Bands from 20 Hz to 20 kHz, perOctave to the octave, on ANSI base-ten
  // centres or on equal-tempered notes: { fc, lo, hi, name } each.
  function makeBands(perOctave, scale) {
    const bands = [];
    const half = 1 / (2 * perOctave);
    if (scale === 'musical') {
      // Equal-tempered, A4 = 440 Hz, every band centred on a note (or a
      // quarter tone at 1/24), starting from a C so octaves line up.
      const step = 12 / perOctave;
      for (let s = -12 * 6; s <= 12 * 6; s += step) {      // C-2 … C10 around C4
        const fc = 440 * Math.pow(2, (s - 9) / 12);
        if (fc < F_MIN * Math.pow(2, half * 0.99) * 0.98 || fc > F_MAX) continue;
        const lo = fc * Math.pow(2, -half), hi = fc * Math.pow(2, half);
        const semis = s + 48;          // s counts from C4
        const name = Number.isInteger(semis)
          ? NOTE_NAMES[((semis % 12) + 12) % 12] + Math.floor(semis / 12)
          : NOTE_NAMES[((Math.floor(semis) % 12) + 12) % 12] + Math.floor(semis / 12) + ' +50¢';
        bands.push({ fc, lo, hi, name });
      }
    } else {
      // ANSI S1.11 / IEC 61260 base-ten centres around 1 kHz.
      const G = Math.pow(10, 0.3);
      for (let x = -60 * perOctave; x <= 60 * perOctave; x++) {
        const e = perOctave % 2 ? x / perOctave : (2 * x + 1) / (2 * perOctave);
        const fc = 1000 * Math.pow(G, e);
        if (fc < F_MIN * 0.99 || fc > F_MAX * 1.01) continue;
        const lo = fc * Math.pow(G, -half), hi = fc * Math.pow(G, half);
        bands.push({ fc, lo, hi, name: nominalHz(fc, perOctave) });
      }
    }
    return bands;
  }

  // Octave and third-octave bands go by their standard nominal names
  // (31.5, 63, 125 …); finer ones by their centre to three figures.
  const NOMINAL = [1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8];
  function nominalHz(fc, perOctave) {
    let f;
    if (perOctave === 1 || perOctave === 3) {
      const n = Math.round(10 * Math.log10(fc));
      f = NOMINAL[((n % 10) + 10) % 10] * Math.pow(10, Math.floor(n / 10));
    } else {
      f = Number(fc.toPrecision(3));
    }
    f = Number(f.toPrecision(4));
    return f >= 1000 ? f / 1000 + ' kHz' : f + ' Hz';
  }

  return {
    F_MIN, F_MAX, DB_TOP, DB_FLOOR, NOTE_NAMES,
    topHz, frameEndHz, binOfHz,
    formatRate, formatHz, formatDb, noteOf, formatNote, shortHz,
    makeReader, read, makeMeter, resizeMeter, follow,
    makeBands, nominalHz, makeBandReader, readBands,
  };
})(typeof FrameFormat === 'object' ? FrameFormat : require('./frame_format.js'));

if (typeof module === 'object' && module.exports) module.exports = Spectrum;
