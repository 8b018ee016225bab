// Digital high-cut and shelf designs at a nominal 48 kHz, evaluated so the
// scope shows the cramping near Nyquist that the processor's minimum-phase
// sections have. Sections are [b0, b1, b2, a1, a2] with a0 = 1. Squared
// magnitudes are written in the basis p0 = cos²(ω/2), p1 = sin²(ω/2),
// p2 = 4·p0·p1 (as in M. Vicanek, "Matched Second Order Digital Filters").
import { CUT_ORDERS, MAX_SECTION_Q, clampQ, butterworthQ } from "./analog.js";

export const DESIGN_FS = 48000;
export const CACHE_LIMIT = 128;

export function sectionValid(s) {
  if (!s) return false;
  for (let i = 0; i < 5; i++) if (!Number.isFinite(s[i])) return false;
  const a1 = s[3], a2 = s[4];
  return Math.abs(a1) < 2 && a2 < 1 && a2 > Math.abs(a1) - 1;
}

export function invertSection(s) {
  const b0 = s[0];
  return [1 / b0, s[3] / b0, s[4] / b0, s[1] / b0, s[2] / b0];
}

export function shelfBiquadDb(s, f, fs = DESIGN_FS) {
  const w = (2 * Math.PI * f) / fs;
  const c1 = Math.cos(w), s1 = Math.sin(w), c2 = Math.cos(2 * w), s2 = Math.sin(2 * w);
  const nr = s[0] + s[1] * c1 + s[2] * c2, ni = s[1] * s1 + s[2] * s2;
  const dr = 1 + s[3] * c1 + s[4] * c2, di = s[3] * s1 + s[4] * s2;
  return 10 * Math.log10(Math.max(nr * nr + ni * ni, 1e-300) / Math.max(dr * dr + di * di, 1e-300));
}

// Gauss–Jordan elimination with partial pivoting; null on failure.
export function solveLinear(A, b) {
  const n = b.length;
  const M = A.map((row, i) => [...row, b[i]]);
  for (let c = 0; c < n; c++) {
    let p = c;
    for (let r = c + 1; r < n; r++) if (Math.abs(M[r][c]) > Math.abs(M[p][c])) p = r;
    const piv = M[p][c];
    if (!Number.isFinite(piv) || Math.abs(piv) < 1e-30) return null;
    if (p !== c) { const t = M[p]; M[p] = M[c]; M[c] = t; }
    for (let k = c; k <= n; k++) M[c][k] /= piv;
    for (let r = 0; r < n; r++) {
      if (r === c) continue;
      const fct = M[r][c];
      if (fct === 0) continue;
      for (let k = c; k <= n; k++) M[r][k] -= fct * M[c][k];
    }
  }
  const x = M.map((row) => row[n]);
  return x.every(Number.isFinite) ? x : null;
}

export function factorSpectrum(E0, E1, E2) {
  if (!(E0 >= 0) || !(E1 >= 0)) return null;
  const r0 = Math.sqrt(E0), r1 = Math.sqrt(E1);
  const W = (r0 + r1) / 2;
  const disc = W * W + E2;
  if (!(disc >= 0)) return null;
  const c0 = (W + Math.sqrt(disc)) / 2;
  if (!(Math.abs(c0) >= 1e-30)) return null;
  return [c0, (r0 - r1) / 2, -E2 / (4 * c0)];
}

export function factorBiquad(B1, B2, A1, A2) {
  const n = factorSpectrum(1, B1, B2), d = factorSpectrum(1, A1, A2);
  if (!n || !d) return null;
  const s = [n[0] / d[0], n[1] / d[0], n[2] / d[0], d[1] / d[0], d[2] / d[0]];
  return sectionValid(s) ? s : null;
}

function basisAt(wx) {
  const p1 = Math.sin(wx / 2) ** 2, p0 = 1 - p1;
  return [p0, p1, 4 * p0 * p1];
}

export function exactLowpass(f0, Q, fs = DESIGN_FS) {
  const w0 = (2 * Math.PI * f0) / fs;
  const h = (x) => 1 / ((1 - x * x) ** 2 + (x / Q) ** 2);
  const hNy = h(Math.PI / w0);
  const xm = 0.5 * Math.max(0.5, Math.sqrt(Math.max(0, 1 - 1 / (2 * Q * Q))));
  const A = [], b = [];
  for (const x of [xm, 2 * xm, 1]) {
    const [p0, p1, p2] = basisAt(w0 * x), hx = h(x);
    A.push([p2, (hNy - hx) * p1, -hx * p2]);
    b.push((hx - 1) * p0);
  }
  const s = solveLinear(A, b);
  return s ? factorBiquad(hNy * s[1], s[0], s[1], s[2]) : null;
}

export function cancelledLowpass(f0, Q, fs = DESIGN_FS) {
  const w0 = (2 * Math.PI * f0) / fs;
  const h = (x) => 1 / ((1 - x * x) ** 2 + (x / Q) ** 2);
  const A = [], b = [];
  for (const x of [0.6, 1]) {
    const [p0, p1] = basisAt(w0 * x), hx = h(x);
    A.push([p1, -hx * p1]);
    b.push((hx - 1) * p0);
  }
  const s = solveLinear(A, b);
  return s ? factorBiquad(s[0], 0, s[1], 0) : null;
}

const LPZ1 = -0.66716386, LPZ2 = -0.091036, HPZ2 = -0.58571093;
const sqCoeffs = (c) => [(c[0] + c[1] + c[2]) ** 2, (c[0] - c[1] + c[2]) ** 2, -4 * c[0] * c[2]];

// First-order-like section built from fixed zeros; its low-pass and high-pass
// forms are power complementary and cross at f0.
export function complementaryCut(highCut, f0, fs = DESIGN_FS) {
  const lpn = [1, -(LPZ1 + LPZ2), LPZ1 * LPZ2];
  const hpn = [1, -(1 + HPZ2), HPZ2];
  const El = sqCoeffs(lpn), Eh = sqCoeffs(hpn);
  const [p0, p1, p2] = basisAt((2 * Math.PI * f0) / fs);
  const l = El[0] * p0 + El[1] * p1 + El[2] * p2;
  const h = Eh[0] * p0 + Eh[1] * p1 + Eh[2] * p2;
  const hs = Math.sqrt(l / h), hs2 = hs * hs;
  const d = factorSpectrum(El[0] + hs2 * Eh[0], El[1] + hs2 * Eh[1], El[2] + hs2 * Eh[2]);
  if (!d) return null;
  const num = highCut ? lpn : hpn.map((c) => c * hs);
  const s = [num[0] / d[0], num[1] / d[0], num[2] / d[0], d[1] / d[0], d[2] / d[0]];
  return sectionValid(s) ? s : null;
}

const clampF = (f0, fs) => Math.min(Math.max(f0, 10), 0.49 * fs);

export function makeDigitalHighCutCoeffs(f0, q, slope, fs = DESIGN_FS) {
  const n = CUT_ORDERS[slope];
  f0 = clampF(f0, fs);
  q = clampQ(q);
  const out = [];
  if (n & 1) {
    const s = complementaryCut(true, f0, fs);
    if (s) out.push(s);
  }
  for (let k = 0; k < (n >> 1); k++) {
    let sq = butterworthQ(k, n);
    if (k === 0) sq *= q;
    sq = Math.min(sq, MAX_SECTION_Q);
    const s = exactLowpass(f0, sq, fs) || cancelledLowpass(f0, sq, fs);
    if (s) out.push(s);
  }
  return out;
}

const shelfZeta = (q) => 1 / Math.sqrt(2 * Math.pow(q, 0.939509));

function shelfPrototype(high, g, q) {
  const zeta = shelfZeta(q);
  const rootA = Math.pow(10, (high ? g : -g) / 40);
  const highGain = rootA * rootA;
  const rz = 1 / Math.sqrt(rootA), rp = Math.sqrt(rootA);
  const H = (x) => highGain * highGain
    * ((rz * rz - x * x) ** 2 + (2 * zeta * rz * x) ** 2)
    / ((rp * rp - x * x) ** 2 + (2 * zeta * rp * x) ** 2);
  return { zeta, rootA, rz, rp, H };
}

export function extremaShelf(high, f0, g, q, fs = DESIGN_FS) {
  const { zeta, rz, rp, H } = shelfPrototype(high, g, q);
  const w0 = (2 * Math.PI * f0) / fs;
  const shape = 4 * zeta * zeta - 2;
  const N1 = rz * rz * shape, N0 = rz ** 4, D1 = rp * rp * shape, D0 = rp ** 4;
  const qa = D1 - N1, qb = 2 * (D0 - N0), qc = N1 * D0 - N0 * D1;
  const disc = qb * qb - 4 * qa * qc;
  if (Math.abs(qa) < 1e-30 || !(disc > 0)) return null;
  const y0 = (-qb - Math.sqrt(disc)) / (2 * qa), y1 = (-qb + Math.sqrt(disc)) / (2 * qa);
  if (!(y0 > 0 && y1 > 0)) return null;
  const lo = Math.sqrt(Math.min(y0, y1)), hi = Math.sqrt(Math.max(y0, y1));
  const hNy = H(Math.PI / w0);
  const at = (x) => {
    const p1 = Math.sin((w0 * x) / 2) ** 2, p0 = 1 - p1, p2 = 4 * p0 * p1;
    const dp1 = 0.5 * w0 * Math.sin(w0 * x);
    return { p0, p1, p2, dp0: -dp1, dp1, dp2: 4 * dp1 * (1 - 2 * p1), h: H(x) };
  };
  let dual = null, edge = null;
  {
    const A = [], b = [];
    for (const x of [lo, hi]) {
      const P = at(x);
      A.push([P.p1, P.p2, -P.h * P.p1, -P.h * P.p2]); b.push((P.h - 1) * P.p0);
      A.push([P.dp1, P.dp2, -P.h * P.dp1, -P.h * P.dp2]); b.push((P.h - 1) * P.dp0);
    }
    const s = solveLinear(A, b);
    if (s) dual = factorBiquad(s[0], s[1], s[2], s[3]);
  }
  {
    const P = at(lo);
    const A = [
      [P.p2, (hNy - P.h) * P.p1, -P.h * P.p2],
      [P.dp2, (hNy - P.h) * P.dp1, -P.h * P.dp2],
      [w0 * w0, ((hNy - 1) * w0 * w0) / 4, -w0 * w0],
    ];
    const b = [(P.h - 1) * P.p0, (P.h - 1) * P.dp0, shape * (1 / (rz * rz) - 1 / (rp * rp))];
    const s = solveLinear(A, b);
    if (s) edge = factorBiquad(hNy * s[1], s[0], s[1], s[2]);
  }
  if (!dual && !edge) return null;
  const ratio = (hi * f0) / (fs / 2);
  const projected = Math.min(1, Math.max(0, 4.95572705688 * (ratio - 0.86104947895)));
  const t = Math.min(1, Math.max(0, (ratio - 0.94955) / 0.0008));
  const weight = !dual ? 1 : !edge ? 0 : projected + (1 - projected) * t * t * (3 - 2 * t);
  const base = dual || edge, other = edge || dual;
  const s = base.map((c, i) => c + weight * (other[i] - c));
  if (!high) { const G = Math.pow(10, g / 20); s[0] *= G; s[1] *= G; s[2] *= G; }
  return sectionValid(s) ? s : null;
}

function polePair(r, w0, zeta) {
  const a = r * w0;
  const ang = Math.min(a * Math.sqrt(1 - zeta * zeta), 0.995 * Math.PI);
  return [-2 * Math.exp(-zeta * a) * Math.cos(ang), Math.exp(-2 * zeta * a)];
}

function matchedPoleZeroShelf(high, f0, g, q, fs) {
  const A = Math.pow(10, g / 20);
  const zeta = shelfZeta(q);
  const w0 = (2 * Math.PI * f0) / fs;
  const zr = Math.pow(A, high ? -0.25 : 0.25), pr = 1 / zr;
  const [n1, n2] = polePair(zr, w0, zeta), [d1, d2] = polePair(pr, w0, zeta);
  const dc = (1 + d1 + d2) / (1 + n1 + n2) * (high ? 1 : A);
  const s = [dc, n1 * dc, n2 * dc, d1, d2];
  return { s: sectionValid(s) ? s : null, maxRadius: Math.max(zr, pr) };
}

function constrainedShelf(high, f0, g, q, fs) {
  const { zeta, rootA, H } = shelfPrototype(high, g, q);
  const fc = (2 * f0) / fs;
  const hNy = H(1 / fc);
  const delta = (4 * zeta * zeta - 2) * (rootA - 1 / rootA) * 4 / (Math.PI * Math.PI * fc * fc);
  const rows = [], rhs = [];
  for (const fn of [fc * (1 - Math.pow(2, -q)), fc]) {
    const phi = Math.sin((Math.PI * fn) / 2) ** 2, h = H(fn / fc);
    rows.push([(1 - h) * phi * (1 - phi), (hNy - h) * phi * phi]);
    rhs.push((h - 1) * (1 - phi) - delta * phi * (1 - phi));
  }
  const det = rows[0][0] * rows[1][1] - rows[0][1] * rows[1][0];
  if (!(Math.abs(det) > 1e-20)) return null;
  const al1 = (rhs[0] * rows[1][1] - rows[0][1] * rhs[1]) / det;
  const al2 = (rows[0][0] * rhs[1] - rhs[0] * rows[1][0]) / det;
  const be1 = al1 + delta, be2 = hNy * al2;
  if (!(al2 > 0 && be2 > 0)) return null;
  const V = (1 + Math.sqrt(al2)) / 2, Wn = (1 + Math.sqrt(be2)) / 2;
  const dC = (al1 - al2) / 4, nC = (be1 - be2) / 4;
  if (!(V * V + dC > 0 && Wn * Wn + nC > 0)) return null;
  const a0 = (V + Math.sqrt(V * V + dC)) / 2, b0 = (Wn + Math.sqrt(Wn * Wn + nC)) / 2;
  const s = [b0 / a0, (1 - Wn) / a0, -nC / (4 * b0 * a0), (1 - V) / a0, -dC / (4 * a0 * a0)];
  if (!high) { const G = Math.pow(10, g / 20); s[0] *= G; s[1] *= G; s[2] *= G; }
  return sectionValid(s) ? s : null;
}

function rootsPoly(scale, d, w0) {
  if (d >= 1) {
    const r = Math.sqrt(d * d - 1);
    const z1 = Math.exp(scale * (-d + r) * w0), z2 = Math.exp(scale * (-d - r) * w0);
    return [-(z1 + z2), z1 * z2];
  }
  const R = Math.exp(-scale * d * w0), th = scale * Math.sqrt(1 - d * d) * w0;
  return [-2 * R * Math.cos(th), R * R];
}

export function makeDigitalShelfCoeffs(high, f0, g, q, slope, fs = DESIGN_FS) {
  const n = CUT_ORDERS[slope];
  f0 = clampF(f0, fs);
  q = clampQ(q);
  if (!(Math.abs(g) >= 1e-12)) return [];
  const A = Math.pow(10, g / 20);
  const zs = Math.pow(A, 1 / (2 * n)), ps = Math.pow(A, -1 / (2 * n));
  const w0 = (2 * Math.PI * f0) / fs;
  if (n === 2) {
    const ex = extremaShelf(high, f0, g, q, fs);
    if (ex) return [ex];
    const mz = matchedPoleZeroShelf(high, f0, g, q, fs);
    const con = constrainedShelf(high, f0, g, q, fs);
    if (mz.s && con) {
      const tq = Math.min(1, Math.max(0, (q - 2.75) / 0.5));
      const tr = Math.min(1, Math.max(0, (0.475 * fs - mz.maxRadius * f0) / (0.025 * fs)));
      const t = tq * tr;
      return [con.map((c, i) => c + t * (mz.s[i] - c))];
    }
    if (mz.s) return [mz.s];
    if (con) return [con];
  }
  const out = [];
  if (n & 1) {
    const z = Math.exp(-zs * w0), p = Math.exp(-ps * w0);
    const k = ((zs / ps) * (1 - p)) / (1 - z);
    out.push([k, -k * z, 0, -p, 0]);
  }
  for (let k = 0; k < (n >> 1); k++) {
    let sq = butterworthQ(k, n);
    if (k === 0) sq *= n === 2 ? Math.pow(q, 0.47) : Math.pow(q, 15 / 32);
    const d = 1 / (2 * sq);
    const [n1, n2] = rootsPoly(zs, d, w0), [d1, d2] = rootsPoly(ps, d, w0);
    const sc = ((zs / ps) ** 2 * (1 + d1 + d2)) / (1 + n1 + n2);
    out.push([sc, n1 * sc, n2 * sc, d1, d2]);
  }
  if (high) {
    for (let i = 0; i < out.length; i++) out[i] = invertSection(out[i]);
    if (out.length) { out[0][0] *= A; out[0][1] *= A; out[0][2] *= A; }
  }
  return out;
}

// ---- caches ---------------------------------------------------------------
function makeCache() {
  const map = new Map();
  return {
    get(key, make) {
      let v = map.get(key);
      if (v === undefined) {
        if (map.size >= CACHE_LIMIT) map.clear();
        v = make();
        map.set(key, v);
      }
      return v;
    },
    get size() { return map.size; },
    clear() { map.clear(); },
  };
}
export const highCutCache = makeCache();
export const shelfCache = makeCache();

export function highCutSections(f0, q, slope, fs = DESIGN_FS) {
  return highCutCache.get(f0 + "|" + q + "|" + slope + "|" + fs, () => makeDigitalHighCutCoeffs(f0, q, slope, fs));
}
export function shelfSections(high, f0, g, q, slope, fs = DESIGN_FS) {
  return shelfCache.get((high ? "H" : "L") + f0 + "|" + g + "|" + q + "|" + slope + "|" + fs,
    () => makeDigitalShelfCoeffs(high, f0, g, q, slope, fs));
}

// Sum of section magnitudes in dB. One logarithm per call: the section
// ratios are multiplied, falling back to a sum of logs if that under- or
// overflows. The trigonometry of the last frequency is reused, since a lane
// evaluates all its bands at one frequency in turn.
let trigF = NaN, trigFs = NaN, tc1 = 1, ts1 = 0, tc2 = 1, ts2 = 0;
export function sectionsDb(secs, f, fs = DESIGN_FS) {
  if (secs.length === 0) return 0;
  if (f !== trigF || fs !== trigFs) {
    const w = (2 * Math.PI * f) / fs;
    tc1 = Math.cos(w); ts1 = Math.sin(w); tc2 = 2 * tc1 * tc1 - 1; ts2 = 2 * ts1 * tc1;
    trigF = f; trigFs = fs;
  }
  const c1 = tc1, s1 = ts1, c2 = tc2, s2 = ts2;
  let prod = 1;
  for (let i = 0; i < secs.length; i++) {
    const s = secs[i];
    const nr = s[0] + s[1] * c1 + s[2] * c2, ni = s[1] * s1 + s[2] * s2;
    const dr = 1 + s[3] * c1 + s[4] * c2, di = s[3] * s1 + s[4] * s2;
    prod *= Math.max(nr * nr + ni * ni, 1e-300) / Math.max(dr * dr + di * di, 1e-300);
  }
  if (prod > 1e-290 && prod < 1e290) return 10 * Math.log10(prod);
  let db = 0;
  for (const s of secs) db += shelfBiquadDb(s, f, fs);
  return db;
}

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

export function digitalHighCutDb(f, f0, q, slope) {
  return sectionsDb(highCutSections(f0, q, slope), f);
}
export function digitalShelfDb(high, f, f0, g, q, slope) {
  return sectionsDb(shelfSections(high, f0, g, q, slope), f);
}
