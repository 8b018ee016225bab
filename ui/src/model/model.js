// The page's model: every parameter's state object, the band view, undo,
// A/B comparison, the DEFAULT action, the host sample rate and the return of
// keyboard focus to the host.
import {
  NB, FMIN, FMAX, GMAX, QMIN, QMAX, KFMIN, KFMAX, KQMIN, KQMAX, KGMIN, KGMAX, defFreq,
  TYPE_CHOICES, SLOPE_CHOICES, CHANNEL_CHOICES, KCOLORS,
  BAND_SUFFIXES, KBAND_SUFFIXES, SUFFIX_KIND, GLOBALS, typeToChoice,
} from "../constants.js";
import { installCurve, normToScaled, scaledToNorm, writeScaled } from "./curves.js";
import { createFocusReturn } from "./focus.js";
import { hostFsOf } from "../bridge/bridge.js";
import { validPresetList, validStoreResult } from "./presets.js";

export const UNDO_LIMIT = 60;
export const UNDO_GAP_MS = 400;

// Parameters the page has no control for: only the host changes them, so
// neither undo nor A/B may write them back (an UNDO of a gain edit must not
// release a bypass the host engaged).
export const HOST_ONLY = Object.freeze(new Set(["bypass", "engine", "autoGain", "deEmph", "airLevel", "airTone", "tilt"]));
const HOST_ONLY_BAND = /^b\d+_(dynAtk|dynRel)$/;
export const pageControls = (name) => !HOST_ONLY.has(name) && !HOST_ONLY_BAND.test(name);

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

export function createModel(bridge, { now = () => performance.now(), doc = null, win = null, selectedSet = null } = {}) {
  const sliders = new Map(), toggles = new Map(), combos = new Map();
  const changeListeners = new Set();
  const notify = () => {
    for (const fn of changeListeners) {
      try { fn(); } catch (e) { reportOnce("a change listener failed", e); }
    }
  };
  const reported = new Set();
  function reportOnce(key, detail) {
    if (reported.has(key)) return;
    reported.add(key);
    if (typeof console !== "undefined") console.warn(key, detail);
  }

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

  // ---- reading states ----------------------------------------------------
  // A toggle is on only when it holds the boolean true (a string "false" is
  // not on); a slider value is a finite number or NaN.
  const toggleOn = (state) => state.getValue() === true;
  const sliderValue = (state) => {
    const v = state.getScaledValue();
    return typeof v === "number" ? v : NaN;
  };
  function comboIndex(state, max) {
    const i = state.getChoiceIndex();
    if (typeof i !== "number" || !Number.isFinite(i)) return 0;
    return clamp(Math.trunc(i), 0, max);
  }

  // ---- band view -------------------------------------------------------
  const B = (i) => (i < NB ? bands[i] : kbands[i - NB]);
  const freqLimits = (i) => (i < NB ? [FMIN, FMAX] : [KFMIN, KFMAX]);
  const qLimits = (i) => (i < NB ? [QMIN, QMAX] : [KQMIN, KQMAX]);
  const gainLimits = (i) => (i < NB ? [-GMAX, GMAX] : [KGMIN, KGMAX]);

  function band(i) {
    const s = B(i);
    const kas = i >= NB;
    let f = sliderValue(s.freq), g = sliderValue(s.gain), q = sliderValue(s.q);
    if (!(Number.isFinite(f) && f > 0)) f = defFreq[i % NB];
    if (!Number.isFinite(g)) g = 0;
    if (!Number.isFinite(q)) q = 1;
    const [fl, fh] = freqLimits(i), [gl, gh] = gainLimits(i), [ql, qh] = qLimits(i);
    return {
      kas,
      on: toggleOn(s.on),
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

  // ---- snapshots -----------------------------------------------------------
  // A snapshot holds what the page controls (all states when `all`), and
  // only values that can be written back: a non-finite slider value is left
  // out rather than restored as some curve's minimum.
  function snapshot({ all = false } = {}) {
    const s = { sliders: {}, toggles: {}, combos: {} };
    for (const [n, st] of sliders) {
      if (!all && !pageControls(n)) continue;
      const v = sliderValue(st);
      if (Number.isFinite(v)) s.sliders[n] = v;
    }
    for (const [n, st] of toggles) if (all || pageControls(n)) s.toggles[n] = toggleOn(st);
    for (const [n, st] of combos) {
      if (!all && !pageControls(n)) continue;
      const i = st.getChoiceIndex();
      if (typeof i === "number" && Number.isFinite(i)) s.combos[n] = i;
    }
    return s;
  }

  // Writes only what differs. Slider values are written exactly as captured
  // (not through the page's curve, which cannot carry every legal value: the
  // threshold curve keeps its top for AUTO).
  function applySnap(s) {
    if (!s || typeof s !== "object") return;
    const was = undo.applying;
    undo.applying = true;
    try {
      for (const [n, v] of Object.entries(s.sliders || {})) {
        const st = sliders.get(n);
        if (!st || typeof v !== "number" || !Number.isFinite(v)) continue;
        if (!(Math.abs(sliderValue(st) - v) <= 1e-6)) writeScaled(st, v);
      }
      for (const [n, v] of Object.entries(s.toggles || {})) {
        const st = toggles.get(n);
        if (st && typeof v === "boolean" && toggleOn(st) !== v) st.setValue(v);
      }
      for (const [n, v] of Object.entries(s.combos || {})) {
        const st = combos.get(n);
        if (st && Number.isInteger(v) && st.getChoiceIndex() !== v) st.setChoiceIndex(v);
      }
    } finally {
      undo.applying = was;
    }
  }

  // ---- undo --------------------------------------------------------------
  // Each step holds the snapshot from before its first write and the A/B slot
  // that was current then, so that undoing across an A/B switch also switches
  // back (and keeps the slot being left), never leaving the other slot's
  // settings playing under this slot's name.
  const undo = { stack: [], lastWriteT: -Infinity, applying: false, dragging: 0, dragWrote: false };
  const ab = { slot: "A", store: { A: null, B: null } };

  function pushStep(snap) {
    undo.stack.push({ snap, slot: ab.slot });
    if (undo.stack.length > UNDO_LIMIT) undo.stack.shift();
  }

  function markUndo() {
    if (undo.applying) return;
    const t = now();
    // Inside a drag only its first write may open a step: a hand that holds
    // still for a moment mid-drag is still making one edit.
    const inDragStep = undo.dragging > 0 && undo.dragWrote;
    if (!inDragStep && !(t - undo.lastWriteT <= UNDO_GAP_MS)) pushStep(snapshot());
    if (undo.dragging > 0) undo.dragWrote = true;
    undo.lastWriteT = t;
  }

  function undoStep() {
    const step = undo.stack.pop();
    if (!step) return false;
    if (step.slot !== ab.slot) {
      ab.store[ab.slot] = snapshot();
      ab.slot = step.slot;
    }
    applySnap(step.snap);
    // The next edit starts a step of its own, however soon it comes.
    undo.lastWriteT = -Infinity;
    notify();
    return true;
  }

  // A drag is one gesture however long it pauses: an A/B switch during it
  // belongs to the drag's step.
  function beginDrag() { if (undo.dragging++ === 0) undo.dragWrote = false; }
  function endDrag() { if (undo.dragging > 0) undo.dragging--; }

  function setSliderScaled(state, v) {
    markUndo();
    state.setNormalisedValue(scaledToNorm(state, v));
  }
  function setToggle(state, v) { markUndo(); state.setValue(!!v); }
  function setCombo(state, i) { markUndo(); state.setChoiceIndex(i); }
  // Switching a band or its type changes what the panels show (POWER, the type
  // button, the empty pane) whichever control did it: a key, the toolbar, a
  // menu. The page's other writes raise no notification; these do, so no
  // control is left showing a state it no longer has.
  function setBandOn(i, on) { markUndo(); B(i).on.setValue(!!on); notify(); }
  function setBandType(i, type) { markUndo(); B(i).type.setChoiceIndex(typeToChoice(type)); notify(); }

  // ---- A/B ---------------------------------------------------------------
  function abSelect(slot) {
    if (slot !== "A" && slot !== "B") return;
    if (slot === ab.slot) return;
    if (undo.dragging > 0 && undo.stack.length > 0) undo.lastWriteT = now();
    else markUndo();
    ab.store[ab.slot] = snapshot();
    const other = ab.store[slot];
    ab.slot = slot;
    if (other) applySnap(other);
    notify();
  }
  function abCopy() {
    ab.store[ab.slot === "A" ? "B" : "A"] = snapshot();
  }

  // ---- DEFAULT preset ------------------------------------------------------
  // DEFAULT resets every parameter, so its step holds every state.
  function presetDefault(closeMenu) {
    if (!undo.applying) {
      pushStep(snapshot({ all: true }));
      undo.lastWriteT = now();
    }
    if (typeof closeMenu === "function") closeMenu();
    return bridge.callNative("presetDefault");
  }

  // ---- presets ------------------------------------------------------------
  // Loading a preset replaces every parameter: one undo step holding every
  // state, like DEFAULT. The list, save, rename and delete change no
  // parameter and so no undo step.
  function presetLoad(kind, name, closeMenu) {
    if (!undo.applying) {
      pushStep(snapshot({ all: true }));
      undo.lastWriteT = now();
    }
    if (typeof closeMenu === "function") closeMenu();
    return bridge.callNative("presetLoad", kind, name);
  }
  const presetList = () => bridge.callNative("presetList").then(validPresetList);
  const presetSave = (name, overwrite = false) => bridge.callNative("presetSave", name, !!overwrite).then(validStoreResult);
  const presetRename = (from, to) => bridge.callNative("presetRename", from, to).then(validStoreResult);
  const presetDelete = (name) => bridge.callNative("presetDelete", name).then(validStoreResult);

  // ---- host sample rate ----------------------------------------------------
  const host = { fs: 48000 };
  function acceptHostFs(v) {
    const x = hostFsOf(v);
    if (x !== null && x !== host.fs) { host.fs = x; notify(); }
  }

  // ---- selection (the scope and the panels own it; focus return reads it) --
  const selection = { primary: 2, set: new Set([2]) };
  const selected = typeof selectedSet === "function" ? selectedSet : () => selection.set;

  const model = {
    bridge, sliders, toggles, combos, bands, kbands, globals,
    stateSlider, stateToggle, stateCombo,
    normToScaled, scaledToNorm, setSliderScaled, setToggle, setCombo, markUndo,
    setBandOn, setBandType, snapshot, applySnap, undoStep, undo, beginDrag, endDrag,
    comboIndex, toggleOn, band, allBands, B, freqLimits, qLimits, gainLimits,
    ab, abSelect, abCopy, presetDefault, presetLoad, presetList, presetSave, presetRename, presetDelete,
    host, acceptHostFs, selection, selected,
    // The saturation stage's remembered dry-wet (the SAT panel's power button).
    rememberedSatMix: null,
    scheduleFocusReturn: () => {},
    cancelFocusReturn: () => {},
    get hostFs() { return host.fs; },
    pluginVersion: () => { const v = bridge.initValue("pluginVersion"); return v == null ? "" : String(v); },
    onChange(fn) { changeListeners.add(fn); return () => changeListeners.delete(fn); },
  };
  if (doc) {
    const focus = createFocusReturn({ doc, model });
    if (win) focus.install(win);
    model.scheduleFocusReturn = focus.scheduleFocusReturn;
    model.cancelFocusReturn = focus.cancel;
  }
  return model;
}
