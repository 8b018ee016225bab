// Display model of the EQP-1A style program equaliser, from the processor's
// measured tables (generated copies) and the same lookup rules.
import {
  PL_LB_G, PL_LB_F, PL_LA_A, PL_LA_F, PL_IX_BS, PL_IX_BF, PL_IX_AS, PL_IX_AF,
  PL_HB_G, PL_HB_Q, PL_HB_F, PL_AX_A, PL_AX_F, PL_HC_G, PL_HC_Q, PL_HC_F, PL_HA_A, PL_HA_F,
} from "#gen/eqp1a.js";

const knob = (v) => { const x = Number(v); return Number.isFinite(x) ? Math.min(10, Math.max(0, x)) : 0; };
const sel = (v, max) => { const x = Math.trunc(Number(v)); return Number.isFinite(x) ? Math.min(max, Math.max(0, x)) : 0; };

export function row21(T, k, col) {
  const p = 2 * k, i = Math.min(Math.floor(p), 19), u = p - i;
  return T[i][col] + (T[i + 1][col] - T[i][col]) * u;
}
export function bilinear11(T, b, a) {
  const i = Math.min(Math.floor(b), 9), j = Math.min(Math.floor(a), 9);
  const fb = b - i, fa = a - j;
  return T[i][j] * (1 - fb) * (1 - fa) + T[i + 1][j] * fb * (1 - fa)
    + T[i][j + 1] * (1 - fb) * fa + T[i + 1][j + 1] * fb * fa;
}
export function correction(T, c, boost, bw) {
  const e = Math.min(Math.floor(bw), 9), fd = bw - e;
  const r = T[c].map((row) => row[e] + (row[e + 1] - row[e]) * fd);
  const o = Math.min(10, Math.max(2.5, boost));
  if (o <= 5) return r[0] + ((o - 2.5) * (r[1] - r[0])) / 2.5;
  if (o <= 7.5) return r[1] + ((o - 5) * (r[2] - r[1])) / 2.5;
  return r[2] + ((o - 7.5) * (r[3] - r[2])) / 2.5;
}

// |1 − a·(jf/fc)/(1 + jf/fc)|²
function cutPower(f, fc, a) {
  const y = f / fc, d = 1 + y * y;
  const re = 1 - (a * y * y) / d, im = -(a * y) / d;
  return re * re + im * im;
}
// 20·log10|1 − a·(jf/fc)/(1 + jf/fc)|
export function cutTerm(f, fc, a) {
  return 10 * Math.log10(Math.max(cutPower(f, fc, a), 1e-300));
}

const VINTAGE_DB = 20 * Math.log10(1.1406690713);

// The knob settings turned into section parameters; done once per setting.
export function pultecSections(p) {
  const lowSel = sel(p.plLowFreq, 3), highSel = sel(p.plHighFreq, 6), attSel = sel(p.plAttenSel, 2);
  const lb = knob(p.plLowBoost), la = knob(p.plLowAtten), hb = knob(p.plHighBoost), bw = knob(p.plHighQ), ha = knob(p.plHighAtten);
  const B = row21(PL_LB_G, lb, lowSel) * bilinear11(PL_IX_BS, lb, la);
  const fcb = row21(PL_LB_F, lb, lowSel) * bilinear11(PL_IX_BF, lb, la);
  const A = row21(PL_LA_A, la, lowSel) * bilinear11(PL_IX_AS, lb, la);
  const fca = row21(PL_LA_F, la, lowSel) * bilinear11(PL_IX_AF, lb, la);
  const hGain = row21(PL_HB_G, hb, highSel) * correction(PL_HC_G, highSel, hb, bw);
  const hQ = row21(PL_HB_Q, hb, highSel) * correction(PL_HC_Q, highSel, hb, bw);
  // The boost bell |(x² + x·A/Q + 1)/(x² + x/(A·Q) + 1)|² with A = √G, Q limited to 0.1 … 5.
  const G = Math.pow(10, hGain / 20), Qc = Math.min(5, Math.max(0.1, hQ));
  return {
    hNum: G / (Qc * Qc), hDen: 1 / (G * Qc * Qc),
    on: !!p.pultec, unity: !!p.pultecUnity,
    low: B > 1e-4 || A > 1e-4, B, fcb, A, fca,
    hGain, hQ,
    hF: row21(PL_HB_F, hb, highSel) * correction(PL_HC_F, highSel, hb, bw),
    auxA: row21(PL_AX_A, hb, highSel), auxF: row21(PL_AX_F, hb, highSel),
    haA: row21(PL_HA_A, ha, attSel), haF: row21(PL_HA_F, ha, attSel),
  };
}

// The sections' power ratios are multiplied and logged once.
export function pultecSectionsDb(s, f) {
  if (!s.on) return 0;
  let p = cutPower(f, 15041.9643, 0.0407951);
  if (s.low) {
    const yb = f / s.fcb, ya = f / s.fca;
    const db_ = 1 + yb * yb, da = 1 + ya * ya;
    const re = 1 + s.B / db_ - s.A / da;
    const im = -(s.B * yb) / db_ + (s.A * ya) / da;
    p *= Math.max(re * re + im * im, 1e-300);
  }
  if (s.hGain > 0.01) {
    const w = f / s.hF, a = 1 - w * w, w2 = w * w;
    p *= Math.max(a * a + w2 * s.hNum, 1e-300) / Math.max(a * a + w2 * s.hDen, 1e-300);
    p /= Math.max(cutPower(f, s.auxF, s.auxA), 1e-300);
  }
  if (s.haA > 1e-4) p *= cutPower(f, s.haF, s.haA);
  return 10 * Math.log10(Math.max(p, 1e-300)) + (s.unity ? 0 : VINTAGE_DB);
}
