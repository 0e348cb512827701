// The spectrum maths on its own, in node: band levels against noise whose
// spectrum is known, and bands finer than the bins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { analyse } from './support/music.js';
import { pageScript, FrameFormat } from './support/page.js';

const S = pageScript('bands.js');
const { FRAME_BINS: BINS, FRAME_LENGTH, LOWEST_LEVEL: SILENCE } = FrameFormat;

// Frames as the analyzer would give them, level = trunc(10·log10(power)).
const frameOf = (powerOf) => Float32Array.from({ length: BINS }, (_, k) => Math.trunc(10 * Math.log10(powerOf(Math.max(k, 1)))));
const IDEAL = { pink: frameOf((k) => 1e-3 / k), white: frameOf(() => 1e-5) };

// Real noise, 6 s at 48 kHz through the analysis, each bin's power averaged
// over the frames as an averaging analyzer would: the Hann window's leakage
// and the bass's few bins are in it.
function measured(colour) {
  let s = 12345;
  const rnd = () => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return s / 4294967296 * 2 - 1; };
  const samples = new Float32Array(48000 * 6);
  let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (let i = 0; i < samples.length; i++) {
    const w = rnd();
    if (colour === 'white') { samples[i] = w * 0.3; continue; }
    // Paul Kellet's pink filter.
    b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520; b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.0168980;
    samples[i] = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.05;
    b6 = w * 0.115926;
  }
  const frames = analyse(samples);
  const sum = new Float64Array(BINS);
  for (const f of frames) for (let k = 0; k < BINS; k++) sum[k] += Math.pow(10, f[k] / 10);
  return Float32Array.from(sum, (p) => Math.trunc(10 * Math.log10(p / frames.length)));
}

function levels(frame, perOctave, scale, rate) {
  const reader = S.makeBandReader(S.makeBands(perOctave, scale), rate);
  const out = new Float32Array(reader.n);
  S.readBands(reader, frame, out);
  return reader.bars.map((bar, i) => ({ ...bar, level: out[i], counted: i < reader.count }));
}

// The bands wholly captured at this rate, with centres from 50 Hz to 16 kHz.
const span = (bars, rate) => bars.filter((b) => b.fc >= 49 && b.fc <= 16500 && b.hi <= S.topHz(rate));

const SETTINGS = [[1, 'ansi'], [3, 'ansi'], [6, 'ansi'], [12, 'musical'], [24, 'ansi'], [24, 'musical']];

test('pink noise reads flat over the bands', async (t) => {
  const sources = [['ideal', IDEAL.pink, [44100, 48000, 96000]], ['measured', measured('pink'), [48000]]];
  for (const [source, frame, rates] of sources) {
    for (const rate of rates) {
      for (const [perOctave, scale] of SETTINGS) {
        await t.test(`${source}, ${rate} Hz, 1/${perOctave} ${scale}`, () => {
          const bars = span(levels(frame, perOctave, scale, rate), rate);
          const mean = bars.reduce((a, b) => a + b.level, 0) / bars.length;
          const off = bars.filter((b) => Math.abs(b.level - mean) > 2).map((b) => `${b.name} ${(b.level - mean).toFixed(1)}`);
          assert.deepEqual(off, [], `mean ${mean.toFixed(1)} dB over ${bars.length} bars`);
        });
      }
    }
  }
  await t.test('the third-octave bands at 48 kHz run from 50 Hz to 16 kHz', () => {
    const bars = span(levels(IDEAL.pink, 3, 'ansi', 48000), 48000);
    assert.deepEqual([bars[0].name, bars[bars.length - 1].name], ['50 Hz', '16 kHz']);
  });
});

test('white noise rises 3 dB an octave', async (t) => {
  for (const [source, frame] of [['ideal', IDEAL.white], ['measured', measured('white')]]) {
    for (const [perOctave, scale] of SETTINGS) {
      await t.test(`${source}, 1/${perOctave} ${scale}`, () => {
        const bars = span(levels(frame, perOctave, scale, 48000), 48000);
        const xs = bars.map((b) => Math.log2(b.fc)), ys = bars.map((b) => b.level);
        const mx = xs.reduce((a, b) => a + b) / xs.length, my = ys.reduce((a, b) => a + b) / ys.length;
        let num = 0, den = 0;
        xs.forEach((x, i) => { num += (x - mx) * (ys[i] - my); den += (x - mx) ** 2; });
        const slope = num / den;
        assert.ok(Math.abs(slope - 3.01) < 0.25, `${slope.toFixed(2)} dB an octave`);
        const worst = Math.max(...xs.map((x, i) => Math.abs(ys[i] - my - slope * (x - mx))));
        assert.ok(worst < 2, `${worst.toFixed(1)} dB off the line`);
      });
    }
  }
});

test('a sine reads its own level in its band, and silence reads nothing', () => {
  const sine = (k, level) => {
    const f = new Float32Array(BINS).fill(SILENCE);
    f[k] = level; f[k - 1] = f[k + 1] = level - 6;   // the Hann window's main lobe
    return f;
  };
  // Bins well inside a band: 996 Hz, and 1055 Hz for the sixth-octave
  // bands, which have an edge at 1 kHz.
  for (const [perOctave, level, k] of [[1, 0, 85], [3, -30, 85], [6, -12, 90]]) {
    const bars = levels(sine(k, level), perOctave, 'ansi', 48000);
    const lit = bars.filter((b) => b.level > S.DB_FLOOR);
    assert.equal(lit.length, 1, `1/${perOctave}: ${lit.map((b) => b.name)}`);
    assert.ok(Math.abs(lit[0].level - level) < 0.1, `1/${perOctave}: ${lit[0].level}`);
  }
  for (const [perOctave, scale] of SETTINGS) {
    const loud = levels(new Float32Array(BINS).fill(SILENCE), perOctave, scale, 48000).filter((b) => b.level > SILENCE);
    assert.deepEqual(loud.map((b) => b.name), [], `1/${perOctave} ${scale} in silence`);
  }
});

test('bands finer than the bins stand at the level of the bin they come from', async (t) => {
  for (const [perOctave, scale, rate] of [[24, 'ansi', 48000], [12, 'musical', 44100], [3, 'ansi', 96000]]) {
    await t.test(`1/${perOctave} ${scale} at ${rate} Hz`, () => {
      const hzPerBin = rate / FRAME_LENGTH;
      const reader = S.makeBandReader(S.makeBands(perOctave, scale), rate);
      const narrow = reader.bars.map((b, i) => [b, i]).filter(([b]) => b.hi - b.lo < hzPerBin);
      assert.ok(narrow.length > 2, 'no band finer than the bins');
      for (const [b, i] of narrow) {
        assert.equal(b.bin, Math.round(b.fc / hzPerBin), b.name);
        assert.deepEqual([...reader.bin.slice(reader.start[i], reader.start[i + 1])], [b.bin], `${b.name} reads other bins`);
      }
      for (const b of reader.bars) if (b.hi - b.lo >= hzPerBin) assert.equal(b.bin, 0, `${b.name} is wide enough`);
      // One loud bin in the bass lights the bands of that bin alone, all at
      // one height, rather than a smooth bump that no bin holds.
      const frame = new Float32Array(BINS).fill(SILENCE);
      frame[3] = -10;
      const out = new Float32Array(reader.n);
      S.readBands(reader, frame, out);
      const lit = reader.bars.filter((b, i) => out[i] > S.DB_FLOOR);
      assert.ok(lit.length >= 1 && lit.every((b) => b.bin === 3), lit.map((b) => b.name).join(', '));
      assert.equal(new Set(out.filter((v) => v > S.DB_FLOOR)).size, 1);
    });
  }
});

test('a bar counts where the rate captures its centre', () => {
  const cases = [
    // rate, the highest third-octave bar lit
    [44100, '16 kHz'],
    [48000, '16 kHz'],     // the 20 kHz band holds a few bins only: dark, as at 44.1 kHz
    [96000, '20 kHz'],
  ];
  for (const [rate, top] of cases) {
    const counted = levels(IDEAL.white, 3, 'ansi', rate).filter((b) => b.counted);
    assert.equal(counted[counted.length - 1].name, top, `${rate} Hz`);
  }
});
