// Magnitudes of second-order section cascades (the processor's designs, from
// ./designs.js), evaluated fast over whole frequency grids. Sections are
// [b0, b1, b2, a1, a2] with a0 = 1. Squared magnitudes are written in the
// basis p0 = cos²(ω/2), p1 = sin²(ω/2), p2 = 4·p0·p1 (as in M. Vicanek,
// "Matched Second Order Digital Filters"), which stays well conditioned near
// DC and Nyquist.

export const DESIGN_FS = 48000;

// The squared magnitudes of a cascade in the p-basis: per section
// E0, E1, E2 of the numerator and of the denominator, so that
// |H|² = (E0·p0 + E1·p1 + E2·p2) / (D0·p0 + D1·p1 + D2·p2). Five multiply-adds
// per section and point, and well conditioned near DC and Nyquist.
export function sectionPowers(secs) {
  const pw = new Float64Array(secs.length * 6);
  secs.forEach((s, i) => {
    pw.set([(s[0] + s[1] + s[2]) ** 2, (s[0] - s[1] + s[2]) ** 2, -4 * s[0] * s[2],
      (1 + s[3] + s[4]) ** 2, (1 - s[3] + s[4]) ** 2, -4 * s[4]], i * 6);
  });
  return pw;
}

let basisF = NaN, basisFs = NaN, bp0 = 1, bp1 = 0, bp2 = 0;
export function powersDb(pw, f, fs = DESIGN_FS) {
  const n = pw.length;
  if (n === 0) return 0;
  if (f !== basisF || fs !== basisFs) {
    const sh = Math.sin((Math.PI * f) / fs);
    bp1 = sh * sh; bp0 = 1 - bp1; bp2 = 4 * bp0 * bp1; basisF = f; basisFs = fs;
  }
  const p0 = bp0, p1 = bp1, p2 = bp2;
  let num = 1, den = 1, db = 0;
  for (let i = 0; i < n; i += 6) {
    const a = pw[i] * p0 + pw[i + 1] * p1 + pw[i + 2] * p2;
    const b = pw[i + 3] * p0 + pw[i + 4] * p1 + pw[i + 5] * p2;
    num *= a > 1e-300 ? a : 1e-300;
    den *= b > 1e-300 ? b : 1e-300;
    if (num < 1e-200 || num > 1e200 || den < 1e-200 || den > 1e200) {
      db += 10 * Math.log10(num / den);
      num = 1; den = 1;
    }
  }
  return db + 10 * Math.log10(num / den);
}

// p-basis of a frequency grid, computed once per grid and rate. `at` maps a
// grid frequency to the one evaluated (the response models hold the value at
// Nyquist above it).
const basisCache = new WeakMap();
export function gridBasis(freqs, fs = DESIGN_FS, at = null) {
  let b = basisCache.get(freqs);
  if (b && b.fs === fs && b.at === at) return b;
  const n = freqs.length, p0 = new Float64Array(n), p1 = new Float64Array(n), p2 = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const sh = Math.sin((Math.PI * (at ? at(freqs[i], fs) : freqs[i])) / fs);
    p1[i] = sh * sh; p0[i] = 1 - p1[i]; p2[i] = 4 * p0[i] * p1[i];
  }
  b = { fs, at, p0, p1, p2 };
  basisCache.set(freqs, b);
  return b;
}

// Adds a cascade's dB to out over a whole grid.
export function powersAddInto(pw, basis, out) {
  const { p0, p1, p2 } = basis, n = out.length, m = pw.length;
  for (let k = 0; k < n; k++) {
    const q0 = p0[k], q1 = p1[k], q2 = p2[k];
    let num = 1, den = 1;
    for (let i = 0; i < m; i += 6) {
      const a = pw[i] * q0 + pw[i + 1] * q1 + pw[i + 2] * q2;
      const b = pw[i + 3] * q0 + pw[i + 4] * q1 + pw[i + 5] * q2;
      num *= a > 1e-300 ? a : 1e-300;
      den *= b > 1e-300 ? b : 1e-300;
    }
    const r = num / den;
    if (r > 1e-290 && r < 1e290) out[k] += 10 * Math.log10(r);
    else {
      let db = 0;
      for (let i = 0; i < m; i += 6) {
        const a = pw[i] * q0 + pw[i + 1] * q1 + pw[i + 2] * q2;
        const b = pw[i + 3] * q0 + pw[i + 4] * q1 + pw[i + 5] * q2;
        db += 10 * Math.log10((a > 1e-300 ? a : 1e-300) / (b > 1e-300 ? b : 1e-300));
      }
      out[k] += db;
    }
  }
}
