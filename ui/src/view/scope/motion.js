// Everything on the scope that moves by itself: the analyzer spectra, the
// gliding band values and the dynamics movement. Each step is a pure update
// of the arrays it is given and reports whether anything is still moving, so
// the frame loop can stop painting once the picture has come to rest.
import { NB } from "../../constants.js";

export const ANA_POINTS = 240;
export const ANA_FLOOR = -90;
const ANA_GONE = -79.5; // the processor's floor (−80) and below draw nothing
const DYN_ZERO = 0.005;

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

// Spectrum event → targets, with a display tilt of +4.5 dB per octave about
// 1 kHz and a [¼ ½ ¼] smoothing across neighbours. Returns true when the
// targets changed.
export function anaApply(values, target) {
  if (!Array.isArray(values)) return false;
  const n = values.length;
  const raw = new Float64Array(ANA_POINTS).fill(ANA_FLOOR);
  for (let i = 0; i < n && i < ANA_POINTS; i++) {
    const level = values[i];
    if (typeof level !== "number" || !Number.isFinite(level) || level <= ANA_GONE) continue;
    const f = 10 * Math.pow(3000, (i + 0.5) / n);
    raw[i] = clamp(clamp(level, -90, 0) + 4.5 * Math.log2(f / 1000), -90, 10);
  }
  let changed = false;
  for (let i = 0; i < ANA_POINTS; i++) {
    const l = raw[i > 0 ? i - 1 : 0], r = raw[i < ANA_POINTS - 1 ? i + 1 : ANA_POINTS - 1];
    const v = 0.25 * l + 0.5 * raw[i] + 0.25 * r;
    if (target[i] !== v) { target[i] = v; changed = true; }
  }
  return changed;
}

// One frame of the drawn spectrum: fast rise (half the gap), slow fall
// (at most 0.55 dB). Returns true while it has not reached its target.
export function anaStep(drawn, target) {
  let moving = false;
  for (let i = 0; i < drawn.length; i++) {
    const t = target[i], v = drawn[i];
    if (t === v) continue;
    let next = t > v ? v + (t - v) * 0.5 : Math.max(t, v - 0.55);
    if (Math.abs(t - next) < 0.01) next = t;
    drawn[i] = next;
    if (next !== t) moving = true;
  }
  return moving;
}

export function anaVisible(drawn) {
  for (let i = 0; i < drawn.length; i++) if (drawn[i] > -88) return true;
  return false;
}

// "bandDyn": 24 gains then 24 levels. Short payloads are ignored as a whole.
// Returns true when a gain changed (the levels are kept but not drawn).
export function acceptBandDyn(payload, dynVis) {
  if (!Array.isArray(payload) || payload.length < 2 * NB) return false;
  let changed = false;
  for (let i = 0; i < 2 * NB; i++) {
    const v = payload[i];
    const x = typeof v === "number" && Number.isFinite(v) ? v : i < NB ? 0 : -90;
    if (dynVis[i] !== x) { dynVis[i] = x; if (i < NB) changed = true; }
  }
  return changed;
}

export const dynReleaseFactor = (dtMs) => 1 - Math.pow(0.5, Math.max(0, dtMs) / 66);

// Instant attack, 66 ms half-life release. `active[i]` is whether band i's
// dynamics toggle is on; returns true while some value is still changing.
export function dynStep(dynDisp, dynVis, active, r) {
  let moving = false;
  for (let i = 0; i < NB; i++) {
    const target = active[i] ? clamp(dynVis[i], -30, 30) : 0;
    const cur = dynDisp[i];
    let next;
    if ((target !== 0 && cur !== 0 && Math.sign(target) !== Math.sign(cur)) || Math.abs(target) >= Math.abs(cur)) next = target;
    else next = cur + (target - cur) * r;
    if (Math.abs(next) < DYN_ZERO) next = 0;
    if (next !== cur) moving = true;
    dynDisp[i] = next;
  }
  return moving;
}

// A glide of the band values toward their targets: geometric for f and q,
// linear for g, 0.45 of the way per frame. Entries that are not yet
// initialised, or bands that are off, take the target at once. Values this
// close to the target are snapped so that a settled picture stops moving.
const SNAP_REL = 1e-7, SNAP_DB = 1e-6;
export function glideBand(d, t, on) {
  if (!d.init || !on) {
    const moved = d.init && (d.f !== t.f || d.g !== t.g || d.q !== t.q);
    d.f = t.f; d.g = t.g; d.q = t.q; d.init = true;
    return moved;
  }
  if (d.f === t.f && d.g === t.g && d.q === t.q) return false;
  d.f *= Math.pow(t.f / d.f, 0.45);
  d.g += (t.g - d.g) * 0.45;
  d.q *= Math.pow(t.q / d.q, 0.45);
  if (Math.abs(d.f / t.f - 1) < SNAP_REL) d.f = t.f;
  if (Math.abs(d.g - t.g) < SNAP_DB) d.g = t.g;
  if (Math.abs(d.q / t.q - 1) < SNAP_REL) d.q = t.q;
  return true;
}
