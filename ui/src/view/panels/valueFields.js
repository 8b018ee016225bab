// The big value fields of a band (BAND tab "selVals", SAT tab "kasVals"):
// dragged vertically, or typed into after a double-click.
import { SLOPE_CHOICES } from "../../constants.js";
import { THRESHOLD_AUTO } from "../../model/curves.js";
import { clamp, fieldsFor, editText, parseTyped, clampTyped, isAutoText } from "./format.js";
import { openGesture, writeOnce } from "./controls.js";

const DEAD_PX = 3;
const DOUBLE_CLICK_GUARD_MS = 350;

// The state a field edits, for band index i.
function stateOf(model, i, key) {
  const s = model.B(i);
  switch (key) {
    case "freq": return s.freq;
    case "gain": case "amount": case "boost": return s.gain;
    case "q": case "atten": return s.q;
    case "thresh": return s.dynThr;
    case "slope": return s.slope;
    default: return null;
  }
}

export function createValueFields({ model, vs, now = () => performance.now(), onChange }) {
  const thrOf = (i) => (i < 24 ? Number(model.B(i).dynThr.getScaledValue()) : THRESHOLD_AUTO);
  let lastMoved = null; // { index, key, t } of the last drag that changed something
  const roots = new Map(); // rootId -> { el, index, sig, kinds }

  // The value during a drag, from the values at the press and the travel dy.
  function dragValue(i, key, start, dy, fine) {
    const b = model.band(i);
    const [fmin, fmax] = model.freqLimits(i);
    const [qmin, qmax] = model.qLimits(i);
    switch (key) {
      case "freq": return clamp(start * Math.pow(fmax / fmin, dy / (800 * fine)), fmin, fmax);
      case "q": return clamp(start * Math.pow(qmax / qmin, dy / (600 * fine)), qmin, qmax);
      case "gain": case "amount": case "boost": {
        const [lo, hi] = b.kas ? [0, 12] : key === "boost" ? [0, 30] : [-30, 30];
        return clamp(start + (dy * (hi - lo)) / (300 * fine), lo, hi);
      }
      case "atten": return clamp(start + (dy * 10) / (300 * fine), 0, 10);
      case "thresh": {
        const st = model.B(i).dynThr;
        return model.normToScaled(st, clamp(model.scaledToNorm(st, start) + dy / (300 * fine), 0, 1));
      }
      default: return start;
    }
  }

  function startValue(i, key) {
    const b = model.band(i);
    switch (key) {
      case "freq": return b.f;
      case "q": return b.q;
      case "gain": case "amount": return b.g;
      case "boost": return Math.max(b.g, 0);
      case "atten": return clamp(b.q, 0, 10);
      case "thresh": return thrOf(i);
      case "slope": return Math.max(0, SLOPE_CHOICES.indexOf(b.slope));
      default: return 0;
    }
  }

  function attach(field, root) {
    const key = field.dataset.key;
    field.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || vs.editing) return;
      const i = root.index;
      e.preventDefault();
      const id = e.pointerId;
      try { field.setPointerCapture(id); } catch { /* pointer gone */ }
      const start = startValue(i, key);
      const state = stateOf(model, i, key);
      const gesture = key === "slope" ? null : openGesture(model);
      let pos = start, movedSlope = false;
      vs.valueDrag = { index: i, key };
      document.body.classList.add("vdrag");
      const move = (m) => {
        if (m.pointerId !== id) return;
        const travel = e.clientY - m.clientY;
        const dy = Math.abs(travel) <= DEAD_PX ? 0 : travel - Math.sign(travel) * DEAD_PX;
        const fine = m.shiftKey ? 4 : 1;
        if (key === "slope") {
          const p = clamp(start + Math.round(dy / (28 * fine)), 0, SLOPE_CHOICES.length - 1);
          if (p !== pos) { pos = p; movedSlope = true; model.setCombo(state, p); onChange(); }
          return;
        }
        if (gesture.write(state, dragValue(i, key, start, dy, fine))) onChange();
      };
      const up = (u) => {
        if (u.pointerId !== id) return;
        field.removeEventListener("pointermove", move);
        field.removeEventListener("pointerup", up);
        field.removeEventListener("pointercancel", up);
        try { field.releasePointerCapture(id); } catch { /* released */ }
        document.body.classList.remove("vdrag");
        vs.valueDrag = null;
        const moved = gesture ? gesture.moved : movedSlope;
        if (gesture) gesture.end();
        if (moved) lastMoved = { index: i, key, t: now() };
      };
      field.addEventListener("pointermove", move);
      field.addEventListener("pointerup", up);
      field.addEventListener("pointercancel", up);
    });
    field.addEventListener("dblclick", (e) => {
      e.preventDefault();
      if (key === "slope" || vs.editing) return;
      const i = root.index;
      if (lastMoved && lastMoved.index === i && lastMoved.key === key && now() - lastMoved.t < DOUBLE_CLICK_GUARD_MS) return;
      beginTyping(field, root, i, key);
    });
  }

  function beginTyping(field, root, i, key) {
    const num = field.querySelector(".vf-txt");
    const initial = editText(key, model.band(i), thrOf(i));
    const input = document.createElement("input");
    input.type = "text";
    input.className = "vf-input";
    input.value = initial;
    input.spellcheck = false;
    input.setAttribute("aria-label", field.dataset.label);
    num.replaceWith(input);
    vs.editing = { index: i, key };
    let done = false;
    const finish = (commit) => {
      if (done) return;
      done = true;
      const text = input.value;
      vs.editing = null;
      if (commit && text !== initial) commitTyped(i, key, text);
      // Leaving the input on purpose (a removed element loses the focus
      // silently), so the page's focus handling hands the keys back to the host.
      if (document.activeElement === input) input.blur();
      input.replaceWith(num);
      render(root, true);
      onChange();
    };
    input.addEventListener("keydown", (k) => {
      k.stopPropagation();
      if (k.key === "Enter") { k.preventDefault(); finish(true); }
      else if (k.key === "Escape") { k.preventDefault(); finish(false); }
    });
    input.addEventListener("blur", () => finish(true));
    input.addEventListener("pointerdown", (p) => p.stopPropagation());
    input.focus();
    input.select();
  }

  function commitTyped(i, key, text) {
    const v = parseTyped(key, text);
    if (v === null) return false;
    const target = isAutoText(key, text) ? THRESHOLD_AUTO
      : clampTyped(key, v, { freq: model.freqLimits(i), q: model.qLimits(i), kas: i >= 24 });
    if (!Number.isFinite(target)) return false;
    return writeOnce(model, stateOf(model, i, key), target);
  }

  function build(root, fields) {
    root.el.textContent = "";
    for (const f of fields) {
      const el = document.createElement("div");
      el.className = "vf" + (f.key === "slope" ? " vf-slope" : "");
      el.dataset.key = f.key;
      el.dataset.label = f.label;
      el.innerHTML = '<div class="vf-lbl"></div><div class="vf-num"><span class="vf-txt"></span><span class="vf-unit"></span></div>';
      el.firstChild.textContent = f.label;
      root.el.append(el);
      attach(el, root);
    }
    root.kinds = fields.map((f) => f.key).join(",");
  }

  // Rebuilds the field set when the band's kind changes, else updates texts;
  // the field being typed into is left alone.
  function render(root, force = false) {
    const i = root.index;
    const b = model.band(i);
    const fields = fieldsFor(b, thrOf(i));
    const kinds = fields.map((f) => f.key).join(",");
    const sig = i + "|" + fields.map((f) => f.text + f.unit).join("|");
    if (!force && sig === root.sig && kinds === root.kinds) return;
    const editingHere = vs.editing && vs.editing.index === i;
    if (kinds !== root.kinds) {
      if (editingHere) return;
      build(root, fields);
    }
    root.sig = sig;
    const els = root.el.children;
    fields.forEach((f, k) => {
      const el = els[k];
      if (editingHere && vs.editing.key === f.key) return;
      const txt = el.querySelector(".vf-txt"), unit = el.querySelector(".vf-unit");
      if (txt && txt.textContent !== f.text) txt.textContent = f.text;
      if (unit && unit.textContent !== f.unit) unit.textContent = f.unit;
    });
  }

  return {
    renderVals(index, rootId) {
      let root = roots.get(rootId);
      if (!root) {
        root = { el: document.getElementById(rootId), index, sig: "", kinds: "" };
        roots.set(rootId, root);
      }
      if (root.index !== index) {
        if (vs.editing && vs.editing.index === root.index) return;
        root.index = index;
        root.sig = "";
      }
      render(root);
    },
  };
}
