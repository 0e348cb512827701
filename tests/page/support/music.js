// A stretch of synthesized music turned into spectrum frames exactly as the
// native analyzer makes them (a Hann window over FRAME_LENGTH samples, a
// frame every FRAME_HOP samples, magnitude scaled by 2^-10, whole dB
// truncated toward zero), so screenshots and benchmarks see what a real
// capture looks like.
import FFT from 'fft.js';
import { FrameFormat } from './page.js';

const { FRAME_LENGTH: N, FRAME_HOP: HOP, FRAME_BINS: BINS, LOWEST_LEVEL } = FrameFormat;

function hann() {
  const w = new Float32Array(N);
  for (let j = 0; j < N; j++) w[j] = 0.5 * (1 - Math.cos(2 * Math.PI * j / N));
  return w;
}

// Small deterministic generator so every run draws the same picture.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const midiHz = (m) => 440 * Math.pow(2, (m - 69) / 12);

// A loop in A minor at 120 bpm: bass, a chord pad with harmonics, a lead
// line, kick, snare and hats over a bed of pink noise.
export function synthesize(rate, seconds, seed = 7) {
  const n = Math.floor(rate * seconds);
  const out = new Float32Array(n);
  const rnd = random(seed);
  const beat = rate / 2;                       // 120 bpm
  const chords = [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]];
  const bassline = [33, 29, 24, 31];
  const lead = [76, 74, 72, 71, 72, 74, 76, 79];
  // Pink noise by Paul Kellet's filter.
  let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  let hp = 0, lastNoise = 0;
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const bar = Math.floor(i / (beat * 4)) % 4;
    const inBeat = (i % beat) / rate;
    const white = rnd() * 2 - 1;
    b0 = 0.99886 * b0 + white * 0.0555179; b1 = 0.99332 * b1 + white * 0.0750759;
    b2 = 0.96900 * b2 + white * 0.1538520; b3 = 0.86650 * b3 + white * 0.3104856;
    b4 = 0.55000 * b4 + white * 0.5329522; b5 = -0.7616 * b5 - white * 0.0168980;
    const pink = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362) * 0.11;
    b6 = white * 0.115926;
    let s = pink * 0.02;
    // Bass with a few harmonics.
    const fb = midiHz(bassline[bar]);
    for (let h = 1; h <= 4; h++) s += Math.sin(2 * Math.PI * fb * h * t) * 0.16 / (h * h);
    // Pad.
    for (const m of chords[bar]) {
      const f = midiHz(m);
      for (let h = 1; h <= 8; h++) s += Math.sin(2 * Math.PI * f * h * t + h) * 0.035 / h;
    }
    // Lead, one note per beat, with a soft attack and vibrato.
    const note = lead[Math.floor(i / beat) % lead.length];
    const env = Math.min(1, inBeat * 30) * Math.exp(-inBeat * 2.5);
    const fl = midiHz(note) * (1 + 0.004 * Math.sin(2 * Math.PI * 5.5 * t));
    for (let h = 1; h <= 10; h++) s += Math.sin(2 * Math.PI * fl * h * t) * 0.06 * env / Math.pow(h, 1.3);
    // Kick on every beat: a falling sine.
    const fk = 50 + 90 * Math.exp(-inBeat * 30);
    s += Math.sin(2 * Math.PI * fk * inBeat) * Math.exp(-inBeat * 9) * 0.5;
    // Snare on 2 and 4, hats on the off-beats: filtered noise bursts.
    const beatNo = Math.floor(i / beat) % 4;
    hp = 0.6 * (hp + white - lastNoise);
    lastNoise = white;
    if (beatNo % 2 === 1) s += white * Math.exp(-inBeat * 18) * 0.18;
    const offbeat = ((i + beat / 2) % beat) / rate;
    s += hp * Math.exp(-offbeat * 60) * 0.12;
    out[i] = Math.tanh(s * 1.1) * 0.7;
  }
  return out;
}

export function analyse(samples) {
  const fft = new FFT(N);
  const w = hann();
  const input = new Float32Array(N);
  const spectrum = fft.createComplexArray();
  const frames = [];
  for (let end = N; end <= samples.length; end += HOP) {
    for (let j = 0; j < N; j++) input[j] = samples[end - N + j] * w[j];
    fft.realTransform(spectrum, input);
    const frame = new Array(BINS);
    for (let k = 0; k < BINS; k++) {
      const m = Math.hypot(spectrum[2 * k], spectrum[2 * k + 1]) * 0.0009765625;
      frame[k] = Number.isFinite(m) ? Math.trunc(20 * Math.log10(Math.max(m, 1e-6))) : LOWEST_LEVEL;
    }
    frames.push(frame);
  }
  return frames;
}

export function musicFrames(rate = 48000, seconds = 8, seed = 7) {
  return analyse(synthesize(rate, seconds, seed));
}
