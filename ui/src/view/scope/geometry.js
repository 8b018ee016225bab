// The scope's coordinate system and its display range: a logarithmic
// frequency axis over 10 Hz … 30 kHz and a gain axis whose ±range lies 20 px
// inside the top and bottom edges. Pure functions of their arguments.
import { FMIN, FMAX } from "../../constants.js";

export const DISP_STEPS = Object.freeze([3, 6, 12, 30]);
export const GRID_FREQS = Object.freeze([10, 30, 100, 300, 1000, 3000, 10000, 30000]);
export const GRID_FREQ_LABELS = Object.freeze(["10", "30", "100", "300", "1k", "3k", "10k", "30k"]);
// Minor gain lines (a, b) per display range.
const GRID_GAINS = { 3: [1.5, 3], 6: [3, 6], 12: [6, 12], 30: [15, 30] };

const LOG_SPAN = Math.log10(FMAX / FMIN);
const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

// Mappings for a scope of W × H CSS pixels drawn at range `rv` (dispRV).
export function makeGeometry(W, H, rv) {
  const half = H / 2, span = half - 20;
  return {
    W, H, rv,
    X: (f) => (W * Math.log10(f / FMIN)) / LOG_SPAN,
    Fof: (x) => FMIN * Math.pow(FMAX / FMIN, clamp(x, 0, W) / W),
    Y: (g) => half - (g / rv) * span,
    // Gain under a y position (the inverse of Y).
    Gof: (y) => ((half - y) / span) * rv,
    // dB per CSS pixel of vertical pointer travel at the target range.
    dbPerPx: (dispR) => dispR / span,
  };
}

// Canvas pixel buffer for a CSS size and device pixel ratio (1 when unknown).
export function pixelSize(W, H, dpr) {
  const d = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  return { d, pw: Math.round(W * d), ph: Math.round(H * d) };
}

export function gridGains(range) {
  const ab = GRID_GAINS[range] || GRID_GAINS[6];
  return [ab[1], ab[0], 0, -ab[0], -ab[1]];
}

// "+1.5", "-3", "0": a sign and one decimal only when fractional.
export function gainLabel(v) {
  const text = Number.isInteger(v) ? String(Math.abs(v)) : Math.abs(v).toFixed(1);
  return v > 0 ? "+" + text : v < 0 ? "-" + text : "0";
}

export function freqLabelX(x, W) { return clamp(x + 4, 4, W - 28); }

// Sample positions every `step` px from 0, with the end (the right edge, or
// the Nyquist edge when that lies inside the scope) always included.
export function samplePositions(W, step, end = W) {
  const xs = [];
  for (let x = 0; x < end; x += step) xs.push(x);
  xs.push(end);
  return Float64Array.from(xs);
}

// Where half the host's rate lies on the scope: nothing above it reaches the
// output, so the curves end there and the rest of the scope is shaded. W when
// it lies at or beyond the scope's top frequency (or the rate is unusable).
export function nyquistX(geo, fs) {
  const nyq = fs / 2;
  if (!(nyq > FMIN) || nyq >= FMAX) return geo.W;
  return geo.X(nyq);
}

// The range chip: AUTO → 3 → 6 → 12 → 30 → AUTO. Entering a fixed step
// takes it as the range; returning to AUTO starts again from 6.
export function nextDispMode(mode) {
  if (mode === "auto") return { dispMode: DISP_STEPS[0], dispR: DISP_STEPS[0] };
  const i = DISP_STEPS.indexOf(mode);
  if (i < 0 || i === DISP_STEPS.length - 1) return { dispMode: "auto", dispR: 6 };
  return { dispMode: DISP_STEPS[i + 1], dispR: DISP_STEPS[i + 1] };
}
export const chipText = (mode, dispR) => (mode === "auto" ? "AUTO" : "±" + dispR);

// AUTO's choice from the largest magnitude drawn: the first of 6, 12, 30
// that holds it with 2 % headroom; larger at once, smaller only with 10 %
// hysteresis.
export function autoRange(need, current) {
  let cand = 30;
  for (const s of [6, 12, 30]) if (need <= 0.98 * s) { cand = s; break; }
  if (cand > current) return cand;
  if (cand < current && need <= 0.9 * cand) return cand;
  return current;
}

// dispRV glides toward dispR by a quarter per frame, snapping when close.
export function glideRange(rv, target) {
  const next = rv + (target - rv) * 0.25;
  return Math.abs(target - next) < 0.01 ? target : next;
}
