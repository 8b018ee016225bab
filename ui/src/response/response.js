// Magnitude models of the equaliser as the scope draws them: one per band
// type, the saturation bands, the master stages and the lane sums.
import { TYPE, CHANNEL, NB, isStructuralType } from "../constants.js";
import {
  clampQ, CUT_ORDERS, bellEval, bellSlopeEval, shelfEval, notchDb, bandPassDb, flatTiltDb, cutEval, briteHpDb,
} from "./analog.js";
import { DESIGN_FS, highCutSections, shelfSections, sectionPowers, powersDb, gridBasis, powersAddInto } from "./digital.js";
import { pultecSections, pultecSectionsDb } from "./pultec.js";

export const AIR_FREQS = Object.freeze([12000, 20000, 32000]);
const SAT_RATE_FACTOR = [1, 4, 8];

// Master-stage and global inputs, refreshed once per frame by the caller.
export const params = {
  amount: 100, phaseMode: 0, tilt: 0, airLevel: 0, airTone: 1, satQuality: 1, hostFs: 48000,
  satTabOpen: false, pultec: pultecSections({ pultec: false }),
};
let pultecKey = "";

export function setResponseParams(p) {
  for (const k of ["amount", "phaseMode", "tilt", "airLevel", "airTone", "satQuality", "hostFs", "satTabOpen"]) {
    if (k in p) params[k] = p[k];
  }
  const key = [p.pultec, p.pultecUnity, p.plLowFreq, p.plHighFreq, p.plAttenSel, p.plLowBoost,
    p.plLowAtten, p.plHighBoost, p.plHighQ, p.plHighAtten].join("|");
  if (key !== pultecKey) { pultecKey = key; params.pultec = pultecSections(p); }
}

export function paramsFromModel(model, extra = {}) {
  const g = model.globals;
  const sv = (n) => g[n].getScaledValue();
  return {
    amount: sv("amount"), phaseMode: model.comboIndex(g.phaseMode, 3), tilt: sv("tilt"),
    airLevel: sv("airLevel"), airTone: model.comboIndex(g.airTone, 2), satQuality: model.comboIndex(g.satQuality, 2),
    hostFs: model.hostFs, pultec: !!g.pultec.getValue(), pultecUnity: !!g.pultecUnity.getValue(),
    plLowFreq: model.comboIndex(g.plLowFreq, 3), plHighFreq: model.comboIndex(g.plHighFreq, 6),
    plAttenSel: model.comboIndex(g.plAttenSel, 2), plLowBoost: sv("plLowBoost"), plLowAtten: sv("plLowAtten"),
    plHighBoost: sv("plHighBoost"), plHighQ: sv("plHighQ"), plHighAtten: sv("plHighAtten"), ...extra,
  };
}

const amountFactor = () => (Number.isFinite(params.amount) ? params.amount : 100) / 100;

// ---- matched display models (phase mode 3) --------------------------------
export function bellMag(x, g, q) {
  const G = Math.pow(10, g / 20), c = (1 - x * x) ** 2, x2q = (x * x) / (q * q);
  return Math.sqrt((c + x2q * G) / (c + x2q / G));
}
export function highShelfMag(x, g, q) {
  const s = Math.pow(10, g / 80), u = s * x, v = x / s;
  return Math.sqrt(((1 - u * u) ** 2 + (u / q) ** 2) / ((1 - v * v) ** 2 + (v / q) ** 2));
}
export function lowShelfMag(x, g, q) {
  return Math.pow(10, g / 20) * highShelfMag(x, -g, q);
}

// The display follows the processor only up to Nyquist; above it the value at
// Nyquist is held so the bilinear frequency map stays finite.
const warpedRatio = (f, f0) => {
  const fe = Math.min(f, 0.4999999 * DESIGN_FS);
  return Math.tan((Math.PI * fe) / DESIGN_FS) / Math.tan((Math.PI * f0) / DESIGN_FS);
};

export function fitBandDb(type, f, f0, g, q, slope) {
  let m;
  const isCut = type === TYPE.LOW_CUT || type === TYPE.HIGH_CUT;
  if (!isCut && g >= 0) {
    const x = f / f0;
    if (type === TYPE.BELL) m = bellMag(x, g, q * Math.pow(10, (3 - g) / 40));
    else m = type === TYPE.LOW_SHELF ? lowShelfMag(x, g, q) : highShelfMag(x, g, q);
  } else {
    const x = warpedRatio(f, f0);
    if (type === TYPE.BELL) {
      const w0 = (2 * Math.PI * f0) / DESIGN_FS;
      const u = q / w0;
      const r = u - 0.05242098 / Math.max(u - 0.07150168, 1e-12);
      const qEff = Math.pow(10, (6 - Math.abs(g)) / 80) * Math.sin(w0) * Math.max(0.00661159, r);
      m = bellMag(x, g / 2, qEff) ** 2;
    } else if (type === TYPE.LOW_SHELF) m = lowShelfMag(x, g / 2, q) ** 2;
    else if (type === TYPE.HIGH_SHELF) m = highShelfMag(x, g / 2, q) ** 2;
    else {
      const low = type === TYPE.LOW_CUT;
      const P = CUT_ORDERS[slope] / 2;
      const vs = (n) => 1 / Math.sqrt(1 + Math.pow(x, low ? -2 * n : 2 * n));
      if (P < 2) m = vs(P) ** 2;
      else {
        const den = Math.sqrt((1 - x * x) ** 2 + (x * x) / (q * q));
        const res = low ? (x * x) / den : 1 / den;
        m = res * res * (P > 2 ? vs(P - 2) ** 2 : 1);
      }
    }
  }
  return 20 * Math.log10(Math.max(Number.isNaN(m) ? 0 : m, 1e-300));
}

// ---- equaliser band ---------------------------------------------------------
// A band's model prepared once for its inputs: f => dB.
export function prepareBand(b, combined, amt) {
  const type = b.type, f0 = b.f, slope = b.slope;
  let q = clampQ(b.q);
  const structural = isStructuralType(type);
  const g = structural ? b.g : b.g * amt;
  if (combined) {
    if (((type === TYPE.BELL || type === TYPE.LOW_SHELF || type === TYPE.HIGH_SHELF) && Math.abs(g) > 0.005)
      || type === TYPE.LOW_CUT || type === TYPE.HIGH_CUT) {
      return (f) => fitBandDb(type, f, f0, g, q, slope);
    }
    if (!structural && b.g >= -0.005) q = Math.max(0.025, 0.857 * q);
  }
  switch (type) {
    case TYPE.BELL: return bellSlopeEval(f0, g, q, slope);
    case TYPE.LOW_SHELF:
    case TYPE.HIGH_SHELF: {
      const pw = sectionPowers(shelfSections(type === TYPE.HIGH_SHELF, f0, g, q, slope));
      return withPowers((f) => powersDb(pw, f), pw);
    }
    case TYPE.LOW_CUT: return cutEval(f0, q, slope);
    case TYPE.HIGH_CUT: {
      const pw = sectionPowers(highCutSections(f0, q, slope));
      return withPowers((f) => powersDb(pw, f), pw);
    }
    case TYPE.NOTCH: return (f) => notchDb(f, f0, q);
    case TYPE.TILT_SHELF: return sum2(shelfEval(false, f0, -g / 2), shelfEval(true, f0, g / 2));
    case TYPE.SWORD: return sum2(bellEval(f0, g, clampQ(4 * q)), bellEval(f0, 0.35 * g, clampQ(0.5 * q)));
    case TYPE.FLAT_TOP: {
      const W = Math.pow(2, 0.5 * Math.min(6, Math.max(0.5, Math.SQRT2 / q)));
      return sum2(shelfEval(true, f0 / W, g), shelfEval(true, f0 * W, -g));
    }
    case TYPE.ALLPASS: return () => 0;
    case TYPE.PASSIVE_LO: {
      const att = Math.min(10, Math.max(0, b.q));
      return sum2(shelfEval(false, f0, Math.max(g, 0)), bellEval(2.8 * f0, -att, 0.9));
    }
    case TYPE.PASSIVE_HI_PLUS: return bellEval(f0, Math.max(g, 0), Math.min(2.5, Math.max(0.35, q)));
    case TYPE.PASSIVE_HI_MINUS: return shelfEval(true, f0, Math.min(g, 0));
    case TYPE.PUNCH_BELL: return bellEval(f0, g, clampQ(q * (1 + Math.abs(g) / 9)));
    case TYPE.PUNCH_LS: return sum2(shelfEval(false, f0, g), bellEval(1.35 * f0, -0.18 * g, 1.2));
    case TYPE.PUNCH_HS: return sum2(shelfEval(true, f0, g), bellEval(0.75 * f0, -0.18 * g, 1.2));
    case TYPE.BRIT_HP: return (f) => briteHpDb(f, f0);
    case TYPE.BRIT_LS: return sum2(shelfEval(false, 0.7 * f0, g / 2), shelfEval(false, 1.6 * f0, g / 2));
    case TYPE.BRIT_BELL: return bellEval(f0, g, clampQ(0.5 * q));
    case TYPE.FLAT_TILT: return (f) => flatTiltDb(f, f0, g);
    case TYPE.BAND_PASS: return (f) => bandPassDb(f, f0, q);
    default: return () => 0;
  }
}
const sum2 = (a, b) => (f) => a(f) + b(f);
const withPowers = (fn, pw) => { fn.pw = pw; return fn; };

// Lane sums evaluate the same band record at every pixel; the prepared model
// is kept with the record and rebuilt only when its inputs change.
const prepared = new WeakMap();
function preparedFor(b, combined, amt) {
  const m = prepared.get(b);
  if (m && m.type === b.type && m.f === b.f && m.g === b.g && m.q === b.q && m.slope === b.slope
    && m.combined === combined && m.amt === amt) return m.fn;
  const fn = prepareBand(b, combined, amt);
  prepared.set(b, { type: b.type, f: b.f, g: b.g, q: b.q, slope: b.slope, combined, amt, fn });
  return fn;
}

export function bandMag(b, f, combined, amt) {
  return preparedFor(b, combined, amt)(f);
}

// ---- saturation band (RBJ cookbook biquads at the oversampled rate) --------
const KAS_FAMILY = (() => {
  const fam = [];
  for (const t of [TYPE.BELL, TYPE.SWORD, TYPE.FLAT_TOP, TYPE.PASSIVE_HI_PLUS, TYPE.PUNCH_BELL, TYPE.BRIT_BELL]) fam[t] = "bell";
  for (const t of [TYPE.LOW_SHELF, TYPE.PASSIVE_LO, TYPE.PUNCH_LS, TYPE.BRIT_LS]) fam[t] = "ls";
  for (const t of [TYPE.HIGH_SHELF, TYPE.PASSIVE_HI_MINUS, TYPE.PUNCH_HS]) fam[t] = "hs";
  return fam;
})();
export const kasFamily = (type) => KAS_FAMILY[type] || null;

export function rbjCoeffs(family, f0, gainDb, q, fs) {
  const w0 = (2 * Math.PI * Math.min(Math.max(f0, 10), 0.47 * fs)) / fs;
  const A = Math.pow(10, gainDb / 40), cw = Math.cos(w0), alpha = Math.sin(w0) / (2 * q);
  const sA = 2 * Math.sqrt(A) * alpha;
  if (family === "bell") return [1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A];
  if (family === "ls") {
    return [A * ((A + 1) - (A - 1) * cw + sA), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sA),
      (A + 1) + (A - 1) * cw + sA, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sA];
  }
  return [A * ((A + 1) + (A - 1) * cw + sA), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sA),
    (A + 1) - (A - 1) * cw + sA, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sA];
}

function prepareKas(b) {
  const family = kasFamily(b.type);
  if (!family) return null;
  const fs = params.hostFs * SAT_RATE_FACTOR[Math.min(2, Math.max(0, params.satQuality | 0))];
  const gain = Math.min(12, Math.max(0, b.g));
  const q = Math.max(0.05, Math.min(10, Math.max(0.1, b.q)));
  return { c: rbjCoeffs(family, b.f, gain, q, fs), fs };
}
const kasPrepared = new WeakMap();

export function kasMag(b, f) {
  let m = kasPrepared.get(b);
  if (!m || m.type !== b.type || m.f !== b.f || m.g !== b.g || m.q !== b.q
    || m.hostFs !== params.hostFs || m.satQuality !== params.satQuality) {
    m = { type: b.type, f: b.f, g: b.g, q: b.q, hostFs: params.hostFs, satQuality: params.satQuality, p: prepareKas(b) };
    kasPrepared.set(b, m);
  }
  if (!m.p) return 0;
  const { c, fs } = m.p;
  const w = (2 * Math.PI * Math.min(f, 0.499 * fs)) / fs;
  const c1 = Math.cos(w), s1 = Math.sin(w), c2 = 2 * c1 * c1 - 1, s2 = 2 * s1 * c1;
  const nr = c[0] + c[1] * c1 + c[2] * c2, ni = -(c[1] * s1 + c[2] * s2);
  const dr = c[3] + c[4] * c1 + c[5] * c2, di = -(c[4] * s1 + c[5] * s2);
  return 10 * Math.log10(Math.max(nr * nr + ni * ni, 1e-30) / Math.max(dr * dr + di * di, 1e-30));
}

export function pultecMag(f) {
  return pultecSectionsDb(params.pultec, f);
}

// Tilt and air, prepared per parameter set.
let master = { key: "", tilt: null, airA: 0, airCorner2: 0 };
function masterFor() {
  const key = params.tilt + "|" + params.airLevel + "|" + params.airTone;
  if (master.key !== key) {
    const t = params.tilt;
    const tilt = Math.abs(t) >= 0.01 ? [shelfEval(false, 650, -t / 2), shelfEval(true, 650, t / 2)] : null;
    const corner = Math.min(AIR_FREQS[Math.min(2, Math.max(0, params.airTone | 0))], 21600);
    master = { key, tilt, airA: params.airLevel / 100, airCorner2: corner * corner };
  }
  return master;
}

export function masterDb(f) {
  const m = masterFor();
  let g = 0;
  if (m.tilt) g += m.tilt[0](f) + m.tilt[1](f);
  if (m.airA > 0.001) g += 20 * Math.log10(1 + m.airA / Math.sqrt(1 + m.airCorner2 / (f * f)));
  return g + pultecMag(f);
}

export function laneBands(bands, channel, layer) {
  const out = [];
  for (const b of bands) {
    if (!b.on || b.chan !== channel) continue;
    if (layer === "eq" && b.kas) continue;
    if (layer === "kas" && !b.kas) continue;
    out.push(b);
  }
  return out;
}

export function laneMag(f, bands, channel, layer, preList) {
  const list = preList || laneBands(bands, channel, layer);
  const combined = params.phaseMode === 3, amt = amountFactor();
  let g = 0;
  for (let i = 0; i < list.length; i++) {
    const b = list[i];
    g += b.kas ? kasMag(b, f) : bandMag(b, f, combined, amt);
  }
  if (channel === CHANNEL.STEREO && layer !== "kas") g += masterDb(f);
  return g;
}

// The lane over a whole frequency grid (the scope's per-pixel curve): each
// band is evaluated across the grid in turn, which keeps the inner loops
// tight. Equal to laneMag at every grid point.
export function laneCurve(freqs, bands, channel, layer, preList, out) {
  const n = freqs.length;
  if (!out || out.length !== n) out = new Float64Array(n);
  out.fill(0);
  const list = preList || laneBands(bands, channel, layer);
  const combined = params.phaseMode === 3, amt = amountFactor();
  for (let j = 0; j < list.length; j++) {
    const b = list[j];
    if (b.kas) { for (let i = 0; i < n; i++) out[i] += kasMag(b, freqs[i]); continue; }
    const ev = preparedFor(b, combined, amt);
    if (ev.pw) { powersAddInto(ev.pw, gridBasis(freqs), out); continue; }
    for (let i = 0; i < n; i++) out[i] += ev(freqs[i]);
  }
  if (channel === CHANNEL.STEREO && layer !== "kas") for (let i = 0; i < n; i++) out[i] += masterDb(freqs[i]);
  return out;
}

export function bandOnlyMag(b, f) {
  return b.kas ? kasMag(b, f) : bandMag(b, f, params.phaseMode === 3, amountFactor());
}

export function editCurveMag(f, bands) {
  return laneMag(f, bands, CHANNEL.STEREO, params.satTabOpen ? "kas" : "eq");
}

export function nodeCurveDb(i, bands, f, g, q) {
  const forced = { ...bands[i], on: true, f, g, q };
  if (i < NB && (forced.type === TYPE.LOW_CUT || forced.type === TYPE.HIGH_CUT)) return bandOnlyMag(forced, f);
  const list = bands.map((b, j) => (j === i ? forced : b));
  return laneMag(f, list, forced.chan, i < NB ? "eq" : "kas");
}
