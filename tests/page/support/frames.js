// Spectrum frames as the analyzer hands them to the page: 1536 whole-dB
// levels, bin k at k × rate / 4096 Hz, -120 where a bin holds nothing.
export const BINS = 1536;
export const SILENCE = -120;

export const binOf = (hz, rate) => Math.round(hz * 4096 / rate);

export function silence() {
  return new Array(BINS).fill(SILENCE);
}

// A frame whose only sound is one loud bin.
export function oneBin(hz, rate, level = -6) {
  const frame = silence();
  frame[binOf(hz, rate)] = level;
  return frame;
}

// Every bin at the same level, as broadband noise with a flat spectrum reads.
export function flat(level) {
  return new Array(BINS).fill(level);
}
