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

const finiteOr = (v, d) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const clampTo = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const indexIn = (v, max, d) => {
  const x = typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : d;
  return clampTo(x, 0, max);
};

// The response models' inputs, made safe once: every model below reads these
// and nothing else. Non-finite values fall back to their neutral setting and
// everything is limited to its parameter's range (a tilt of 100 dB or an
// infinite air level is no input a processor could have).
export function responseParams(p = {}) {
  const hostFs = finiteOr(p.hostFs, 48000);
  return Object.freeze({
    amount: clampTo(finiteOr(p.amount, 100), 0, 200),
    phaseMode: indexIn(p.phaseMode, 3, 0),
    tilt: clampTo(finiteOr(p.tilt, 0), -6, 6),
    airLevel: clampTo(finiteOr(p.airLevel, 0), 0, 100),
    airTone: indexIn(p.airTone, 2, 1),
    satQuality: indexIn(p.satQuality, 2, 1),
    hostFs: hostFs >= 1000 && hostFs <= 1536000 ? hostFs : 48000,
    satTabOpen: p.satTabOpen === true,
    pultec: pultecSectionsFor(p),
  });
}

// The Pultec sections are designed once per knob setting.
let pultecKey = null, pultecMemo = null;
function pultecSectionsFor(p) {
  const key = [p.pultec === true, p.pultecUnity === true, p.plLowFreq, p.plHighFreq, p.plAttenSel, p.plLowBoost,
    p.plLowAtten, p.plHighBoost, p.plHighQ, p.plHighAtten].join("|");
  if (key !== pultecKey) {
    pultecKey = key;
    pultecMemo = pultecSections({ ...p, pultec: p.pultec === true, pultecUnity: p.pultecUnity === true });
  }
  return pultecMemo;
}

// The raw inputs as the model's states hold them.
export function paramsFromModel(model, extra = {}) {
  const g = model.globals;
  const sv = (n) => g[n].getScaledValue();
  const on = (n) => g[n].getValue() === true;
  return {
    amount: sv("amount"), phaseMode: model.comboIndex(g.phaseMode, 3), tilt: sv("tilt"),
    airLevel: sv("airLevel"), airTone: model.comboIndex(g.airTone, 2), satQuality: model.comboIndex(g.satQuality, 2),
    hostFs: model.hostFs, pultec: on("pultec"), pultecUnity: on("pultecUnity"),
    plLowFreq: model.comboIndex(g.plLowFreq, 3), plHighFreq: model.comboIndex(g.plHighFreq, 6),
    plAttenSel: model.comboIndex(g.plAttenSel, 2), plLowBoost: sv("plLowBoost"), plLowAtten: sv("plLowAtten"),
    plHighBoost: sv("plHighBoost"), plHighQ: sv("plHighQ"), plHighAtten: sv("plHighAtten"), ...extra,
  };
}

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

function prepareKas(b, hostFs, satQuality) {
  const family = kasFamily(b.type);
  if (!family) return null;
  const fs = hostFs * SAT_RATE_FACTOR[satQuality];
  const gain = Math.min(12, Math.max(0, b.g));
  const q = Math.max(0.05, Math.min(10, Math.max(0.1, b.q)));
  return { c: rbjCoeffs(family, b.f, gain, q, fs), fs };
}
const kasPrepared = new WeakMap();

// One saturation band at the saturation stage's rate (host rate times the
// oversampling of satQuality 0, 1, 2).
export function kasMag(b, f, hostFs = 48000, satQuality = 1) {
  let m = kasPrepared.get(b);
  if (!m || m.type !== b.type || m.f !== b.f || m.g !== b.g || m.q !== b.q
    || m.hostFs !== hostFs || m.satQuality !== satQuality) {
    m = { type: b.type, f: b.f, g: b.g, q: b.q, hostFs, satQuality, p: prepareKas(b, hostFs, satQuality) };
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

export function pultecMag(f, sections) {
  return pultecSectionsDb(sections, f);
}

// Tilt and air, prepared per parameter set.
let master = { key: "", tilt: null, airA: 0, airCorner2: 0 };
function masterFor(p) {
  const key = p.tilt + "|" + p.airLevel + "|" + p.airTone;
  if (master.key !== key) {
    const t = p.tilt;
    const tilt = Math.abs(t) >= 0.01 ? [shelfEval(false, 650, -t / 2), shelfEval(true, 650, t / 2)] : null;
    const corner = Math.min(AIR_FREQS[p.airTone], 21600);
    master = { key, tilt, airA: p.airLevel / 100, airCorner2: corner * corner };
  }
  return master;
}

// The master stages of the stereo lane: tilt, air and the Pultec section.
export function masterDb(f, p) {
  const m = masterFor(p);
  let g = 0;
  if (m.tilt) g += m.tilt[0](f) + m.tilt[1](f);
  if (m.airA > 0.001) g += 20 * Math.log10(1 + m.airA / Math.sqrt(1 + m.airCorner2 / (f * f)));
  return g + pultecMag(f, p.pultec);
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

// The response models for one set of inputs (`responseParams`). Every
// function takes its band records and frequencies explicitly; nothing is
// kept between calls but caches keyed by their inputs.
export function createResponse(input = {}) {
  const p = Object.isFrozen(input) && input.pultec && "hostFs" in input ? input : responseParams(input);
  const combined = p.phaseMode === 3, amt = p.amount / 100;
  const eqMag = (b, f) => bandMag(b, f, combined, amt);
  const satMag = (b, f) => kasMag(b, f, p.hostFs, p.satQuality);

  function laneMag(f, bands, channel, layer, preList) {
    const list = preList || laneBands(bands, channel, layer);
    let g = 0;
    for (let i = 0; i < list.length; i++) {
      const b = list[i];
      g += b.kas ? satMag(b, f) : eqMag(b, f);
    }
    if (channel === CHANNEL.STEREO && layer !== "kas") g += masterDb(f, p);
    return g;
  }

  // The lane over a whole frequency grid (the scope's per-pixel curve): each
  // band is evaluated across the grid in turn, which keeps the inner loops
  // tight. Equal to laneMag at every grid point.
  function laneCurve(freqs, bands, channel, layer, preList, out) {
    const n = freqs.length;
    if (!out || out.length !== n) out = new Float64Array(n);
    out.fill(0);
    const list = preList || laneBands(bands, channel, layer);
    for (let j = 0; j < list.length; j++) {
      const b = list[j];
      if (b.kas) { for (let i = 0; i < n; i++) out[i] += satMag(b, freqs[i]); continue; }
      const ev = preparedFor(b, combined, amt);
      if (ev.pw) { powersAddInto(ev.pw, gridBasis(freqs), out); continue; }
      for (let i = 0; i < n; i++) out[i] += ev(freqs[i]);
    }
    if (channel === CHANNEL.STEREO && layer !== "kas") for (let i = 0; i < n; i++) out[i] += masterDb(freqs[i], p);
    return out;
  }

  const bandOnlyMag = (b, f) => (b.kas ? satMag(b, f) : eqMag(b, f));

  return Object.freeze({
    params: p,
    bandMag: eqMag,
    kasMag: satMag,
    bandOnlyMag,
    pultecMag: (f) => pultecMag(f, p.pultec),
    masterDb: (f) => masterDb(f, p),
    laneBands,
    laneMag,
    laneCurve,
    editCurveMag: (f, bands) => laneMag(f, bands, CHANNEL.STEREO, p.satTabOpen ? "kas" : "eq"),
    nodeCurveDb(i, bands, f, g, q) {
      const forced = { ...bands[i], on: true, f, g, q };
      if (i < NB && (forced.type === TYPE.LOW_CUT || forced.type === TYPE.HIGH_CUT)) return bandOnlyMag(forced, f);
      const list = bands.map((b, j) => (j === i ? forced : b));
      return laneMag(f, list, forced.chan, i < NB ? "eq" : "kas");
    },
  });
}
