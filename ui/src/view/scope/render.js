// Painting the scope on a 2D context whose transform is already scaled to
// CSS pixels. Every function draws exactly what it is given; nothing here
// reads the page or the model.
import { GRID_FREQS, GRID_FREQ_LABELS, gridGains, gainLabel, freqLabelX } from "./geometry.js";
import { ANA_POINTS } from "./motion.js";
import { withAlpha, rgba } from "./theme.js";

const FONT = '9px "JetBrains Mono", ui-monospace, monospace';
const LABEL_FONT = '600 8px "JetBrains Mono", ui-monospace, monospace';
const SMALL_FONT = '8px "JetBrains Mono", ui-monospace, monospace';

const clampY = (y, H) => (y < -8 ? -8 : y > H + 8 ? H + 8 : Number.isFinite(y) ? y : H / 2);

// 5. Grid lines and their labels. Lines lie on whole pixels, and the canvas
// places text on whole device pixels anyway (WebKit rounds the baseline),
// so the labels' baselines are rounded here too: the grid is then a
// function of whole numbers (`gridLayout`), and a range gliding by less
// than a pixel leaves it as it was. d: device pixels per CSS pixel.
export function gridLayout(geo, range, d = 1) {
  const { Y } = geo;
  const gains = gridGains(range);
  const lines = [], labels = [];
  for (const g of gains) {
    if (g !== 0) lines.push(Math.round(Y(g)) + 0.5);
    labels.push(Math.round((Y(g) - 3) * d) / d);
  }
  const y0 = Math.round(Y(0)) + 0.5;
  return { gains, lines, labels, y0, key: range + ":" + lines.join(",") + ":" + labels.join(",") + ":" + y0 };
}

export function drawGrid(ctx, geo, layout, theme, xNyq = geo.W, analyzer = false) {
  const { W, H, X } = geo;
  const { gains, lines, labels, y0 } = layout;
  // Above the host's Nyquist frequency: shaded, with its edge marked.
  if (xNyq < W) {
    ctx.fillStyle = theme.nyquist;
    ctx.fillRect(xNyq, 0, W - xNyq, H);
    ctx.strokeStyle = theme.zero;
    ctx.lineWidth = 1;
    ctx.setLineDash([2, 3]);
    ctx.beginPath();
    const xe = Math.round(xNyq) + 0.5;
    ctx.moveTo(xe, 0); ctx.lineTo(xe, H);
    ctx.stroke();
    ctx.setLineDash([]);
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = theme.minor;
  ctx.beginPath();
  for (const f of GRID_FREQS) { const x = Math.round(X(f)) + 0.5; ctx.moveTo(x, 0); ctx.lineTo(x, H); }
  for (const y of lines) { ctx.moveTo(0, y); ctx.lineTo(W, y); }
  ctx.stroke();
  ctx.strokeStyle = theme.zero;
  ctx.beginPath();
  ctx.moveTo(0, y0); ctx.lineTo(W, y0);
  ctx.stroke();
  ctx.font = FONT;
  ctx.fillStyle = theme.text;
  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";
  GRID_FREQS.forEach((f, i) => ctx.fillText(GRID_FREQ_LABELS[i], freqLabelX(X(f), W), H - 6));
  // With the analyzer on, the right edge is its dBFS scale and the
  // equaliser's gains are read on the left.
  gains.forEach((g, i) => {
    const t = gainLabel(g), y = labels[i];
    ctx.fillText(t, 6, y);
    if (!analyzer) ctx.fillText(t, W - 26, y);
  });
  if (analyzer) drawAnalyzerAxis(ctx, geo, theme, Math.min(W, xNyq));
}

// The analyzer's own scale: dBFS at 1 kHz on the right edge (ticks and
// labels in the spectra's colours), with the display tilt stated, and which
// outline is the input and which the output.
export const ANA_AXIS_DB = Object.freeze([0, -20, -40, -60, -80]);
export const ANA_TILT_TEXT = "+4.5 dB/OCT @ 1 kHz";
export function analyzerAxisLayout(geo) {
  const { W, H } = geo;
  return {
    ticks: ANA_AXIS_DB.map((db) => ({ db, y: Math.round(anaY(db, H)) + 0.5, text: db === 0 ? "0" : String(db) })),
    x: W - 6,
    unitY: Math.round(anaY(0, H)) - 15,
    captionY: H - 20,
  };
}
function drawAnalyzerAxis(ctx, geo, theme, xRight) {
  const { W } = geo;
  const lay = analyzerAxisLayout(geo);
  ctx.lineWidth = 1;
  ctx.strokeStyle = rgba(theme.anaAxis, 0.5);
  ctx.beginPath();
  for (const t of lay.ticks) { ctx.moveTo(W - 4, t.y); ctx.lineTo(W, t.y); }
  ctx.stroke();
  ctx.font = FONT;
  ctx.textAlign = "right";
  ctx.fillStyle = rgba(theme.anaAxis, 0.8);
  for (const t of lay.ticks) ctx.fillText(t.text, lay.x, t.y - 3);
  ctx.font = SMALL_FONT;
  ctx.fillText("dBFS", lay.x, lay.unitY);
  // Caption: the tilt, then the two outlines' keys.
  const right = Math.min(lay.x, xRight - 6);
  ctx.fillStyle = theme.text;
  ctx.fillText("SPECTRUM TILT " + ANA_TILT_TEXT, right, lay.captionY);
  const keyY = lay.captionY - 12;
  const outW = ctx.measureText("OUT").width, inW = ctx.measureText("IN").width;
  ctx.fillText("OUT", right, keyY);
  ctx.fillText("IN", right - outW - 26, keyY);
  const swatch = (x, rgb, a) => {
    ctx.beginPath();
    ctx.moveTo(x, keyY - 3); ctx.lineTo(x + 12, keyY - 3);
    ctx.lineWidth = 1.6;
    ctx.strokeStyle = rgba(rgb, a);
    ctx.stroke();
  };
  swatch(right - outW - 16, theme.anaPostRgb, Math.min(1, theme.anaPost[1] * 2.5));
  swatch(right - outW - 26 - inW - 16, theme.anaPreRgb, Math.min(1, theme.anaPre[1] * 2.5));
  ctx.textAlign = "left";
}

// 6. One analyzer spectrum: quadratic curves through the midpoints, closed
// to the bottom edge, filled, then its outline stroked.
export const anaY = (v, H) => H - ((v + 90) / 98) * H * 0.94;
// The input's outline is blue and solid: a dashed outline of 240 curve
// pieces costs the painter several times a plain one, every frame.
export const drawPreSpectrum = (ctx, geo, values, theme) =>
  drawSpectrum(ctx, geo, values, theme.anaPreRgb, theme.anaPre[0], theme.anaPre[1], 1.2);
export const drawPostSpectrum = (ctx, geo, values, theme) =>
  drawSpectrum(ctx, geo, values, theme.anaPostRgb, theme.anaPost[0], theme.anaPost[1], 1.1);
export function drawSpectrum(ctx, geo, values, rgb, fillA, strokeA, width) {
  const { W, H } = geo;
  const n = ANA_POINTS;
  const px = (i) => (W * i) / (n - 1);
  ctx.beginPath();
  ctx.moveTo(0, anaY(values[0], H));
  for (let i = 1; i < n - 1; i++) {
    const x = px(i), y = anaY(values[i], H);
    ctx.quadraticCurveTo(x, y, (x + px(i + 1)) / 2, (y + anaY(values[i + 1], H)) / 2);
  }
  ctx.lineTo(W, anaY(values[n - 1], H));
  ctx.lineWidth = width;
  ctx.strokeStyle = rgba(rgb, strokeA);
  ctx.stroke();
  ctx.lineTo(W, H);
  ctx.lineTo(0, H);
  ctx.closePath();
  ctx.fillStyle = rgba(rgb, fillA);
  ctx.fill();
}

// A curve's outline as a polyline with as few corners as its shape needs.
// The painter's cost grows with the number of corners (about 0.3 ms for a
// thousand, whatever the line's width or alpha), while an equaliser curve is
// straight to within a fraction of a pixel over most of its width. Walking
// from each kept corner, the slopes that stay within `tol` of every sample
// passed form a cone; the next corner is placed when a sample falls outside
// it, on the sample's x and on the ray through the cone nearest to the
// sample. Every sample (and, the pieces being linear between samples, every
// point between them) is then within `tol` vertically of the polyline.
// xs, ys: sample positions in order of x; out: Float64Array of at least
// 2 · xs.length; returns the number of corners (x, y pairs written).
export function simplifyPolyline(xs, ys, n, tol, out) {
  if (n === 0) return 0;
  let ax = xs[0], ay = ys[0], k = 0;
  out[k++] = ax; out[k++] = ay;
  if (n === 1) return 1;
  let lo = -Infinity, hi = Infinity, px = ax, py = ay;
  for (let i = 1; i < n; i++) {
    const x = xs[i], y = ys[i], dx = x - ax;
    if (!(dx > 0)) {
      // Out of order (never for the scope's sample positions): the previous
      // sample and this one both become corners.
      if (px !== ax) { const pdx = px - ax; ay += clampS((py - ay) / pdx, lo, hi) * pdx; ax = px; out[k++] = ax; out[k++] = ay; }
      ax = x; ay = y; px = x; py = y; lo = -Infinity; hi = Infinity;
      out[k++] = x; out[k++] = y;
      continue;
    }
    const l = (y - tol - ay) / dx, h = (y + tol - ay) / dx;
    if (l > hi || h < lo) {
      // The corner on the previous sample's x, as near to it as the cone allows.
      const pdx = px - ax, s = clampS((py - ay) / pdx, lo, hi);
      ax = px; ay = ay + s * pdx;
      out[k++] = ax; out[k++] = ay;
      const dx2 = x - ax;
      lo = (y - tol - ay) / dx2; hi = (y + tol - ay) / dx2;
    } else {
      if (l > lo) lo = l;
      if (h < hi) hi = h;
    }
    px = x; py = y;
  }
  if (px !== ax) { const pdx = px - ax; out[k++] = px; out[k++] = ay + clampS((py - ay) / pdx, lo, hi) * pdx; }
  return k >> 1;
}
const clampS = (s, lo, hi) => (s < lo ? lo : s > hi ? hi : s);

// Corners of a curve (x, clamped y) within a quarter of a device pixel of its
// samples, kept per gain array and mapping: a band whose curve did not move
// between two paintings is not traced again. The scene's gain arrays are
// never written once made (a changed curve is a new array), so an array and
// a mapping name one outline; `keep` false traces afresh.
const QUARTER_PX = 0.25;
const traced = new WeakMap();
let scratchY = new Float64Array(0);
function corners(xs, gs, Y, H, d, keep) {
  const key = Y(0) + "|" + Y(1) + "|" + H + "|" + d;
  let byGs = traced.get(xs);
  if (!byGs) { byGs = new WeakMap(); traced.set(xs, byGs); }
  const hit = keep ? byGs.get(gs) : undefined;
  if (hit && hit.key === key) return hit.pts;
  const n = xs.length;
  if (scratchY.length < n) scratchY = new Float64Array(n);
  for (let i = 0; i < n; i++) scratchY[i] = clampY(Y(gs[i]), H);
  const buf = new Float64Array(2 * n);
  const m = simplifyPolyline(xs, scratchY, n, QUARTER_PX / d, buf);
  const pts = buf.slice(0, 2 * m);
  byGs.set(gs, { key, pts });
  return pts;
}

function tracePath(ctx, pts, moveFirst) {
  for (let i = 0; i < pts.length; i += 2) {
    if (i === 0 && moveFirst) ctx.moveTo(pts[0], pts[1]); else ctx.lineTo(pts[i], pts[i + 1]);
  }
}
function traceBackwards(ctx, pts) {
  for (let i = pts.length - 2; i >= 0; i -= 2) ctx.lineTo(pts[i], pts[i + 1]);
}

// 7 … 9. A curve item of the scene: optional fill (to the 0 dB line, or
// between it and a second curve), then the stroke. d: device pixels per CSS
// pixel (the corners' tolerance is a quarter of a device pixel); keep: the
// corners may come from an earlier painting.
export function drawCurveItem(ctx, geo, it, d = 1, keep = true) {
  const { Y, H } = geo;
  const pts = corners(it.xs, it.gs, Y, H, d, keep);
  if (it.fill > 0) {
    ctx.beginPath();
    tracePath(ctx, pts, true);
    if (it.between) {
      traceBackwards(ctx, corners(it.xs, it.between, Y, H, d, keep));
    } else {
      const y0 = Y(0);
      ctx.lineTo(it.xs[it.xs.length - 1], y0);
      ctx.lineTo(it.xs[0], y0);
    }
    ctx.closePath();
    ctx.fillStyle = withAlpha(it.fillColour || it.colour, it.fill);
    ctx.fill();
  }
  ctx.beginPath();
  tracePath(ctx, pts, true);
  ctx.lineWidth = it.width;
  ctx.lineJoin = "round";
  ctx.strokeStyle = withAlpha(it.colour, it.alpha);
  ctx.setLineDash(it.dash || []);
  ctx.stroke();
  ctx.setLineDash([]);
}

// 11. The "add" handle riding the edited curve.
export function drawHoverHandle(ctx, x, y, colour, scopebg) {
  ctx.beginPath();
  ctx.arc(x, y, 7.5, 0, 2 * Math.PI);
  ctx.fillStyle = scopebg;
  ctx.fill();
  ctx.lineWidth = 1.8;
  ctx.strokeStyle = colour;
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(x - 3.5, y); ctx.lineTo(x + 3.5, y);
  ctx.moveTo(x, y - 3.5); ctx.lineTo(x, y + 3.5);
  ctx.lineWidth = 1.1;
  ctx.stroke();
}

function shape(ctx, x, y, r, diamond) {
  ctx.beginPath();
  if (diamond) {
    const d = r * 1.15;
    ctx.moveTo(x, y - d); ctx.lineTo(x + d, y); ctx.lineTo(x, y + d); ctx.lineTo(x - d, y); ctx.closePath();
  } else ctx.arc(x, y, r, 0, 2 * Math.PI);
}

// 12. One node. n: { x, y, colour, diamond, target, primary, secondary,
// emphasis (outline alpha of an ordinary node), satTwin, dynY, label }.
export function drawNode(ctx, geo, n, theme) {
  if (n.dynY !== undefined) {
    ctx.beginPath();
    ctx.moveTo(n.x, n.y); ctx.lineTo(n.x, n.dynY);
    ctx.lineWidth = 1.4;
    ctx.strokeStyle = withAlpha(n.colour, 0.72);
    ctx.stroke();
  }
  if (n.satTwin) {
    shape(ctx, n.x, n.y, 13 / 1.15, true);
    ctx.lineWidth = 1.2;
    ctx.strokeStyle = withAlpha(theme.kaki, 0.42);
    ctx.stroke();
  }
  if (n.primary) {
    shape(ctx, n.x, n.y, 15, n.diamond);
    ctx.lineWidth = 1.2;
    ctx.strokeStyle = withAlpha(n.colour, 0.35);
    ctx.stroke();
    shape(ctx, n.x, n.y, 10, n.diamond);
    ctx.fillStyle = n.colour;
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = theme.scopebg;
    ctx.stroke();
    if (n.label) {
      const { W, H } = geo;
      const lx = Math.min(Math.max(n.x, 34), W - 34);
      const ly = n.y + 28 > H - 8 ? n.y - 22 : n.y + 28;
      ctx.font = LABEL_FONT;
      ctx.textAlign = "center";
      ctx.textBaseline = "alphabetic";
      ctx.fillStyle = withAlpha(n.colour, 0.85);
      ctx.fillText(n.label, lx, ly);
      ctx.textAlign = "left";
    }
    return;
  }
  shape(ctx, n.x, n.y, 7, n.diamond);
  ctx.fillStyle = theme.scopebg;
  ctx.fill();
  ctx.lineWidth = 1.4;
  ctx.strokeStyle = withAlpha(n.colour, n.emphasis);
  ctx.stroke();
  if (n.secondary) {
    shape(ctx, n.x, n.y, 12, n.diamond);
    ctx.lineWidth = 1.6;
    ctx.strokeStyle = withAlpha(n.colour, 0.55);
    ctx.stroke();
  }
}

// 13. The rubber band.
export function drawRubberBand(ctx, r, theme) {
  const x = Math.min(r.x0, r.x1), y = Math.min(r.y0, r.y1);
  const w = Math.abs(r.x1 - r.x0), h = Math.abs(r.y1 - r.y0);
  ctx.fillStyle = rgba(theme.ink, theme.rubber[0]);
  ctx.fillRect(x, y, w, h);
  ctx.lineWidth = 1;
  ctx.strokeStyle = rgba(theme.ink, theme.rubber[1]);
  ctx.strokeRect(x + 0.5, y + 0.5, w, h);
}
