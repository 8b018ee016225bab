// The panels' control kinds: knobs (header, dry-wet, the engraved Pultec
// knobs), levers (Pultec frequency selectors), and the gesture that wraps
// every slider edit so the host sees one drag-start/drag-end pair per edit.
import { clamp, fmtPl } from "./format.js";

export const WRITE_EPS = 1e-9;
const clamp01 = (x) => clamp(x, 0, 1);

// One gesture over any number of slider states. A state's drag-start is sent
// at its first real change, so a click or a double-click that changes nothing
// leaves the host undisturbed; end() closes exactly what was opened.
export function openGesture(model) {
  const opened = new Set();
  // The last value this gesture asked of each state: compared with it, not
  // with the state's value, which the bridge snaps to the parameter's steps.
  const last = new Map();
  return {
    write(state, v) {
      if (!Number.isFinite(v)) return false;
      const before = last.has(state) ? last.get(state) : Number(state.getScaledValue());
      if (!(Math.abs(v - before) > WRITE_EPS)) return false;
      last.set(state, v);
      if (!opened.has(state)) {
        if (opened.size === 0 && model.beginDrag) model.beginDrag();
        opened.add(state);
        state.sliderDragStarted();
      }
      model.setSliderScaled(state, v);
      return true;
    },
    get moved() { return opened.size > 0; },
    end() {
      if (opened.size === 0) return;
      for (const s of opened) s.sliderDragEnded();
      opened.clear();
      if (model.endDrag) model.endDrag();
    },
  };
}

// Writes one value as a complete gesture (double-click, wheel notch, typed entry).
export function writeOnce(model, state, v) {
  const g = openGesture(model);
  const changed = g.write(state, v);
  g.end();
  return changed;
}

// Pointer drag helper: capture, moves relative to the press, release/cancel.
export function onDrag(el, { start, move, end, filter = (e) => e.button === 0 }) {
  el.addEventListener("pointerdown", (e) => {
    if (!filter(e)) return;
    const ctx = start(e);
    if (ctx === false) return;
    e.preventDefault();
    const id = e.pointerId;
    try { el.setPointerCapture(id); } catch { /* pointer gone already */ }
    const onMove = (m) => { if (m.pointerId === id) move(m, e); };
    const onUp = (u) => {
      if (u.pointerId !== id) return;
      el.removeEventListener("pointermove", onMove);
      el.removeEventListener("pointerup", onUp);
      el.removeEventListener("pointercancel", onUp);
      try { el.releasePointerCapture(id); } catch { /* released already */ }
      end(u, e);
    };
    el.addEventListener("pointermove", onMove);
    el.addEventListener("pointerup", onUp);
    el.addEventListener("pointercancel", onUp);
  });
}

// Puts a label on a circle of radius r around (50 %, cy), at angle a
// (degrees clockwise from the top).
const ENGRAVE_R = 24, LEVER_R = 31, LEVER_PIVOT = 40;
function place(el, a, r, cy) {
  const rad = (a * Math.PI) / 180;
  el.style.left = `calc(50% + ${(r * Math.sin(rad)).toFixed(2)}px)`;
  el.style.top = `calc(${cy} - ${(r * Math.cos(rad)).toFixed(2)}px)`;
}

const h = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
};

// A knob on a slider state. options: label, min, max, def, curve (use the
// state's page curve for travel and angle), fmt, wheelStep (normalised, or a
// fraction of the span for linear knobs), engraved (Pultec look).
export function knob(id, valueId, state, model, options) {
  const o = { wheelStep: 0.01, ...options };
  const root = h("div", "knob" + (o.engraved ? " plknob" : ""));
  root.id = id;
  root.tabIndex = -1;
  if (o.label && !o.engraved) root.append(h("div", "kn-lbl", o.label));
  const face = h("div", "kn-face");
  if (o.engraved) {
    for (let i = 0; i <= 10; i++) {
      const n = h("span", "kn-num", String(i));
      place(n, -135 + 27 * i, ENGRAVE_R, "50%");
      face.append(n);
    }
  }
  const dial = h("div", "kn-dial");
  const ptr = h("i", "kn-ptr");
  dial.append(ptr);
  face.append(dial);
  const val = h("div", "kn-val");
  val.id = valueId;
  if (o.engraved) root.append(h("div", "kn-lbl", o.label));
  root.append(face, val);
  if (o.ends) {
    const ends = h("div", "kn-ends");
    ends.append(h("span", "", o.ends[0]), h("span", "", o.ends[1]));
    root.append(ends);
  }
  const span = o.max - o.min;
  const value = () => clamp(Number(state.getScaledValue()), o.min, o.max);
  const pos = (v) => (o.curve ? model.scaledToNorm(state, v) : (v - o.min) / span);
  const fromPos = (t) => (o.curve ? clamp(model.normToScaled(state, clamp01(t)), o.min, o.max) : o.min + clamp01(t) * span);

  let g = null;
  onDrag(dial, {
    start: () => { g = { t0: pos(value()), gesture: openGesture(model) }; },
    move: (m, p) => {
      const travel = p.clientY - m.clientY;
      const per = m.shiftKey ? 600 : 150;
      if (g.gesture.write(state, fromPos(g.t0 + travel / per))) o.onChange();
    },
    end: () => { g.gesture.end(); g = null; },
  });
  dial.addEventListener("dblclick", (e) => {
    e.preventDefault();
    if (writeOnce(model, state, o.def)) o.onChange();
  });
  dial.addEventListener("wheel", (e) => {
    e.preventDefault();
    if (!e.deltaY) return;
    const dir = e.deltaY < 0 ? 1 : -1;
    if (writeOnce(model, state, fromPos(pos(value()) + dir * o.wheelStep))) o.onChange();
  }, { passive: false });

  return {
    el: root,
    render() {
      const v = value();
      const t = clamp01(pos(v));
      dial.style.setProperty("--a", (-135 + 270 * t) + "deg");
      const text = o.fmt(v);
      if (val.textContent !== text) val.textContent = text;
    },
  };
}

// The EQP-1A knob: an engraved 0 ... 10 scale, one decimal.
export function makePlKnob(id, state, model, { label, ends, onChange }) {
  return knob(id, id + "Val", state, model, {
    label, min: 0, max: 10, def: 0, curve: false, fmt: fmtPl, wheelStep: 0.01, engraved: true, ends, onChange,
  });
}

// A lever over a combo state: labels spread on an arc over the top, the bar
// pointing at the current one. Clicking a label selects it; dragging moves one
// position per 24 px; the wheel one position. Each change records undo.
export function makeLever(id, state, model, { label, labels, unit, onChange }) {
  const n = labels.length;
  const spread = Math.min(150, 38 * (n - 1));
  const root = h("div", "lever");
  root.id = id;
  root.append(h("div", "kn-lbl", label));
  const face = h("div", "lv-face");
  const bar = h("i", "lv-bar");
  const hub = h("i", "lv-hub");
  const marks = labels.map((text, i) => {
    const m = h("button", "lv-mark", text);
    m.type = "button";
    m.tabIndex = -1;
    place(m, n > 1 ? -spread / 2 + (spread * i) / (n - 1) : 0, LEVER_R, LEVER_PIVOT + "px");
    m.dataset.index = String(i);
    face.append(m);
    return m;
  });
  face.append(bar, hub);
  const val = h("div", "kn-val");
  val.id = id + "Val";
  root.append(face, val);
  const current = () => model.comboIndex(state, n - 1);
  const set = (i) => {
    i = clamp(i, 0, n - 1);
    if (i === current()) return;
    model.setCombo(state, i);
    onChange();
  };
  let drag = null;
  onDrag(face, {
    start: (e) => {
      drag = { i0: current(), moved: false, mark: e.target.closest(".lv-mark") };
    },
    move: (m, p) => {
      const steps = Math.trunc((p.clientY - m.clientY) / 24);
      if (steps !== 0) drag.moved = true;
      if (drag.moved) set(drag.i0 + steps);
    },
    end: () => {
      if (!drag.moved && drag.mark) set(Number(drag.mark.dataset.index));
      drag = null;
    },
  });
  face.addEventListener("wheel", (e) => {
    e.preventDefault();
    if (e.deltaY) set(current() + (e.deltaY < 0 ? 1 : -1));
  }, { passive: false });
  return {
    el: root,
    render() {
      const i = current();
      const a = n > 1 ? -spread / 2 + (spread * i) / (n - 1) : 0;
      bar.style.setProperty("--a", a + "deg");
      marks.forEach((m, k) => m.classList.toggle("on", k === i));
      const text = labels[i] + " " + unit;
      if (val.textContent !== text) val.textContent = text;
    },
  };
}
