// The equaliser's response as the scope draws it: what the processor does,
// computed by the processor's own code (src/design, compiled to WebAssembly:
// ./designs.js) for the host's sample rate. Per lane, in every phase mode:
//
// - Zero Latency, and bands routed left or right in every mode (they stay in
//   the minimum-phase cascade): each band's sections from makeBandCoeffs, with
//   the band bank's limits (amount applied to gain-bearing types, gain within
//   ±30 dB); the master tilt's two shelves, the Pultec section and air.
// - Natural, Linear and Quiren phase: the phase engines' target
//   (targetResponseAt, the whole equaliser part) per band, and for the stereo
//   lane the target of the master tilt and the Pultec section; then air.
//
// Above the Nyquist frequency (the scope reaches 30 kHz) a digital response
// has no meaning of its own; the value at Nyquist is held.
import { TYPE, CHANNEL, NB, isStructuralType } from "../constants.js";
import { sectionPowers, powersDb, gridBasis, powersAddInto } from "./digital.js";
import { pultecSections, pultecSectionsDb } from "./pultec.js";
import { designBand, designTilt, designPultecStage, designAir, setTargetSettings, addTargetDb, loadDesigns, designsLoaded, kernelHoldsBand } from "./designs.js";

export { loadDesigns, designsLoaded };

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
    pultecControls: pultecControlsOf(p),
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

const knob = (v) => clampTo(finiteOr(v, 0), 0, 10);
function pultecControlsOf(p) {
  return Object.freeze({
    on: p.pultec === true, unity: p.pultecUnity === true,
    lowSel: indexIn(p.plLowFreq, 3, 0), highSel: indexIn(p.plHighFreq, 6, 0), attenSel: indexIn(p.plAttenSel, 2, 0),
    lowBoost: knob(p.plLowBoost), lowAtten: knob(p.plLowAtten), highBoost: knob(p.plHighBoost),
    highQ: knob(p.plHighQ), highAtten: knob(p.plHighAtten),
  });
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

// ---- equaliser band ---------------------------------------------------------
const clampGain = (g) => (g < -30 ? -30 : g > 30 ? 30 : g);
const isLeftRight = (chan) => chan === CHANNEL.LEFT || chan === CHANNEL.RIGHT;
// The frequency a digital response is read at: up to Nyquist, held above.
const heldAt = (f, fs) => (f < 0.5 * fs ? f : 0.5 * fs);

// The gain the band bank designs with: amount on gain-bearing types, then
// limited to ±30 dB.
export function soundingGain(b, amt) {
  const g = isStructuralType(b.type) ? b.g : b.g * amt;
  return Number.isFinite(g) ? clampGain(g) : 0;
}

// The minimum-phase cascade of one band as the processor designs it.
export function bandSections(b, amt, fs) {
  return designBand(b.type, b.f, soundingGain(b, amt), Math.max(b.q, 0.025), b.slope, fs);
}

function cascadeModel(b, amt, fs) {
  const secs = bandSections(b, amt, fs);
  const pw = sectionPowers(chunk5(secs));
  const fn = (f) => powersDb(pw, heldAt(f, fs), fs);
  fn.pw = pw;
  return fn;
}
function chunk5(flat) {
  const out = [];
  for (let i = 0; i + 4 < flat.length; i += 5) out.push(flat.slice(i, i + 5));
  return out;
}

// One band alone in the phase engines' target (mode 1 to 3).
function targetModel(b, mode, amount, fs) {
  const settings = { mode, amount, sampleRate: fs, bands: [{ ...b, chan: CHANNEL.STEREO }] };
  const one = new Float64Array(1), out = new Float64Array(1);
  const fn = (f) => {
    one[0] = heldAt(f, fs); out[0] = 0;
    setTargetSettings(settings);
    return addTargetDb(one, out)[0];
  };
  fn.curve = (freqs, into) => {
    const held = Float64Array.from(freqs, (f) => heldAt(f, fs));
    setTargetSettings(settings);
    addTargetDb(held, into);
  };
  return fn;
}

// How band b sounds in phase mode `mode` (0 … 3) with amount factor `amt`
// at sample rate fs: f => dB.
export function prepareBand(b, mode, amt, fs) {
  if (mode === 0 || isLeftRight(b.chan) || !heldByKernel(b, mode, amt, fs)) return cascadeModel(b, amt, fs);
  return targetModel(b, mode, amt * 100, fs);
}

// A band the kernel of Linear Phase or Quiren cannot hold (a narrow low
// bell) plays in the minimum-phase cascade there, as the processor runs it.
function heldByKernel(b, mode, amt, fs) {
  return mode < 2 || kernelHoldsBand(b.type, b.f, soundingGain(b, amt), Math.max(b.q, 0.025), b.slope, fs, mode);
}

// Lane sums evaluate the same band at every pixel, and the scope rebuilds its
// band records every frame: prepared models are kept by their inputs' values
// (at most PREPARED_LIMIT, cleared whole when full), so an unchanged band is
// never designed or evaluated twice.
export const PREPARED_LIMIT = 512;
const prepared = new Map();
// The scope's band records live as long as the page and change in place:
// each remembers the model it was last given with those inputs, which
// spares building the key for every evaluation of an unchanged band.
const byRecord = new WeakMap();
function preparedFor(b, mode, amt, fs) {
  const lr = isLeftRight(b.chan);
  const m = byRecord.get(b);
  if (m !== undefined && m.type === b.type && m.f === b.f && m.g === b.g && m.q === b.q && m.slope === b.slope
    && m.lr === lr && m.mode === mode && m.amt === amt && m.fs === fs) return m.fn;
  const key = b.type + "|" + b.f + "|" + b.g + "|" + b.q + "|" + b.slope + "|" + lr + "|" + mode + "|" + amt + "|" + fs;
  let fn = prepared.get(key);
  if (fn === undefined) {
    if (prepared.size >= PREPARED_LIMIT) prepared.clear();
    fn = prepareBand(b, mode, amt, fs);
    prepared.set(key, fn);
  }
  byRecord.set(b, { type: b.type, f: b.f, g: b.g, q: b.q, slope: b.slope, lr, mode, amt, fs, fn });
  return fn;
}

// One equaliser band in dB at f. `combined` (phase mode 3) is kept for the
// callers of the two-mode form; `mode` decides.
export function bandMag(b, f, combined, amt, fs = 48000, mode = combined ? 3 : 0) {
  return preparedFor(b, mode, amt, fs)(f);
}

// A band's curve over a grid, added into out. Each band's curve is kept per
// grid until its record changes, so a drag re-evaluates the dragged band only.
const bandCurves = new WeakMap();
function addBandCurve(b, mode, amt, fs, freqs, out) {
  const c = bandCurveOf(b, mode, amt, fs, freqs);
  for (let i = 0; i < out.length; i++) out[i] += c[i];
}
// The kept curve itself: shared, never to be written.
function bandCurveOf(b, mode, amt, fs, freqs) {
  const ev = preparedFor(b, mode, amt, fs);
  let perGrid = bandCurves.get(freqs);
  if (!perGrid) { perGrid = new WeakMap(); bandCurves.set(freqs, perGrid); }
  let c = perGrid.get(ev);
  if (!c) {
    c = new Float64Array(freqs.length);
    if (ev.pw) powersAddInto(ev.pw, gridBasis(freqs, fs, heldAt), c);
    else if (ev.curve) ev.curve(freqs, c);
    else for (let i = 0; i < freqs.length; i++) c[i] = ev(freqs[i]);
    perGrid.set(ev, c);
  }
  return c;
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

// ---- master stages ----------------------------------------------------------
// e^(−jω) powers of one frequency, and one section's complex response there.
function unit(f, fs) {
  const w = (2 * Math.PI * heldAt(f, fs)) / fs;
  return [Math.cos(w), -Math.sin(w), Math.cos(2 * w), -Math.sin(2 * w)];
}
function sectionAt(s, o, u) {
  const nr = s[o] + s[o + 1] * u[0] + s[o + 2] * u[2], ni = s[o + 1] * u[1] + s[o + 2] * u[3];
  const dr = 1 + s[o + 3] * u[0] + s[o + 4] * u[2], di = s[o + 3] * u[1] + s[o + 4] * u[3];
  const den = dr * dr + di * di;
  return [(nr * dr + ni * di) / den, (ni * dr - nr * di) / den];
}

// Air: y = x + level·HP(x) with the processor's air high-pass, in every phase
// mode (the stage follows the engines).
export function airDb(f, airLevel, airTone, fs) {
  const v = airLevel / 100;
  if (!(Math.abs(v) >= 1e-4)) return 0;
  const { gx, gy } = designAir(airTone, fs);
  const u = unit(f, fs);
  // HP(z) = gx (1 − z⁻¹) / (1 − gy z⁻¹)
  const [hr, hi] = sectionAt([gx, -gx, 0, -gy, 0], 0, u);
  const yr = 1 + v * hr, yi = v * hi;
  return 10 * Math.log10(Math.max(yr * yr + yi * yi, 1e-300));
}

// The Pultec stage's level step when UNITY is off (it follows the filters in
// every phase mode).
const VINTAGE_DB = 20 * Math.log10(Math.fround(1.1406691));

// The Zero Latency Pultec stage as it renders: the two low branches in
// parallel, then the peak and the two shelves.
export function pultecStageDb(f, stage, fs) {
  const u = unit(f, fs), s = stage.sections;
  const [br, bi] = sectionAt(s, 0, u), [ar, ai] = sectionAt(s, 5, u);
  const lr = 1 + stage.boostWeight * br - stage.attenWeight * ar, li = stage.boostWeight * bi - stage.attenWeight * ai;
  let p = lr * lr + li * li;
  for (let k = 2; k < 5; k++) { const [r, i] = sectionAt(s, 5 * k, u); p *= r * r + i * i; }
  return 10 * Math.log10(Math.max(p, 1e-300));
}

// The analog EQP-1A model of the Pultec section (the curve model the stage's
// sections are designed from).
export function pultecMag(f, sections) {
  return pultecSectionsDb(sections, f);
}

// The Zero Latency tilt stage: the processor's two matched shelves at 650 Hz.
const tiltMemo = { key: "", pw: null };
function tiltPowers(t, fs) {
  const key = t + "|" + fs;
  if (tiltMemo.key !== key) tiltMemo.key = key, tiltMemo.pw = Math.abs(t) >= 0.01 ? sectionPowers(chunk5(designTilt(t, fs))) : null;
  return tiltMemo.pw;
}
const stageMemo = { key: "", stage: null };
function pultecStage(c, fs) {
  const key = JSON.stringify(c) + "|" + fs;
  if (stageMemo.key !== key) stageMemo.key = key, stageMemo.stage = designPultecStage(c, fs);
  return stageMemo.stage;
}

// The masters of the stereo lane over a grid, added into out: tilt and the
// Pultec section (the stages in Zero Latency, the engines' target otherwise),
// the Pultec level step, air.
function addMasterCurve(freqs, p, out) {
  const fs = p.hostFs, n = freqs.length, pc = p.pultecControls;
  if (p.phaseMode === 0) {
    const pw = tiltPowers(p.tilt, fs);
    if (pw) powersAddInto(pw, gridBasis(freqs, fs, heldAt), out);
    if (pc.on) {
      const stage = pultecStage(pc, fs);
      for (let i = 0; i < n; i++) out[i] += pultecStageDb(freqs[i], stage, fs);
    }
  } else if (pc.on || Math.abs(p.tilt) >= 0.01) {
    setTargetSettings({ mode: p.phaseMode, amount: p.amount, tilt: p.tilt, sampleRate: fs, bands: [], pultec: pc.on ? pc : null });
    addTargetDb(Float64Array.from(freqs, (f) => heldAt(f, fs)), out);
  }
  if (pc.on && !pc.unity) for (let i = 0; i < n; i++) out[i] += VINTAGE_DB;
  if (p.airLevel / 100 >= 1e-4) for (let i = 0; i < n; i++) out[i] += airDb(freqs[i], p.airLevel, p.airTone, fs);
  return out;
}

// The masters' curve over a grid, kept per grid while the inputs stay (a drag
// of a band leaves them).
const masterCurves = new WeakMap();
function masterCurve(freqs, p) {
  const key = [p.phaseMode, p.amount, p.tilt, p.hostFs, p.airLevel, p.airTone, JSON.stringify(p.pultecControls)].join("|");
  const m = masterCurves.get(freqs);
  if (m && m.key === key) return m.curve;
  const curve = addMasterCurve(freqs, p, new Float64Array(freqs.length));
  masterCurves.set(freqs, { key, curve });
  return curve;
}

export function masterDb(f, p) {
  return addMasterCurve([f], p, new Float64Array(1))[0];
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
  const mode = p.phaseMode, amt = p.amount / 100, fs = p.hostFs;
  const eqMag = (b, f) => bandMag(b, f, mode === 3, amt, fs, mode);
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
      addBandCurve(b, mode, amt, fs, freqs, out);
    }
    if (channel === CHANNEL.STEREO && layer !== "kas") {
      const m = masterCurve(freqs, p);
      for (let i = 0; i < n; i++) out[i] += m[i];
    }
    return out;
  }

  const bandOnlyMag = (b, f) => (b.kas ? satMag(b, f) : eqMag(b, f));

  return Object.freeze({
    params: p,
    bandMag: eqMag,
    kasMag: satMag,
    bandOnlyMag,
    pultecMag: (f) => pultecMag(f, p.pultec),
    // The Pultec section as the current phase mode renders it (0 when off).
    pultecDb: (f) => {
      const pc = p.pultecControls;
      if (!pc.on) return 0;
      const only = { ...p, tilt: 0, airLevel: 0 };
      return addMasterCurve([f], only, new Float64Array(1))[0];
    },
    masterDb: (f) => masterDb(f, p),
    laneBands,
    laneMag,
    laneCurve,
    // One equaliser band alone over a grid (equal to its one-band laneCurve
    // outside the stereo lane). The array is the kept one: read it only.
    bandCurve: (freqs, b) => bandCurveOf(b, mode, amt, fs, freqs),
    editCurveMag: (f, bands) => laneMag(f, bands, CHANNEL.STEREO, p.satTabOpen ? "kas" : "eq"),
    nodeCurveDb(i, bands, f, g, q) {
      const own = bands[i];
      // The scope asks for its own records' values: the record itself is
      // the forced one (and keeps its prepared model).
      if (own.on === true && own.f === f && own.g === g && own.q === q) {
        if (i < NB && (own.type === TYPE.LOW_CUT || own.type === TYPE.HIGH_CUT)) return bandOnlyMag(own, f);
        return laneMag(f, bands, own.chan, i < NB ? "eq" : "kas");
      }
      const forced = { ...own, on: true, f, g, q };
      if (i < NB && (forced.type === TYPE.LOW_CUT || forced.type === TYPE.HIGH_CUT)) return bandOnlyMag(forced, f);
      const list = bands.map((b, j) => (j === i ? forced : b));
      return laneMag(f, list, forced.chan, i < NB ? "eq" : "kas");
    },
  });
}
