// Spectrum frames as the analyzer hands them to the page: FRAME_BINS
// whole-dB levels, bin k at k × rate / FRAME_LENGTH Hz, LOWEST_LEVEL where a
// bin holds nothing.
import { FrameFormat } from './page.js';

export const BINS = FrameFormat.FRAME_BINS;
export const SILENCE = FrameFormat.LOWEST_LEVEL;

export const binOf = (hz, rate) => Math.round(hz * FrameFormat.FRAME_LENGTH / rate);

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
