// Analog building blocks of the display models, magnitudes in dB at f (Hz).
// The bell and shelf prototypes are the classic second-order forms (see the
// Audio EQ Cookbook, R. Bristow-Johnson, for the s-domain shapes).
//
// Each block comes as a "prepared" form (constants computed once, returns
// f => dB) because the scope evaluates the same band at every pixel, and as
// a plain function for single evaluations.

export const QMIN = 0.025, QMAX = 40;
export const clampQ = (q) => (q < QMIN ? QMIN : q > QMAX ? QMAX : q);
export const MAX_SECTION_Q = 28.2842712474619; // 20·√2

// Order per internal slope value (the processor's cut orders).
export const CUT_ORDERS = Object.freeze([2, 4, 8, 1, 3, 5, 6, 12, 16, 16]);
// Bell slope exponent per internal slope value (half the processor's twiceL).
export const SLOPE_L = Object.freeze([1, 2, 4, 1, 1.5, 2.5, 3, 6, 8, 8]);

const LOG2_3000 = Math.log2(3000);
const log10 = Math.log10;

export function bellEval(f0, g, q) {
  const G = Math.pow(10, g / 20); // r² with r = √G
  const nq = G / (q * q), dq = 1 / (G * q * q), inv = 1 / f0;
  return (f) => {
    const w = f * inv, a = 1 - w * w, a2 = a * a, w2 = w * w;
    return 10 * log10(Math.max(a2 + w2 * nq, 1e-300) / Math.max(a2 + w2 * dq, 1e-300));
  };
}
export const bellDb = (f, f0, g, q) => bellEval(f0, g, q)(f);

export function bellSlopeEval(f0, g, q, slope) {
  const A = Math.pow(10, g / 20), A2 = A * A, twoL = 2 * SLOPE_L[slope], inv = 1 / f0;
  const whole = Number.isInteger(twoL);
  return (f) => {
    const w = f * inv;
    const W = Math.abs((w - 1 / w) * q);
    let x;
    if (whole) { x = W; for (let k = 1; k < twoL; k++) x *= W; } else x = Math.pow(W, twoL);
    return 10 * log10((A2 + A * x) / (1 + A * x));
  };
}
export const bellSlopeDb = (f, f0, g, q, slope) => bellSlopeEval(f0, g, q, slope)(f);

// Second-order shelf with Q 1/√2 and half the gain at f0.
export function shelfEval(high, f0, g) {
  const gL = Math.pow(10, g / 20);
  const s = high ? Math.pow(gL, 0.25) : Math.pow(1 / gL, 0.25);
  const s2 = s * s, is2 = 1 / s2, off = high ? 0 : g, inv = 1 / f0;
  return (f) => {
    const w = f * inv, w2 = w * w;
    const n1 = 1 - s2 * w2, d1 = 1 - w2 * is2;
    return 10 * log10((n1 * n1 + 2 * s2 * w2) / (d1 * d1 + 2 * w2 * is2)) + off;
  };
}
export const shelfDb = (high, f, f0, g) => shelfEval(high, f0, g)(f);

export function notchDb(f, f0, q) {
  const w = f / f0, a = 1 - w * w, n = w / q;
  return 10 * log10(Math.max(a * a, 1e-12) / (a * a + n * n));
}

export function lcDb(f, f0, q) {
  const w = f / f0, a = 1 - w * w, n = w / q;
  return 10 * log10(Math.max(w * w * w * w, 1e-300) / (a * a + n * n));
}
export function hcDb(f, f0, q) {
  const w = f / f0, a = 1 - w * w, n = w / q;
  return -10 * log10(a * a + n * n);
}
export function lc1Db(f, f0) {
  const w = f / f0;
  return 10 * log10(Math.max(w * w, 1e-30) / (1 + w * w));
}
export function hc1Db(f, f0) {
  const w = f / f0;
  return -10 * log10(1 + w * w);
}

export function bandPassDb(f, f0, q) {
  const qe = clampQ(q / Math.SQRT2);
  const w = f / f0, a = 1 - w * w, n = w / qe;
  return 10 * log10(Math.max(n * n, 1e-30) / Math.max(a * a + n * n, 1e-30));
}

export function flatTiltDb(f, f0, g) {
  const fc = f < 10 ? 10 : f > 30000 ? 30000 : f;
  const raw = (g / (0.5 * LOG2_3000)) * Math.log2(fc / f0);
  const lim = Math.abs(g);
  return raw > lim ? lim : raw < -lim ? -lim : raw;
}

export function butterworthQ(k, n) {
  return 1 / (2 * Math.sin(((2 * k + 1) * Math.PI) / (2 * n)));
}

// Analog Butterworth low cut; the band's Q sharpens the first pole pair.
// The sections' power ratios are multiplied and logged once.
export function cutEval(f0, q, slope) {
  const n = CUT_ORDERS[slope], inv = 1 / f0;
  const iq2 = [];
  for (let k = 0; k < (n >> 1); k++) {
    let sq = butterworthQ(k, n);
    if (k === 0) sq = Math.min(sq * clampQ(q), MAX_SECTION_Q);
    iq2.push(1 / (sq * sq));
  }
  const odd = (n & 1) === 1, pairs = iq2.length;
  return (f) => {
    const w = f * inv, w2 = w * w, a = 1 - w2, a2 = a * a;
    const w4 = Math.max(w2 * w2, 1e-300);
    let p = 1, db = 0;
    for (let k = 0; k < pairs; k++) {
      p *= w4 / (a2 + w2 * iq2[k]);
      if (p < 1e-250) { db += 10 * log10(p); p = 1; }
    }
    if (odd) p *= Math.max(w2, 1e-30) / (1 + w2);
    return db + 10 * log10(p);
  };
}
export const cutDb = (f, f0, q, slope) => cutEval(f0, q, slope)(f);

export function briteHpDb(f, f0) {
  const w = f / f0, a = 1 - w * w, w2 = w * w;
  return 10 * log10(Math.max(w2 * w2, 1e-300) / (a * a + w2)) + 10 * log10(Math.max(w2, 1e-300) / (1 + w2));
}
