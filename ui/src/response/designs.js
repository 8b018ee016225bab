// The processor's own designs, run in the page: src/design compiled to
// WebAssembly at build time (ui/build/wasm.mjs). Band sections come from the
// processor's makeBandCoeffs, the phase engines' target from its
// targetResponseAt, so the scope shows what the processor computes.
//
// `loadDesigns()` must have resolved before any other function here is used
// (the page awaits it at start-up, before the first frame).
import WASM_BASE64 from "#gen/design-wasm.js";

let exports_ = null, loading = null;
let freqView = null, resultView = null, capacity = 0;

function decode(b64) {
  if (typeof Buffer !== "undefined") return new Uint8Array(Buffer.from(b64, "base64"));
  const bin = atob(b64), out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function adopt(instance) {
  const e = instance.exports;
  if (typeof e._initialize === "function") e._initialize();
  capacity = e.qe_capacity();
  freqView = new Float64Array(e.memory.buffer, e.qe_buffer(), capacity);
  resultView = new Float64Array(e.memory.buffer, e.qe_result(), capacity);
  exports_ = e;
  return true;
}

export function loadDesigns() {
  if (exports_) return Promise.resolve(true);
  if (!loading) {
    loading = Promise.resolve().then(() => WebAssembly.instantiate(decode(WASM_BASE64), {}))
      .then(({ instance }) => (exports_ ? true : adopt(instance)));
  }
  return loading;
}

// Where the host allows it (node, workers) the module is ready at once;
// browsers compile a module of this size only asynchronously (loadDesigns).
try {
  adopt(new WebAssembly.Instance(new WebAssembly.Module(decode(WASM_BASE64)), {}));
} catch {
  // the page awaits loadDesigns() before its first frame
}

export const designsLoaded = () => exports_ !== null;

// Without the module (it failed to load) every design is neutral: the scope
// draws flat curves instead of stopping.
const NEUTRAL = {
  qe_band_sections: () => 0, qe_tilt_sections: () => 0, qe_pultec_sections: () => 0, qe_air: () => {},
  qe_clear: () => {}, qe_set_globals: () => {}, qe_set_band: () => {}, qe_set_pultec: () => {}, qe_target_db: () => {},
  qe_kernel_holds: () => 1,
};
let missingReported = false;
function need() {
  if (exports_) return exports_;
  if (!missingReported) {
    missingReported = true;
    if (typeof console !== "undefined") console.warn("The design module is not loaded; curves are drawn flat");
  }
  return NEUTRAL;
}
export const loadFailed = () => loading !== null && exports_ === null;

// One band's sections, as the processor's band bank designs them: a flat
// array of (b0, b1, b2, a1, a2) per section (a0 = 1).
export function designBand(type, freqHz, gainDb, q, slope, sampleRate) {
  const e = need();
  const n = e.qe_band_sections(freqHz, gainDb, q, type, slope, sampleRate);
  return n ? Array.from(resultView.subarray(0, 5 * n)) : [];
}

// Whether the kernel of phase mode `mode` holds the band (src/design/KernelReach.h);
// a band it cannot hold stays in the minimum-phase cascade in Linear Phase and Quiren.
export function kernelHoldsBand(type, freqHz, gainDb, q, slope, sampleRate, mode) {
  return need().qe_kernel_holds(freqHz, gainDb, q, type, slope, sampleRate, mode) !== 0;
}

// The Zero Latency tilt stage's two shelves for a tilt of t dB.
export function designTilt(tiltDb, sampleRate) {
  const e = need();
  const n = e.qe_tilt_sections(tiltDb, sampleRate);
  return n ? Array.from(resultView.subarray(0, 5 * n)) : [];
}

// The Zero Latency Pultec stage: sections (low-boost low-pass, low-atten
// low-pass, high-boost peak, auxiliary shelf, high-attenuation shelf) and the
// weights of the two low branches, y = x + wB·LPb(x) − wA·LPa(x), then the
// three in series. `c` holds the knobs and selections.
export function designPultecStage(c, sampleRate) {
  const e = need();
  const n = e.qe_pultec_sections(c.lowBoost, c.lowAtten, c.highBoost, c.highQ, c.highAtten, c.lowSel, c.highSel,
    c.attenSel, sampleRate);
  if (!n) return { sections: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0], boostWeight: 0, attenWeight: 0 };
  const flat = Array.from(resultView.subarray(0, 5 * n));
  return { sections: flat, boostWeight: resultView[5 * n], attenWeight: resultView[5 * n + 1] };
}

// The air band's high-pass: hp[n] = (x[n] − x[n−1])·gx + hp[n−1]·gy.
export function designAir(airTone, sampleRate) {
  const e = need();
  if (e === NEUTRAL) return { gx: 0, gy: 0 };
  e.qe_air(airTone, sampleRate);
  return { gx: resultView[0], gy: resultView[1] };
}

// The settings the target is evaluated for. Bands are records
// { type, f, g, q, slope, chan } (raw parameter values; the target applies
// the amount and its own limits); masters { tilt, pultec: { on, unity, ... } }.
export function setTargetSettings({ mode, amount, tilt = 0, sampleRate, bands = [], pultec = null }) {
  const e = need();
  e.qe_clear();
  e.qe_set_globals(mode, amount, tilt, sampleRate);
  for (let i = 0; i < bands.length && i < 24; i++) {
    const b = bands[i];
    e.qe_set_band(i, 1, b.type, b.f, b.g, b.q, b.slope, b.chan);
  }
  if (pultec) {
    e.qe_set_pultec(pultec.on ? 1 : 0, pultec.unity ? 1 : 0, pultec.lowSel, pultec.lowBoost, pultec.lowAtten,
      pultec.highSel, pultec.highBoost, pultec.highQ, pultec.attenSel, pultec.highAtten);
  }
}

// 20·log10 |target| of the current settings at `freqs`, added into `out`
// (part 0: the whole equaliser; channel 0 mid, 1 side).
export function addTargetDb(freqs, out, part = 0, channel = 0) {
  const e = need();
  if (e === NEUTRAL) return out;
  const n = freqs.length;
  for (let start = 0; start < n; start += capacity) {
    const m = Math.min(capacity, n - start);
    for (let i = 0; i < m; i++) freqView[i] = freqs[start + i];
    e.qe_target_db(m, part, channel);
    for (let i = 0; i < m; i++) out[start + i] += resultView[i];
  }
  return out;
}
