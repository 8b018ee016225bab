// The page's model: every parameter's state object, the band view, undo,
// A/B comparison, the DEFAULT action and the host sample rate.
import {
  NB, FMIN, FMAX, GMAX, QMIN, QMAX, KFMIN, KFMAX, KQMIN, KQMAX, KGMIN, KGMAX, defFreq,
  TYPE_CHOICES, SLOPE_CHOICES, CHANNEL_CHOICES, KCOLORS,
  BAND_SUFFIXES, KBAND_SUFFIXES, SUFFIX_KIND, GLOBALS, typeToChoice,
} from "../constants.js";
import { installCurve, normToScaled, scaledToNorm } from "./curves.js";

export const UNDO_LIMIT = 60;
export const UNDO_GAP_MS = 400;

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const finite = (v) => typeof v === "number" && Number.isFinite(v);

export function createModel(bridge, { now = () => performance.now() } = {}) {
  const sliders = new Map(), toggles = new Map(), combos = new Map();
  const changeListeners = new Set();
  const notify = () => { for (const fn of changeListeners) fn(); };

  function stateSlider(name) {
    if (!sliders.has(name)) sliders.set(name, installCurve(bridge.sliderState(name), name));
    return sliders.get(name);
  }
  function stateToggle(name) {
    if (!toggles.has(name)) toggles.set(name, bridge.toggleState(name));
    return toggles.get(name);
  }
  function stateCombo(name) {
    if (!combos.has(name)) combos.set(name, bridge.comboState(name));
    return combos.get(name);
  }
  const stateOfKind = { slider: stateSlider, toggle: stateToggle, combo: stateCombo };

  const makeBand = (prefix, n, suffixes) => {
    const s = {};
    for (const suf of suffixes) s[suf] = stateOfKind[SUFFIX_KIND[suf]](prefix + n + "_" + suf);
    return s;
  };
  const bands = [], kbands = [];
  for (let n = 1; n <= NB; n++) bands.push(makeBand("b", n, BAND_SUFFIXES));
  for (let n = 1; n <= NB; n++) kbands.push(makeBand("kb", n, KBAND_SUFFIXES));
  const globals = {};
  for (const [name, kind] of Object.entries(GLOBALS)) globals[name] = stateOfKind[kind](name);

  for (const st of [...sliders.values(), ...toggles.values(), ...combos.values()]) {
    st.valueChangedEvent.addListener(notify);
    st.propertiesChangedEvent.addListener(notify);
  }

  // ---- band view -------------------------------------------------------
  function comboIndex(state, max) {
    const i = Number(state.getChoiceIndex());
    if (!Number.isFinite(i)) return 0;
    return clamp(Math.trunc(i), 0, max);
  }
  const B = (i) => (i < NB ? bands[i] : kbands[i - NB]);
  const freqLimits = (i) => (i < NB ? [FMIN, FMAX] : [KFMIN, KFMAX]);
  const qLimits = (i) => (i < NB ? [QMIN, QMAX] : [KQMIN, KQMAX]);
  const gainLimits = (i) => (i < NB ? [-GMAX, GMAX] : [KGMIN, KGMAX]);

  function band(i) {
    const s = B(i);
    const kas = i >= NB;
    let f = Number(s.freq.getScaledValue());
    let g = Number(s.gain.getScaledValue());
    let q = Number(s.q.getScaledValue());
    if (!(Number.isFinite(f) && f > 0)) f = defFreq[i % NB];
    if (!Number.isFinite(g)) g = 0;
    if (!Number.isFinite(q)) q = 1;
    const [fl, fh] = freqLimits(i), [gl, gh] = gainLimits(i), [ql, qh] = qLimits(i);
    return {
      kas,
      on: !!s.on.getValue(),
      type: TYPE_CHOICES[comboIndex(s.type, TYPE_CHOICES.length - 1)].type,
      f: clamp(f, fl, fh),
      g: clamp(g, gl, gh),
      q: clamp(q, ql, qh),
      slope: SLOPE_CHOICES[comboIndex(s.slope, SLOPE_CHOICES.length - 1)],
      color: comboIndex(s.color, KCOLORS.length - 1),
      chan: CHANNEL_CHOICES[comboIndex(s.chan, CHANNEL_CHOICES.length - 1)],
    };
  }
  const allBands = () => { const out = []; for (let i = 0; i < 2 * NB; i++) out.push(band(i)); return out; };

  // ---- undo --------------------------------------------------------------
  const undo = { stack: [], lastWriteT: -Infinity, applying: false };

  function snapshot() {
    const s = { sliders: {}, toggles: {}, combos: {} };
    for (const [n, st] of sliders) s.sliders[n] = st.getScaledValue();
    for (const [n, st] of toggles) s.toggles[n] = !!st.getValue();
    for (const [n, st] of combos) s.combos[n] = st.getChoiceIndex();
    return s;
  }

  function applySnap(s) {
    if (!s) return;
    const was = undo.applying;
    undo.applying = true;
    try {
      for (const [n, v] of Object.entries(s.sliders)) {
        const st = sliders.get(n);
        if (st && !(Math.abs(st.getScaledValue() - v) <= 1e-6)) st.setNormalisedValue(scaledToNorm(st, v));
      }
      for (const [n, v] of Object.entries(s.toggles)) {
        const st = toggles.get(n);
        if (st && !!st.getValue() !== v) st.setValue(v);
      }
      for (const [n, v] of Object.entries(s.combos)) {
        const st = combos.get(n);
        if (st && st.getChoiceIndex() !== v) st.setChoiceIndex(v);
      }
    } finally {
      undo.applying = was;
    }
  }

  function markUndo() {
    if (undo.applying) return;
    const t = now();
    if (t - undo.lastWriteT > UNDO_GAP_MS) {
      undo.stack.push(snapshot());
      if (undo.stack.length > UNDO_LIMIT) undo.stack.shift();
    }
    undo.lastWriteT = t;
  }

  function undoStep() {
    const s = undo.stack.pop();
    if (s) applySnap(s);
    return !!s;
  }

  function setSliderScaled(state, v) {
    markUndo();
    state.setNormalisedValue(scaledToNorm(state, v));
  }
  function setToggle(state, v) { markUndo(); state.setValue(!!v); }
  function setCombo(state, i) { markUndo(); state.setChoiceIndex(i); }
  function setBandOn(i, on) { markUndo(); B(i).on.setValue(!!on); }
  function setBandType(i, type) { markUndo(); B(i).type.setChoiceIndex(typeToChoice(type)); }

  // ---- A/B ---------------------------------------------------------------
  const ab = { slot: "A", store: { A: null, B: null } };
  function abSelect(slot) {
    if (slot !== "A" && slot !== "B") return;
    if (slot === ab.slot) return;
    markUndo();
    ab.store[ab.slot] = snapshot();
    const other = ab.store[slot];
    if (other) applySnap(other);
    ab.slot = slot;
    notify();
  }
  function abCopy() {
    ab.store[ab.slot === "A" ? "B" : "A"] = snapshot();
  }

  // ---- DEFAULT preset ------------------------------------------------------
  function presetDefault(closeMenu) {
    undo.lastWriteT = -Infinity;
    markUndo();
    if (typeof closeMenu === "function") closeMenu();
    return bridge.callNative("presetDefault");
  }

  // ---- host sample rate ----------------------------------------------------
  const host = { fs: 48000 };
  function acceptHostFs(v) {
    const x = Number(firstOf(v));
    if (Number.isFinite(x) && x > 0) { host.fs = x; notify(); }
  }

  // ---- selection (owned by the scope interaction; kept here so focus
  // handling and drawing read one source) -----------------------------------
  const selection = { primary: 2, set: new Set([2]) };

  return {
    bridge, sliders, toggles, combos, bands, kbands, globals,
    stateSlider, stateToggle, stateCombo,
    normToScaled, scaledToNorm, setSliderScaled, setToggle, setCombo, markUndo,
    setBandOn, setBandType, snapshot, applySnap, undoStep, undo,
    comboIndex, band, allBands, B, freqLimits, qLimits, gainLimits,
    ab, abSelect, abCopy, presetDefault,
    host, acceptHostFs, selection,
    get hostFs() { return host.fs; },
    pluginVersion: () => { const v = bridge.initValue("pluginVersion"); return v == null ? "" : String(v); },
    onChange(fn) { changeListeners.add(fn); return () => changeListeners.delete(fn); },
  };
}

function firstOf(v) { return Array.isArray(v) ? v[0] : v; }
