// The scope: per-frame state (display range, smoothed band values, dynamics
// movement, spectra), the frame loop and its overlays (read-out, range
// chip). Drawing is redone only when something that is drawn has changed;
// a frame in which nothing moved leaves the canvas as it is, and the grid
// and the curves are kept as bitmaps until their inputs change, so every
// shown frame equals a full redraw. Once nothing has moved for a few frames
// the scope says it can rest (`resting`): the page then waits for the next
// input, state notification, new spectrum or resize (`whenAwake`) before it
// asks for frames again, with a slow heartbeat as a safety net.
import { NB, CHCOL } from "../../constants.js";
import { paramsFromModel, createResponse } from "../../response/response.js";
import { makeGeometry, pixelSize, samplePositions, nyquistX, nextDispMode, chipText, autoRange, glideRange } from "./geometry.js";
import { ANA_POINTS, ANA_FLOOR, anaApply, anaStep, anaVisible, acceptBandDyn, dynReleaseFactor, dynStep, glideBand } from "./motion.js";
import { themeFrom } from "./theme.js";
import { buildScene } from "./scene.js";
import { gridLayout, drawGrid, drawPreSpectrum, drawPostSpectrum, drawCurveItem, drawHoverHandle, drawNode, drawRubberBand, anaY } from "./render.js";
import { readoutLines, cutLabel } from "./readout.js";
import { createInteraction } from "./interaction.js";
import { createNodeToolbar } from "./toolbar.js";

const STATS_SIZE = 4096;
const REST_AFTER_FRAMES = 4, HEARTBEAT_MS = 250, HEARTBEAT = "heartbeat";

// A signature of numbers, compared with the previous frame's. Two buffers
// swap roles every frame, so a steady frame allocates nothing.
function signature(n) {
  let cur = new Float64Array(n), prev = new Float64Array(n), len = 0, prevLen = -1;
  return {
    reset() { len = 0; },
    push(v) { if (len === cur.length) { const c = new Float64Array(cur.length * 2); c.set(cur); cur = c; } cur[len++] = v; },
    // True when this frame's numbers differ from the last frame's.
    commit() {
      let changed = prevLen !== len;
      if (!changed) for (let i = 0; i < len; i++) if (!(cur[i] === prev[i])) { changed = true; break; }
      const t = prev; prev = cur; cur = t.length >= prev.length ? t : new Float64Array(prev.length);
      prevLen = len;
      return changed;
    },
  };
}

const sameArray = (a, b) => {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!(a[i] === b[i])) return false;
  return true;
};
// Two scene items draw the same pixels.
function sameItem(a, b) {
  return a.colour === b.colour && a.alpha === b.alpha && a.width === b.width && (a.fill || 0) === (b.fill || 0)
    && a.fillColour === b.fillColour && sameArray(a.dash, b.dash) && sameArray(a.xs, b.xs) && sameArray(a.gs, b.gs)
    && sameArray(a.between, b.between);
}
// How many leading items of `next` equal those of `prev`.
function leadingSame(prev, next) {
  const n = Math.min(prev.length, next.length);
  let k = 0;
  while (k < n && sameItem(prev[k], next[k])) k++;
  return k;
}

function layerCanvas(doc) {
  const c = doc.createElement("canvas");
  return { c, ctx: c.getContext("2d"), key: "" };
}

export function createScope({ root, canvas, model, view, doc = document, win = window, now = () => performance.now() }) {
  const ctx = canvas.getContext("2d");
  const sc = {
    dispR: 6, dispRV: 6, dispMode: "auto",
    disp: [], dyn: [],
    dynVis: new Float64Array(2 * NB), dynDisp: new Float64Array(NB), dynLastMs: null, motion: false,
    anaTarget: new Float64Array(ANA_POINTS).fill(ANA_FLOOR), anaInTarget: new Float64Array(ANA_POINTS).fill(ANA_FLOOR),
    ana: new Float64Array(ANA_POINTS).fill(ANA_FLOOR), anaIn: new Float64Array(ANA_POINTS).fill(ANA_FLOOR),
    anaFresh: false,
    geo: makeGeometry(1, 1, 6), d: 1, theme: themeFrom(doc, win), dark: null,
    scene: null, sceneVersion: 0, lastSpectraTop: null, lastSpectraOn: -1, response: createResponse({}),
    ranges: new Float64Array(NB), dynActive: new Uint8Array(NB),
  };
  for (let i = NB; i < 2 * NB; i++) sc.dynVis[i] = -90;
  for (let i = 0; i < 2 * NB; i++) {
    sc.disp.push({ index: i, kas: i >= NB, on: false, type: 0, f: 1000, g: 0, q: 1, slope: 0, color: 0, chan: 0, init: false });
    sc.dyn.push({ index: i, kas: i >= NB, on: false, type: 0, f: 1000, g: 0, q: 1, slope: 0, color: 0, chan: 0 });
  }
  let grids = null, gridW = -1, gridEnd = -1;
  // The grid and spectra canvases lie under the scope's own canvas; the
  // curves that did not change are kept in an offscreen bitmap
  // (paintCurves), so hover and selection changes do not re-stroke them and
  // a drag re-strokes only what it moves.
  const gridLayer = layerCanvas(doc), spectraLayer = layerCanvas(doc), prefixLayer = layerCanvas(doc);
  prefixLayer.items = [];
  // `enabled` off paints every item every time and traces every outline
  // afresh (the tests compare both).
  const curveCache = { enabled: true, reused: 0, drawn: [], drawnKey: "", repaint: false };
  for (const l of [gridLayer, spectraLayer]) { l.c.className = "scope-layer"; l.c.setAttribute("aria-hidden", "true"); }
  root.insertBefore(spectraLayer.c, canvas);
  root.insertBefore(gridLayer.c, spectraLayer.c);
  const sceneSig = signature(512), paintSig = signature(128), valsSig = { text: "" };
  const stats = { times: new Float64Array(STATS_SIZE), n: 0, painted: 0 };

  // ---- overlays -------------------------------------------------------------
  const readout = doc.createElement("div");
  readout.className = "scope-readout";
  readout.innerHTML = '<div class="ro-type"></div><div class="ro-freq"></div><div class="ro-gain"></div>';
  const chip = doc.createElement("button");
  chip.type = "button";
  chip.className = "scope-range";
  chip.title = "Display range";
  root.append(readout, chip);
  let readoutText = null;
  chip.addEventListener("click", () => {
    wake();
    const next = nextDispMode(sc.dispMode);
    sc.dispMode = next.dispMode;
    sc.dispR = next.dispR;
    if (sc.dispMode === "auto" && sc.scene) sc.dispR = autoRange(sc.scene.need, sc.dispR);
    updateChip();
  });
  chip.addEventListener("pointerdown", (e) => e.stopPropagation());
  function updateChip() {
    const t = chipText(sc.dispMode, sc.dispR);
    if (chip.textContent !== t) chip.textContent = t;
  }
  updateChip();

  // ---- events ---------------------------------------------------------------
  // ---- rest and wake-up ------------------------------------------------------
  let quietFrames = 0, sleeper = null, heartbeat = null;
  // The heartbeat runs one frame without ending the rest: a frame that finds
  // nothing changed goes straight back to sleep.
  function wake(reason) {
    if (reason !== HEARTBEAT) quietFrames = 0;
    if (!sleeper) return;
    const fn = sleeper;
    sleeper = null;
    win.clearTimeout(heartbeat);
    fn();
  }
  for (const t of ["pointerdown", "pointermove", "pointerup", "pointercancel", "mousedown", "mousemove", "mouseup", "wheel",
    "keydown", "keyup", "dblclick", "contextmenu", "resize", "focus", "blur"]) win.addEventListener(t, wake, { capture: true, passive: true });
  doc.addEventListener("visibilitychange", wake);
  model.onChange(() => wake());
  view.onChange(() => wake());

  const onAnalyzer = (v) => { if (anaApply(v, sc.anaTarget)) { sc.anaFresh = true; wake(); } };
  const onAnalyzerPre = (v) => { if (anaApply(v, sc.anaInTarget)) { sc.anaFresh = true; wake(); } };
  const onBandDyn = (v) => { if (acceptBandDyn(v, sc.dynVis)) wake(); };
  model.bridge.addEventListener("analyzer", onAnalyzer);
  model.bridge.addEventListener("analyzerPre", onAnalyzerPre);
  model.bridge.addEventListener("bandDyn", onBandDyn);

  // ---- what the interaction reads -------------------------------------------
  function nodeXY(i) {
    const g = sc.geo;
    const d = sc.disp[i];
    const b = d.init ? d : model.band(i);
    let db;
    if (sc.scene && d.init) db = sc.scene.nodeDb[i];
    else db = sc.response.nodeCurveDb(i, sc.disp.map((x, j) => (x.init ? x : { ...model.band(j), index: j })), b.f, b.g, b.q);
    const rv = sc.dispRV;
    return { x: g.X(b.f), y: g.Y(Math.max(-rv, Math.min(rv, db))) };
  }
  // Gain of the edited layer's curve under x (the hover handle, create-on-drag).
  const editCurveAt = (x) => sc.response.editCurveMag(sc.geo.Fof(x), sc.disp);

  const ix = createInteraction({
    root, canvas, model, view, doc, win,
    geometry: () => sc.geo, dispR: () => sc.dispR, nodeXY, editCurveAt,
    onContextMenu: (slot, x, y) => view.openBandContextMenu(slot, x, y),
  });
  const toolbar = createNodeToolbar({ root, model, view, doc, win, nodeXY, geometry: () => sc.geo, pointer: ix.pointer, ix });
  ix.setToolbar(toolbar);
  view.updateNodeToolbar = () => toolbar.update();

  // ---- one frame ------------------------------------------------------------
  // Sample grids of the curves, from 0 to the Nyquist edge (W when that lies
  // beyond the scope).
  function gridsFor(W, xEnd) {
    if (gridW === W && gridEnd === xEnd && grids) return grids;
    gridW = W;
    gridEnd = xEnd;
    const mk = (step) => { const x = samplePositions(W, step, xEnd); return { x, f: x.map((v) => sc.geo.Fof(v)) }; };
    grids = { px: mk(1), px2: mk(2), px8: mk(8) };
    return grids;
  }

  function draw() {
    const t0 = now();
    canvas.dataset.frames = String((Number(canvas.dataset.frames) || 0) + 1);
    const W = canvas.clientWidth, H = canvas.clientHeight;
    if (!(W > 0 && H > 0)) { toolbar.update(); return; }
    const { d, pw, ph } = pixelSize(W, H, win.devicePixelRatio);
    let resized = false;
    if (canvas.width !== pw || canvas.height !== ph) { canvas.width = pw; canvas.height = ph; resized = true; }
    sc.d = d;
    const dark = !!(doc.body && doc.body.classList.contains("quiren"));
    if (dark !== sc.dark) { sc.dark = dark; sc.theme = themeFrom(doc, win); }

    const tNow = now();
    const r = sc.dynLastMs === null ? 1 : dynReleaseFactor(tNow - sc.dynLastMs);
    sc.dynLastMs = tNow;

    // 2. Display range.
    const rvBefore = sc.dispRV;
    sc.dispRV = glideRange(sc.dispRV, sc.dispR);
    sc.geo = makeGeometry(W, H, sc.dispRV);
    sc.xNyq = nyquistX(sc.geo, model.hostFs);
    gridsFor(W, sc.xNyq);

    // 3. Band values glide toward the band view (the drag values while dragged).
    const satLayer = view.satLayer();
    let gliding = false;
    const drag = ix.dragTarget();
    for (let i = 0; i < 2 * NB; i++) {
      const b = model.band(i), dsp = sc.disp[i];
      const t = drag && drag.index === i ? { f: drag.f, g: drag.g, q: drag.q } : b;
      if (glideBand(dsp, t, b.on)) gliding = true;
      dsp.on = b.on; dsp.type = b.type; dsp.slope = b.slope; dsp.color = b.color; dsp.chan = b.chan;
    }
    // 4. Dynamics.
    for (let i = 0; i < NB; i++) {
      const s = model.B(i);
      sc.dynActive[i] = s.dynOn.getValue() ? 1 : 0;
      const rg = Number(s.dynRange.getScaledValue());
      sc.ranges[i] = Number.isFinite(rg) ? rg : 0;
    }
    const dynMoving = dynStep(sc.dynDisp, sc.dynVis, sc.dynActive, r);
    let motion = false;
    for (let i = 0; i < NB; i++) if (sc.disp[i].on && Math.abs(sc.dynDisp[i]) >= 0.005) motion = true;
    sc.motion = motion;
    for (let i = 0; i < 2 * NB; i++) {
      const s = sc.disp[i], o = sc.dyn[i];
      o.on = s.on; o.type = s.type; o.slope = s.slope; o.color = s.color; o.chan = s.chan;
      o.f = s.f; o.q = s.q; o.g = i < NB ? s.g + sc.dynDisp[i] : s.g;
    }
    // 6. Spectra (drawing and smoothing stop while the analyzer is off).
    const analyzerOn = view.analyzerOn !== false;
    let anaMoving = false;
    if (analyzerOn) {
      const a = anaStep(sc.anaIn, sc.anaInTarget), b = anaStep(sc.ana, sc.anaTarget);
      anaMoving = a || b || sc.anaFresh;
    }
    sc.anaFresh = false;

    // Scene inputs.
    const params = paramsFromModel(model, { satTabOpen: satLayer });
    const hasSel = view.selSet.size > 0;
    sceneSig.reset();
    for (const s of sc.disp) { sceneSig.push(s.on ? 1 : 0); sceneSig.push(s.type); sceneSig.push(s.f); sceneSig.push(s.g); sceneSig.push(s.q); sceneSig.push(s.slope); sceneSig.push(s.chan); }
    for (let i = 0; i < NB; i++) { sceneSig.push(sc.dynDisp[i]); sceneSig.push(sc.ranges[i]); }
    for (const k in params) { const v = params[k]; sceneSig.push(typeof v === "boolean" ? (v ? 1 : 0) : Number(v)); }
    sceneSig.push(motion ? 1 : 0); sceneSig.push(satLayer ? 1 : 0); sceneSig.push(view.sel); sceneSig.push(hasSel ? 1 : 0);
    sceneSig.push(W); sceneSig.push(sc.xNyq); sceneSig.push(dark ? 1 : 0);
    const sceneChanged = sceneSig.commit() || !sc.scene;
    if (sceneChanged) {
      // The response-model inputs are part of the scene's signature.
      sc.response = createResponse(params);
      sc.scene = buildScene({
        bands: sc.disp, dynBands: sc.dyn, dynDisp: sc.dynDisp, motion, ranges: sc.ranges, satLayer,
        sel: view.sel, hasSel, response: sc.response, amount: Number.isFinite(params.amount) ? params.amount : 100,
        pultecOn: !!params.pultec, grid: grids, theme: sc.theme,
      });
      sc.sceneVersion++;
      canvas.dataset.peakDb = sc.scene.stereoPeak.toFixed(2);
      // 10. AUTO range from what was drawn.
      if (sc.dispMode === "auto") { sc.dispR = autoRange(sc.scene.need, sc.dispR); updateChip(); }
    }

    // Everything else that is drawn.
    paintSig.reset();
    for (let i = 0; i < 2 * NB; i++) paintSig.push(view.selSet.has(i) ? 1 : 0);
    ix.pushPaintState(paintSig);
    paintSig.push(sc.dispRV); paintSig.push(sc.dispR); paintSig.push(analyzerOn ? 1 : 0); paintSig.push(d);
    const paintChanged = paintSig.commit();

    // Three stacked canvases, bottom to top: grid, spectra, and the curves
    // with the hover handle, nodes and rubber band (the element that takes
    // the pointer). Each is repainted only when what it shows has changed.
    const spectraOn = (analyzerOn ? 1 : 0) + (dark ? 2 : 0);
    const top = sceneChanged || paintChanged || resized || rvBefore !== sc.dispRV || curveCache.repaint;
    curveCache.repaint = false;
    const spectra = anaMoving || resized || spectraOn !== sc.lastSpectraOn || sc.xNyq !== sc.lastSpectraNyq;
    sc.lastSpectraOn = spectraOn;
    sc.lastSpectraNyq = sc.xNyq;
    paintGrid(pw, ph, d, resized);
    if (spectra) paintSpectra(H, pw, ph, d, analyzerOn, resized);
    if (top) paintTop(W, H, d, pw, ph, satLayer);
    const painting = top || spectra;
    if (painting) {
      stats.painted++;
      canvas.dataset.painted = String(stats.painted);
    }
    // Still moving: keep painting next frame even if no input changes.
    sc.moving = gliding || dynMoving || anaMoving || sc.dispRV !== sc.dispR;
    if (painting || sc.moving) quietFrames = 0; else quietFrames++;

    // 14, 15. Read-out, value fields, toolbar.
    updateReadout(satLayer, hasSel);
    toolbar.update();
    stats.times[stats.n++ % STATS_SIZE] = now() - t0;
  }

  // The highest point of the spectra drawn this frame (H when none is drawn);
  // quadratic curves through the midpoints stay within their points' hull.
  function spectraTop(H, analyzerOn) {
    let top = H;
    if (!analyzerOn) return top;
    for (const a of [sc.anaIn, sc.ana]) {
      if (!anaVisible(a)) continue;
      let m = -90;
      for (let i = 0; i < a.length; i++) if (a[i] > m) m = a[i];
      top = Math.min(top, anaY(m, H));
    }
    return top;
  }

  function sizeLayer(layer, pw, ph) {
    if (layer.c.width !== pw || layer.c.height !== ph) { layer.c.width = pw; layer.c.height = ph; return true; }
    return false;
  }

  // Grid and labels, per size, theme and the whole pixels they lie on.
  function paintGrid(pw, ph, d, resized) {
    const layout = gridLayout(sc.geo, sc.dispR, d);
    const analyzer = view.analyzerOn !== false;
    const gk = [pw, ph, d, sc.dark, sc.theme.scopebg, layout.key, sc.xNyq, analyzer];
    const k = gridLayer.last || [];
    if (!resized && gk.every((v, i) => v === k[i])) return;
    gridLayer.last = gk;
    sizeLayer(gridLayer, pw, ph);
    const g = gridLayer.ctx;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, pw, ph);
    g.setTransform(d, 0, 0, d, 0, 0);
    drawGrid(g, sc.geo, layout, sc.theme, sc.xNyq, analyzer);
  }

  // Spectra. When only they moved, everything above both the old and the new
  // outline is as it was, so only the band below them is cleared and redrawn.
  function paintSpectra(H, pw, ph, d, analyzerOn, resized) {
    const resizedNow = sizeLayer(spectraLayer, pw, ph) || resized;
    const topY = spectraTop(H, analyzerOn);
    const from = resizedNow || sc.lastSpectraTop === null ? 0 : Math.max(0, Math.floor(Math.min(topY, sc.lastSpectraTop) - 3));
    sc.lastSpectraTop = topY;
    const s2 = spectraLayer.ctx, y0 = Math.floor(from * d);
    s2.save();
    s2.setTransform(1, 0, 0, 1, 0, 0);
    s2.clearRect(0, y0, pw, ph - y0);
    // The spectra too end at the Nyquist edge (their top points there only
    // repeat the Nyquist bin).
    s2.beginPath();
    s2.rect(0, y0, Math.min(pw, Math.ceil(sc.xNyq * d)), ph - y0);
    s2.clip();
    s2.setTransform(d, 0, 0, d, 0, 0);
    const theme = sc.theme;
    if (analyzerOn) {
      if (anaVisible(sc.anaIn)) drawPreSpectrum(s2, sc.geo, sc.anaIn, theme);
      if (anaVisible(sc.ana)) drawPostSpectrum(s2, sc.geo, sc.ana, theme);
    }
    s2.restore();
  }

  // The curves, painted in order onto the cleared canvas. The leading items
  // that stayed as they were since the last painting are kept as a bitmap
  // (`prefixLayer`): while a node is dragged only its own curve and the
  // sums drawn above it change, so a frame copies the bitmap and strokes
  // the rest; with nothing changed (hover, selection) it only copies.
  // Copying a bitmap onto a cleared canvas of the same size gives its
  // pixels unchanged, and painting more items onto the bitmap is painting
  // them in order, so every frame equals painting every item. Items are
  // compared by value (look and every gain), never by when they were made.
  function paintCurves(target, pw, ph, d, geo, items) {
    const geoKey = pw + "|" + ph + "|" + d + "|" + sc.dispRV;
    let from = 0;
    if (curveCache.enabled) {
      const p = prefixLayer.ctx;
      if (prefixLayer.key !== geoKey || leadingSame(prefixLayer.items, items) !== prefixLayer.items.length) {
        prefixLayer.key = geoKey;
        prefixLayer.items = [];
      }
      const k = curveCache.drawnKey === geoKey ? leadingSame(curveCache.drawn, items) : 0;
      const have = prefixLayer.items.length;
      if (k > have) {
        if (prefixLayer.c.width !== pw || prefixLayer.c.height !== ph) { prefixLayer.c.width = pw; prefixLayer.c.height = ph; }
        p.setTransform(1, 0, 0, 1, 0, 0);
        if (have === 0) p.clearRect(0, 0, pw, ph);
        p.setTransform(d, 0, 0, d, 0, 0);
        for (let i = have; i < k; i++) drawCurveItem(p, geo, items[i], d);
        prefixLayer.items = items.slice(0, k);
      }
      from = prefixLayer.items.length;
      if (from > 0) { target.setTransform(1, 0, 0, 1, 0, 0); target.drawImage(prefixLayer.c, 0, 0); }
      curveCache.drawn = items;
      curveCache.drawnKey = geoKey;
    }
    target.setTransform(d, 0, 0, d, 0, 0);
    for (let i = from; i < items.length; i++) drawCurveItem(target, geo, items[i], d, curveCache.enabled);
    curveCache.reused = from;
  }

  function paintTop(W, H, d, pw, ph, satLayer) {
    const theme = sc.theme, geo = sc.geo;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, pw, ph);
    paintCurves(ctx, pw, ph, d, geo, sc.scene.items);
    ctx.setTransform(d, 0, 0, d, 0, 0);
    // 11. Hover handle.
    const hover = ix.hoverHandle();
    if (hover) {
      const y = geo.Y(editCurveAt(hover.x));
      drawHoverHandle(ctx, hover.x, Math.max(0, Math.min(H, y)), satLayer ? theme.kaki : theme.accent, theme.scopebg);
    }
    // 12. Nodes, the layer not edited first.
    const scene = sc.scene;
    const primary = view.selSet.has(view.sel) ? view.sel : -1;
    const layers = satLayer ? [0, NB] : [NB, 0];
    for (const base of layers) {
      const target = (base === NB) === satLayer;
      for (let i = base; i < base + NB; i++) {
        const b = sc.disp[i];
        if (!b.on) continue;
        const rv = sc.dispRV;
        const y = geo.Y(Math.max(-rv, Math.min(rv, scene.nodeDb[i])));
        const colour = b.kas ? theme.kaki : CHCOL[b.chan];
        const n = { x: geo.X(b.f), y, colour, diamond: b.kas, primary: target && i === primary,
          secondary: target && i !== primary && view.selSet.has(i) };
        if (!b.kas && i === primary && sc.motion) n.dynY = geo.Y(Math.max(-rv, Math.min(rv, scene.nodeDynDb[i])));
        if (target && !b.kas && sc.disp[i + NB].on) n.satTwin = true;
        if (n.primary) n.label = b.kas ? "" : cutLabel(b);
        n.emphasis = !target ? 0.2 : b.kas || b.chan === scene.activeLane ? 0.88 : 0.48;
        drawNode(ctx, geo, n, theme);
      }
    }
    // 13. Rubber band.
    const rb = ix.rubberBand();
    if (rb) drawRubberBand(ctx, rb, theme);
  }

  function updateReadout(satLayer, hasSel) {
    const hide = !hasSel && !satLayer;
    let text = "";
    let lines = null;
    if (!hide) {
      const b = model.band(view.sel);
      lines = readoutLines(b);
      text = lines[0] + "\n" + lines[1].freq + lines[1].note + "\n" + lines[2];
    }
    if (text === readoutText) return;
    readoutText = text;
    readout.hidden = hide;
    if (lines) {
      // Only the lines that changed are rewritten (a drag moves one or two).
      const [typeEl, freqEl, gainEl] = readout.children;
      if (typeEl.textContent !== lines[0]) typeEl.textContent = lines[0];
      const noteEl = freqEl.lastElementChild;
      if (!noteEl || freqEl.firstChild.nodeValue !== lines[1].freq || noteEl.textContent !== lines[1].note
        || freqEl.childNodes.length !== 2) {
        freqEl.textContent = lines[1].freq;
        const bEl = doc.createElement("b");
        bEl.textContent = lines[1].note;
        freqEl.append(bEl);
      }
      if (gainEl.textContent !== lines[2]) gainEl.textContent = lines[2];
    }
    // The lower panel's value fields follow the same values.
    if (valsSig.text !== text) { valsSig.text = text; if (typeof view.renderVals === "function") view.renderVals(view.sel); }
  }

  function loop() {
    draw();
    if (quietFrames >= REST_AFTER_FRAMES) api.whenAwake(() => win.requestAnimationFrame(loop));
    else win.requestAnimationFrame(loop);
  }

  const api = {
    draw, loop, sc, ix, toolbar,
    // Nothing has moved for a few frames: the page may stop asking for frames.
    get resting() { return quietFrames >= REST_AFTER_FRAMES; },
    // Calls fn once at the next input, notification, spectrum or resize (or
    // after the heartbeat).
    // Ends a rest at once (for writes that raise no notification).
    wake,
    whenAwake(fn) {
      sleeper = fn;
      win.clearTimeout(heartbeat);
      heartbeat = win.setTimeout(() => wake(HEARTBEAT), HEARTBEAT_MS);
    },
    X: (f) => sc.geo.X(f), Y: (g) => sc.geo.Y(g), Fof: (x) => sc.geo.Fof(x),
    get dispR() { return sc.dispR; }, get dispRV() { return sc.dispRV; }, get dispMode() { return sc.dispMode; },
    anaApply: (values, target) => anaApply(values, target === "pre" ? sc.anaInTarget : sc.anaTarget),
    nodeXY, editCurveAt,
    // Script time per frame in ms (the newest STATS_SIZE frames) and how many were painted.
    frameStats() {
      const n = Math.min(stats.n, STATS_SIZE);
      return { frames: stats.n, painted: stats.painted, times: Array.from(stats.times.subarray(0, n)) };
    },
    resetFrameStats() { stats.n = 0; stats.painted = 0; },
    // Whether unchanged leading curves are kept as a bitmap (on by default),
    // and how many the last curve painting took from it. Switching it also
    // forgets the bitmaps, so the next frame paints every curve.
    curveCache: {
      get enabled() { return curveCache.enabled; },
      set enabled(v) { curveCache.enabled = !!v; prefixLayer.key = ""; prefixLayer.items = []; curveCache.drawnKey = ""; curveCache.repaint = true; wake(); },
      get reused() { return curveCache.reused; },
    },
  };
  return api;
}

