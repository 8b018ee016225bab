// Mouse, wheel and keys on the scope: hit testing, creating bands, frequency,
// gain and Q drags, rubber-band selection and group moves, Alt shortcuts,
// Delete and the right-click. Every write goes through the model's state
// operations, and slider writes are wrapped in drag-start/drag-end so the
// host sees one gesture per edit.
import { NB, TYPE, SLOPE, CHANNEL, SLOPE_CHOICES, CHANNEL_CHOICES, isStructuralType } from "../../constants.js";
import { THRESHOLD_AUTO } from "../../model/curves.js";
import { isTextEntry } from "../../model/focus.js";

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const HIT_RADIUS = 20, CURVE_REACH = 12, ARM_TRAVEL = 8, RUBBER_MIN = 6;
export const KAS_CREATE_LIMIT = 5;

const EQ_TYPE_CYCLE = [TYPE.BELL, TYPE.LOW_SHELF, TYPE.LOW_CUT, TYPE.HIGH_SHELF, TYPE.HIGH_CUT];
const KAS_TYPE_CYCLE = [TYPE.BELL, TYPE.LOW_SHELF, TYPE.HIGH_SHELF];
const BELL_SLOPES = [SLOPE.DB12, SLOPE.DB18, SLOPE.DB24, SLOPE.DB30, SLOPE.DB36, SLOPE.DB48, SLOPE.DB72, SLOPE.DB96];
const CUT_SLOPES = SLOPE_CHOICES.slice(); // 6 … 96 dB/oct, then BRICKWALL
const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "AltGraph", "NumLock", "ScrollLock",
  "Fn", "FnLock", "Hyper", "Super"]);

export const nextInCycle = (cycle, v) => { const i = cycle.indexOf(v); return cycle[i < 0 ? 0 : (i + 1) % cycle.length]; };

// Open slider gestures, so that every one that starts also ends. While any is
// open the model is told a drag is running, so that an A/B switch in the
// middle of it joins the drag's undo step instead of splitting it.
export function createGestures(model) {
  const open = new Set();
  return {
    begin(state) {
      if (open.has(state)) return;
      if (open.size === 0 && model && model.beginDrag) model.beginDrag();
      open.add(state);
      state.sliderDragStarted();
    },
    end(state) {
      if (!open.has(state)) return;
      open.delete(state);
      state.sliderDragEnded();
      if (open.size === 0 && model && model.endDrag) model.endDrag();
    },
    isOpen: (state) => open.has(state),
    // One write as a gesture of its own (unless one is already open).
    single(state, write) {
      if (open.has(state)) { write(); return; }
      state.sliderDragStarted();
      write();
      state.sliderDragEnded();
    },
  };
}

export function createInteraction({ root, canvas, model, view, doc, win, geometry, dispR, nodeXY, editCurveAt, onContextMenu }) {
  const gestures = createGestures(model);
  const st = {
    dragB: -1, dragF: 0, dragG: 0, dragQ: 0, draggingGain: false, qDragging: false, qModifier: false,
    group: null, rb: null, createArm: null, hoverDot: false, hoverX: 0,
    pointer: { x: 0, y: 0, inside: false }, last: { x: 0, y: 0 },
  };
  let toolbar = null;

  const S = (i) => model.B(i);
  const layerBase = () => view.layerBase();
  const limitsF = (i) => model.freqLimits(i), limitsQ = (i) => model.qLimits(i), limitsG = (i) => model.gainLimits(i);
  const clampTo = ([lo, hi], v) => clamp(v, lo, hi);
  const write = (state, v) => model.setSliderScaled(state, v);

  function kasCreateBlocked() {
    if (!view.satLayer()) return false;
    let on = 0;
    for (let i = NB; i < 2 * NB; i++) if (model.band(i).on) on++;
    return on >= KAS_CREATE_LIMIT;
  }
  function freeSlot() {
    const base = layerBase();
    for (let i = base; i < base + NB; i++) if (!model.band(i).on) return i;
    return -1;
  }

  function rel(e) {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top, inside: e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom };
  }

  // Hit test on the edited layer: the nearest node strictly within the radius.
  function nearestBand(x, y, radius = HIT_RADIUS) {
    const base = layerBase();
    let best = -1, bestD = radius;
    for (let i = base; i < base + NB; i++) {
      if (!model.band(i).on) continue;
      const p = nodeXY(i);
      const dd = Math.hypot(p.x - x, p.y - y);
      if (dd < bestD) { bestD = dd; best = i; }
    }
    return best;
  }
  const nearCurve = (x, y) => Math.abs(geometry().Y(editCurveAt(x)) - y) <= CURVE_REACH;

  // ---- selection --------------------------------------------------------------
  const setSingleSelection = (i) => view.setSingleSelection(i);
  const selectBand = (i) => view.select(i);
  const clearSelection = () => view.clearSelection();

  // ---- drags --------------------------------------------------------------------
  function startDrag(i, e) {
    const b = model.band(i);
    st.dragB = i;
    st.dragF = b.f; st.dragG = b.g; st.dragQ = b.q;
    st.draggingGain = !isStructuralType(b.type);
    st.qModifier = !!(e && (e.metaKey || e.ctrlKey || e.altKey));
    st.qDragging = false;
    gestures.begin(S(i).freq);
    if (st.draggingGain) gestures.begin(S(i).gain);
    st.group = null;
    if (view.selSet.has(i) && view.selSet.size > 1) {
      st.group = [];
      for (const j of view.selSet) {
        if (j === i) continue;
        const m = model.band(j);
        if (!m.on) continue;
        const gain = !isStructuralType(m.type);
        st.group.push({ index: j, f: m.f, g: m.g, q: m.q, gain });
        gestures.begin(S(j).freq);
        if (gain) gestures.begin(S(j).gain);
      }
      view.sel = i;
      view.setSelection([...view.selSet], i);
    } else selectBand(i);
    if (e) st.last = rel(e);
  }

  function closeQ() {
    if (!st.qDragging) return;
    st.qDragging = false;
    gestures.end(S(st.dragB).q);
    if (st.group) for (const m of st.group) gestures.end(S(m.index).q);
  }

  function endDrag() {
    if (st.dragB < 0) return;
    const i = st.dragB;
    closeQ();
    gestures.end(S(i).freq);
    gestures.end(S(i).gain);
    if (st.group) for (const m of st.group) { gestures.end(S(m.index).freq); gestures.end(S(m.index).gain); }
    st.dragB = -1;
    st.group = null;
  }

  function dragMove(e, p) {
    const i = st.dragB;
    const geo = geometry();
    let dx = p.x - st.last.x, dy = p.y - st.last.y;
    st.last = { x: p.x, y: p.y };
    const fine = e.shiftKey ? 0.25 : 1;
    const qm = !!(e.metaKey || e.ctrlKey || e.altKey);
    if (qm !== st.qModifier) {
      st.qModifier = qm;
      dy = 0;
      if (!qm) closeQ();
    }
    if (qm) {
      if (!st.qDragging) {
        st.qDragging = true;
        gestures.begin(S(i).q);
        if (st.group) for (const m of st.group) gestures.begin(S(m.index).q);
      }
      if (dy === 0) return;
      const b = model.band(i);
      const dir = b.type === TYPE.BELL && st.dragG >= 0 ? 1 : -1;
      const factor = Math.exp(dy * 0.012 * fine * dir);
      st.dragQ = clampTo(limitsQ(i), st.dragQ * factor);
      write(S(i).q, st.dragQ);
      if (st.group) for (const m of st.group) { m.q = clampTo(limitsQ(m.index), m.q * factor); write(S(m.index).q, m.q); }
      return;
    }
    if (dx !== 0) {
      const [lo, hi] = limitsF(i);
      const ratio = Math.pow(hi / lo, (dx * fine) / geo.W);
      st.dragF = clamp(st.dragF * ratio, lo, hi);
      write(S(i).freq, st.dragF);
      if (st.group) for (const m of st.group) { m.f = clampTo(limitsF(m.index), m.f * ratio); write(S(m.index).freq, m.f); }
    }
    if (st.draggingGain && dy !== 0) {
      const before = st.dragG;
      st.dragG = clampTo(limitsG(i), st.dragG - (dy * fine * dispR()) / (geo.H / 2 - 20));
      write(S(i).gain, st.dragG);
      const diff = st.dragG - before;
      if (st.group) for (const m of st.group) if (m.gain) { m.g = clampTo(limitsG(m.index), m.g + diff); write(S(m.index).gain, m.g); }
    }
  }

  // ---- creation -------------------------------------------------------------------
  function resetDynDefaults(slot) {
    if (slot >= NB) return;
    const s = S(slot);
    if (!s.dynOn.getValue()) model.setToggle(s.dynOn, true);
    gestures.single(s.dynRange, () => write(s.dynRange, 0));
    gestures.single(s.dynThr, () => write(s.dynThr, THRESHOLD_AUTO));
    gestures.single(s.dynAtk, () => write(s.dynAtk, 12.4));
    gestures.single(s.dynRel, () => write(s.dynRel, 128.7));
  }
  const comboTo = (state, choices, v) => { const i = choices.indexOf(v); if (state.getChoiceIndex() !== i) model.setCombo(state, i); };

  // Create-on-drag: set-up writes without undo, then one undo step for the
  // band switching on, and the press continues as a drag of the new band.
  function createByDrag(e, p) {
    const slot = freeSlot();
    if (slot < 0) return;
    const geo = geometry(), s = S(slot);
    const type = p.x < 0.12 * geo.W ? TYPE.LOW_SHELF : p.x > 0.88 * geo.W ? TYPE.HIGH_SHELF : TYPE.BELL;
    const was = model.undo.applying;
    model.undo.applying = true;
    try {
      model.setBandType(slot, type);
      gestures.single(s.freq, () => write(s.freq, clampTo(limitsF(slot), geo.Fof(p.x))));
      gestures.single(s.gain, () => write(s.gain, 0));
      gestures.single(s.q, () => write(s.q, 1));
      comboTo(s.slope, SLOPE_CHOICES, SLOPE.DB12);
      comboTo(s.chan, CHANNEL_CHOICES, CHANNEL.STEREO);
      resetDynDefaults(slot);
    } finally {
      model.undo.applying = was;
    }
    model.setBandOn(slot, true);
    selectBand(slot);
    startDrag(slot, e);
    st.last = { x: p.x, y: p.y };
  }

  function createByDoubleClick(p) {
    const slot = freeSlot();
    if (slot < 0) return;
    const geo = geometry(), s = S(slot), kas = slot >= NB;
    let type = TYPE.BELL;
    if (p.x < 0.12 * geo.W) type = kas ? TYPE.LOW_SHELF : TYPE.LOW_CUT;
    else if (p.x > 0.88 * geo.W) type = kas ? TYPE.HIGH_SHELF : TYPE.HIGH_CUT;
    model.setBandType(slot, type);
    gestures.single(s.freq, () => write(s.freq, clampTo(limitsF(slot), geo.Fof(p.x))));
    gestures.single(s.gain, () => write(s.gain, 0));
    gestures.single(s.q, () => write(s.q, 1));
    comboTo(s.slope, SLOPE_CHOICES, SLOPE.DB12);
    comboTo(s.chan, CHANNEL_CHOICES, CHANNEL.STEREO);
    resetDynDefaults(slot);
    model.setBandOn(slot, true);
    selectBand(slot);
  }

  // ---- press --------------------------------------------------------------------------
  function onMouseDown(e) {
    if (e.button !== 0) return;
    const p = rel(e);
    st.pointer = p;
    const alt = e.altKey, cmd = e.metaKey || e.ctrlKey;
    // The second press of a double-click belongs to the double-click.
    if (e.detail >= 2 && !(alt && (e.shiftKey || cmd))) return;
    e.preventDefault();
    const hit = nearestBand(p.x, p.y);
    st.hoverDot = false;
    if (hit >= 0) {
      const b = model.band(hit);
      if (alt && cmd) {
        model.setBandType(hit, nextInCycle(hit >= NB ? KAS_TYPE_CYCLE : EQ_TYPE_CYCLE, b.type));
        selectBand(hit);
      } else if (alt && e.shiftKey) {
        if (hit < NB) {
          const cycle = b.type === TYPE.BELL ? BELL_SLOPES : b.type === TYPE.LOW_CUT || b.type === TYPE.HIGH_CUT ? CUT_SLOPES : null;
          if (cycle) comboTo(S(hit).slope, SLOPE_CHOICES, nextInCycle(cycle, b.slope));
          selectBand(hit);
        }
      } else if (alt) {
        model.setBandOn(hit, false);
        selectBand(hit);
      } else startDrag(hit, e);
      return;
    }
    if (alt) return;
    if (nearCurve(p.x, p.y) && !kasCreateBlocked()) st.createArm = { x: p.x, y: p.y };
    else st.rb = { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
  }

  function onMouseMove(e) {
    const p = rel(e);
    st.pointer = p;
    if (st.rb) { st.rb.x1 = p.x; st.rb.y1 = p.y; return; }
    if (st.createArm) {
      if (Math.hypot(p.x - st.createArm.x, p.y - st.createArm.y) > ARM_TRAVEL) {
        st.createArm = null;
        if (!kasCreateBlocked()) createByDrag(e, p);
      }
      return;
    }
    if (st.dragB >= 0) { dragMove(e, p); return; }
    updateHover(p);
  }

  function updateHover(p) {
    const show = p.inside && nearestBand(p.x, p.y) < 0 && !kasCreateBlocked() && nearCurve(p.x, p.y);
    st.hoverDot = show;
    st.hoverX = p.x;
    const cursor = show ? "pointer" : "";
    if (canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
  }

  function onMouseUp() {
    if (st.rb) {
      const r = st.rb;
      st.rb = null;
      if (Math.abs(r.x1 - r.x0) > RUBBER_MIN || Math.abs(r.y1 - r.y0) > RUBBER_MIN) {
        const x0 = Math.min(r.x0, r.x1), x1 = Math.max(r.x0, r.x1), y0 = Math.min(r.y0, r.y1), y1 = Math.max(r.y0, r.y1);
        const inside = [];
        const base = layerBase();
        for (let i = base; i < base + NB; i++) {
          if (!model.band(i).on) continue;
          const n = nodeXY(i);
          if (n.x >= x0 && n.x <= x1 && n.y >= y0 && n.y <= y1) inside.push(i);
        }
        if (inside.length) view.setSelection(inside, Math.min(...inside));
      } else if (!view.satLayer()) clearSelection();
    }
    if (st.createArm) {
      st.createArm = null;
      if (!view.satLayer()) clearSelection();
    }
    endDrag();
  }

  function onDoubleClick(e) {
    if (e.altKey || kasCreateBlocked()) return;
    const p = rel(e);
    if (nearestBand(p.x, p.y) >= 0) return;
    createByDoubleClick(p);
  }

  function onWheel(e) {
    e.preventDefault();
    const p = rel(e);
    let target = st.dragB;
    if (target < 0) target = nearestBand(p.x, p.y);
    if (target < 0 && view.selSet.size > 0) target = view.sel;
    if (target < 0) return;
    const delta = e.deltaY || e.deltaX;
    if (!delta) return;
    let step = delta < 0 ? 1.08 : 0.93;
    if (e.shiftKey) step = Math.pow(step, 0.25);
    const s = S(target);
    if (st.dragB >= 0) {
      st.dragQ = clampTo(limitsQ(target), st.dragQ * step);
      gestures.single(s.q, () => write(s.q, st.dragQ));
      if (st.group) for (const m of st.group) {
        m.q = clampTo(limitsQ(m.index), m.q * step);
        gestures.single(S(m.index).q, () => write(S(m.index).q, m.q));
      }
      return;
    }
    const q = clampTo(limitsQ(target), model.band(target).q * step);
    gestures.single(s.q, () => write(s.q, q));
  }

  function onKeyDown(e) {
    if (view.editing || isTextEntry(doc.activeElement)) return;
    if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      for (const i of [...view.selSet]) if (model.band(i).on) model.setBandOn(i, false);
      return;
    }
    if (MODIFIER_KEYS.has(e.key)) return;
    if (view.selSet.size > 1) {
      clearSelection();
      if (typeof model.scheduleFocusReturn === "function") model.scheduleFocusReturn();
    }
  }

  function onContext(e) {
    e.preventDefault();
    const p = rel(e);
    const hit = nearestBand(p.x, p.y);
    if (hit < 0) return;
    if (view.selSet.has(hit)) view.setSelection([...view.selSet], hit);
    else selectBand(hit);
    onContextMenu(hit, e.clientX, e.clientY);
  }

  canvas.addEventListener("mousedown", onMouseDown);
  canvas.addEventListener("dblclick", onDoubleClick);
  canvas.addEventListener("wheel", onWheel, { passive: false });
  canvas.addEventListener("contextmenu", onContext);
  canvas.addEventListener("mouseleave", () => { st.pointer = { ...st.pointer, inside: false }; if (st.dragB < 0 && !st.rb) st.hoverDot = false; });
  win.addEventListener("mousemove", onMouseMove);
  win.addEventListener("mouseup", (e) => { if (e.button === 0) onMouseUp(); });
  // Gestures always end, even when the release is lost.
  win.addEventListener("pointercancel", onMouseUp);
  win.addEventListener("blur", onMouseUp);
  doc.addEventListener("keydown", onKeyDown);

  return {
    nearestBand, startDrag, setSingleSelection, selectBand, clearSelection, resetDynDefaults, kasCreateBlocked,
    gestures,
    setToolbar(t) { toolbar = t; },
    pointer: () => st.pointer,
    dragging: () => st.dragB >= 0,
    dragTarget: () => (st.dragB >= 0 ? { index: st.dragB, f: st.dragF, g: st.dragG, q: st.dragQ } : null),
    hoverHandle: () => (st.hoverDot && st.dragB < 0 && !st.rb && !st.createArm ? { x: st.hoverX } : null),
    rubberBand: () => st.rb,
    pushPaintState(sig) {
      const h = st.hoverDot && st.dragB < 0 && !st.rb && !st.createArm;
      sig.push(h ? st.hoverX : -1);
      sig.push(st.rb ? st.rb.x0 : -1); sig.push(st.rb ? st.rb.y0 : -1); sig.push(st.rb ? st.rb.x1 : -1); sig.push(st.rb ? st.rb.y1 : -1);
      sig.push(st.dragB);
    },
    get state() { return st; },
    get toolbar() { return toolbar; },
  };
}
