// The floating node toolbar of the equaliser layer: hold-to-solo (which also
// drags frequency and Q), the dynamic-range pill and delete. Its gestures
// are matched to the pointer that started them and end on release, cancel,
// focus loss, page hide, the SAT tab and delete, so a solo never outlives
// the pointer.
import { NB, TYPE, FMIN, FMAX, QMIN, QMAX, GMAX, isStructuralType } from "../../constants.js";
import { dynPillText } from "./readout.js";
import { createGestures } from "./interaction.js";

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const NEAR_NODE = 36, KEEP_MARGIN = 8, EDGE = 6, OFFSET = 14;

const HEADPHONES = '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true"><path d="M3 10V8a5 5 0 0 1 10 0v2" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="2" y="9.5" width="3" height="4.5" rx="1" fill="currentColor"/><rect x="11" y="9.5" width="3" height="4.5" rx="1" fill="currentColor"/></svg>';
const CROSS = '<svg viewBox="0 0 16 16" width="11" height="11" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/></svg>';

export function createNodeToolbar({ root, model, view, doc, win, nodeXY, geometry, pointer, ix }) {
  const gestures = createGestures(model);
  const bar = doc.createElement("div");
  bar.className = "node-toolbar";
  bar.hidden = true;
  bar.innerHTML = '<button type="button" class="nt-solo" title="Hold: solo · Drag: frequency / Q">' + HEADPHONES
    + '</button><button type="button" class="nt-dyn"></button><button type="button" class="nt-del" title="Delete band">' + CROSS + "</button>";
  root.append(bar);
  const [soloBtn, pill, delBtn] = bar.children;
  for (const t of ["mousedown", "pointerdown", "dblclick", "contextmenu", "wheel"]) bar.addEventListener(t, (e) => e.stopPropagation());

  let band = -1, placed = "", pillState = "";
  let solo = null, range = null;
  const S = (i) => model.B(i);
  const write = (state, v) => model.setSliderScaled(state, v);
  const bandFor = () => (band >= 0 ? band : view.sel % NB);

  // ---- which band, and where ------------------------------------------------------
  function update() {
    const geo = geometry();
    let b = -1;
    if (!view.satLayer()) {
      if (range) b = range.band;
      else if (solo) b = solo.band;
      else if (ix.dragging()) b = -1;
      else {
        const p = pointer();
        if (band >= 0 && !bar.hidden && nearBar(p)) b = band;
        else if (p.inside) {
          let best = NEAR_NODE;
          for (let i = 0; i < NB; i++) {
            if (!model.band(i).on) continue;
            const n = nodeXY(i);
            const d = Math.hypot(n.x - p.x, n.y - p.y);
            if (d < best) { best = d; b = i; }
          }
        }
      }
    }
    const show = b >= 0 && model.band(b).on && geo.W > 1 && geo.H > 1;
    band = show ? b : -1;
    if (!show) { if (!bar.hidden) bar.hidden = true; placed = ""; return; }
    if (bar.hidden) bar.hidden = false;
    const bd = model.band(band);
    const rg = Number(S(band).dynRange.getScaledValue()) || 0;
    const ps = dynPillText(rg) + "|" + (rg === 0) + "|" + isStructuralType(bd.type) + "|" + !!solo;
    if (ps !== pillState) {
      pillState = ps;
      pill.textContent = dynPillText(rg);
      pill.classList.toggle("inactive", rg === 0);
      pill.disabled = isStructuralType(bd.type);
      soloBtn.classList.toggle("pressed", !!solo);
    }
    const n = nodeXY(band);
    const bw = bar.offsetWidth, bh = bar.offsetHeight;
    let left = n.x + OFFSET, top = n.y - OFFSET - bh;
    if (left + bw > geo.W - EDGE) left = n.x - OFFSET - bw;
    if (top < EDGE) top = n.y + OFFSET;
    left = Math.round(clamp(left, EDGE, geo.W - EDGE - bw));
    top = Math.round(clamp(top, EDGE, geo.H - EDGE - bh));
    const key = left + "," + top;
    if (key !== placed) { placed = key; bar.style.left = left + "px"; bar.style.top = top + "px"; }
  }
  function nearBar(p) {
    const x = bar.offsetLeft, y = bar.offsetTop, w = bar.offsetWidth, h = bar.offsetHeight;
    return p.x >= x - KEEP_MARGIN && p.x <= x + w + KEEP_MARGIN && p.y >= y - KEEP_MARGIN && p.y <= y + h + KEEP_MARGIN;
  }

  // ---- solo ------------------------------------------------------------------------------
  function endSolo() {
    if (!solo) return;
    const s = solo;
    solo = null;
    gestures.end(S(s.band).freq);
    gestures.end(S(s.band).q);
    try { soloBtn.releasePointerCapture(s.pointerId); } catch { /* already released */ }
    model.bridge.callNative("soloBand", -1);
    soloBtn.classList.remove("pressed");
    pillState = "";
  }
  soloBtn.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    endSolo();
    const i = bandFor();
    try { soloBtn.setPointerCapture(e.pointerId); } catch { /* not capturable */ }
    view.select(i);
    const b = model.band(i);
    solo = { pointerId: e.pointerId, band: i, x0: e.clientX, y0: e.clientY, f0: b.f, q0: b.q, f: b.f, q: b.q };
    gestures.begin(S(i).freq);
    gestures.begin(S(i).q);
    model.bridge.callNative("soloBand", i);
    soloBtn.classList.add("pressed");
  });
  function soloMove(e) {
    if (!solo || e.pointerId !== solo.pointerId) return;
    const k = e.shiftKey ? 4 : 1;
    const f = clamp(solo.f0 * Math.pow(3000, (e.clientX - solo.x0) / (800 * k)), FMIN, FMAX);
    const q = clamp(solo.q0 * Math.pow(1600, -(e.clientY - solo.y0) / (600 * k)), QMIN, QMAX);
    if (Math.abs(f - solo.f) > 1e-9) { solo.f = f; write(S(solo.band).freq, f); }
    if (Math.abs(q - solo.q) > 1e-9) { solo.q = q; write(S(solo.band).q, q); }
  }

  // ---- dynamic range ------------------------------------------------------------------------
  function endRange() {
    if (!range) return;
    const r = range;
    range = null;
    for (const k of ["dynRange", "q", "freq"]) gestures.end(S(r.band)[k]);
    try { pill.releasePointerCapture(r.pointerId); } catch { /* already released */ }
  }
  pill.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const i = bandFor();
    if (isStructuralType(model.band(i).type)) return;
    e.preventDefault();
    endRange();
    view.select(i);
    for (const k of ["dynRange", "q", "freq"]) gestures.begin(S(i)[k]);
    try { pill.setPointerCapture(e.pointerId); } catch { /* not capturable */ }
    range = { pointerId: e.pointerId, band: i, x: e.clientX, y: e.clientY };
  });
  function rangeMove(e) {
    if (!range || e.pointerId !== range.pointerId) return;
    const dx = e.clientX - range.x, dy = e.clientY - range.y;
    range.x = e.clientX; range.y = e.clientY;
    const i = range.band, s = S(i), b = model.band(i);
    if (e.metaKey || e.ctrlKey) {
      const fine = e.shiftKey ? 0.25 : 1;
      const dir = b.type === TYPE.BELL && b.g >= 0 ? 1 : -1;
      write(s.q, clamp(b.q * Math.exp(dy * 0.012 * fine * dir), QMIN, QMAX));
      return;
    }
    const k = e.shiftKey ? 4 : 1;
    if (dy !== 0) {
      const r0 = Number(s.dynRange.getScaledValue()) || 0;
      const r = clamp(r0 - (dy * 60) / (300 * k), -GMAX, GMAX);
      write(s.dynRange, r);
      if (r !== 0 && !s.dynOn.getValue()) model.setToggle(s.dynOn, true);
    }
    if (dx !== 0) write(s.freq, clamp(b.f * Math.pow(3000, dx / (800 * k)), FMIN, FMAX));
  }
  pill.addEventListener("wheel", (e) => {
    e.preventDefault();
    const i = bandFor();
    if (isStructuralType(model.band(i).type)) return;
    const delta = e.deltaY || e.deltaX;
    if (!delta) return;
    const step = delta < 0 ? (e.shiftKey ? 1.02 : 1.08) : e.shiftKey ? 0.985 : 0.93;
    const s = S(i);
    gestures.single(s.q, () => write(s.q, clamp(model.band(i).q * step, QMIN, QMAX)));
  }, { passive: false });
  pill.addEventListener("dblclick", () => {
    const i = bandFor();
    if (isStructuralType(model.band(i).type)) return;
    const s = S(i);
    gestures.single(s.dynRange, () => write(s.dynRange, 0));
  });

  // ---- delete ----------------------------------------------------------------------------------
  delBtn.addEventListener("click", () => {
    const i = bandFor();
    if (!model.band(i).on) return;
    endSolo();
    endRange();
    if (view.selSet.has(i) && view.selSet.size > 1) {
      for (const j of [...view.selSet]) if (model.band(j).on) model.setBandOn(j, false);
    } else model.setBandOn(i, false);
    band = -1;
    bar.hidden = true;
    placed = "";
  });

  // ---- endings ------------------------------------------------------------------------------------
  const endAll = () => { endSolo(); endRange(); };
  win.addEventListener("pointermove", (e) => { soloMove(e); rangeMove(e); });
  const onRelease = (e) => {
    if (solo && e.pointerId === solo.pointerId) endSolo();
    if (range && e.pointerId === range.pointerId) endRange();
  };
  win.addEventListener("pointerup", onRelease);
  win.addEventListener("pointercancel", onRelease);
  win.addEventListener("blur", endAll);
  win.addEventListener("pagehide", endAll);
  doc.addEventListener("visibilitychange", () => { if (doc.hidden) endAll(); });
  view.onChange(() => { if (view.satLayer()) endAll(); });

  return {
    update, endSolo, endRange, endAll, element: bar,
    get band() { return band; },
    get soloing() { return !!solo; },
  };
}
