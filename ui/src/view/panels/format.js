// Value texts and typed-entry parsing of the panels. Pure functions, so the
// rules (signs, units, "auto", the "k" suffix, clamping) are testable alone.
import { TYPE, SLOPE, SLOPE_TEXT, isStructuralType } from "../../constants.js";
import { THRESHOLD_AUTO } from "../../model/curves.js";

export const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const MINUS = "\u2212";

// Sign shown for a number rounded to `digits`: none for what reads as zero.
function signed(v, digits) {
  const t = Math.abs(v).toFixed(digits);
  if (Number(t) === 0) return t;
  return (v > 0 ? "+" : MINUS) + t;
}

// From 10 kHz on a frequency reads in kHz ("20.1 kHz"): six digits of Hz are
// hard to take in at a glance, and the tenth of a Hz means nothing there.
export const KHZ_FROM = 10000;
export const fmtHz = (f) => (f >= KHZ_FROM ? (f / 1000).toFixed(1) : f.toFixed(1));
export const hzUnit = (f) => (f >= KHZ_FROM ? "kHz" : "Hz");
// A number to `digits` for typing into: what rounds to zero starts as "0.0".
export const plain = (v, digits) => {
  const t = v.toFixed(digits);
  return Number(t) === 0 ? Math.abs(0).toFixed(digits) : t;
};
export const fmtGain = (g) => signed(g, 1);
export const fmtQ = (q) => q.toFixed(2);
export const fmtThresh = (t) => (t > 0.3 ? "AUTO" : t.toFixed(1));
export function fmtOutput(v) {
  if (!(v > -119.9)) return "-INF dB";
  const t = Math.abs(v).toFixed(1);
  return (Number(t) === 0 ? "" : v > 0 ? "+" : "-") + t;
}
export const fmtPercent = (v) => Math.round(v) + " %";
export const fmtPl = (v) => v.toFixed(1);

// The value fields a band shows, by kind. Each entry: key (what it edits),
// label, text, unit. `b` is the band view, `thr` the threshold's scaled value.
export function fieldsFor(b, thr) {
  const freq = { key: "freq", label: "FREQ", text: fmtHz(b.f), unit: hzUnit(b.f) };
  if (b.kas) {
    return [freq,
      { key: "amount", label: "AMOUNT", text: Math.max(b.g, 0).toFixed(2), unit: "" },
      { key: "q", label: "Q", text: fmtQ(b.q), unit: "" }];
  }
  if (b.type === TYPE.PASSIVE_LO) {
    return [freq,
      { key: "boost", label: "BOOST", text: "+" + Math.max(b.g, 0).toFixed(1), unit: "BST" },
      { key: "atten", label: "ATTEN", text: clamp(b.q, 0, 10).toFixed(1), unit: "ATT" }];
  }
  if (b.type === TYPE.LOW_CUT || b.type === TYPE.HIGH_CUT) {
    const brick = b.slope === SLOPE.BRICKWALL;
    return [freq,
      { key: "slope", label: "SLOPE", text: brick ? "BRICKWALL" : SLOPE_TEXT[b.slope], unit: brick ? "" : "dB/OCT" },
      { key: "q", label: "Q", text: fmtQ(b.q), unit: "" }];
  }
  const out = [freq];
  if (!isStructuralType(b.type)) out.push({ key: "gain", label: "GAIN", text: fmtGain(b.g), unit: "dB" });
  out.push({ key: "q", label: "Q", text: fmtQ(b.q), unit: "" });
  out.push({ key: "thresh", label: "THRESH", text: fmtThresh(thr), unit: thr > 0.3 ? "" : "dB" });
  return out;
}

// The text a field's input starts with when typing begins.
export function editText(key, b, thr) {
  switch (key) {
    // In Hz whatever the field shows: typing starts from the exact value.
    case "freq": return b.f.toFixed(1);
    case "gain": case "amount": case "boost": return plain(b.g, 1);
    case "q": return plain(b.q, 2);
    case "atten": return plain(clamp(b.q, 0, 10), 1);
    case "thresh": return thr > 0.3 ? "auto" : plain(thr, 1);
    default: return "";
  }
}

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)$/;

// Reads typed text for a field; returns a finite number or null (change
// nothing). Everything but digits, ".", "+", "-", "k" and "K" is dropped, one
// trailing k is dropped, and for FREQ a k anywhere means thousands.
export const isAutoText = (key, text) => key === "thresh" && String(text).trim().toLowerCase() === "auto";

export function parseTyped(key, text) {
  const raw = String(text == null ? "" : text);
  if (isAutoText(key, raw)) return THRESHOLD_AUTO;
  let s = raw.replace(/[^0-9.+\-kK]/g, "");
  const kilo = key === "freq" && /[kK]/.test(s);
  s = s.replace(/[kK]$/, "");
  if (!NUMBER.test(s)) return null;
  let v = Number(s);
  if (kilo) v *= 1000;
  return Number.isFinite(v) ? v : null;
}

// Clamps a typed number (not "auto", which stands for itself) to what the field may write. Layer ranges come from
// the model (freqLimits, qLimits); `kas` picks the saturation gain range.
export function clampTyped(key, v, { freq, q, kas }) {
  switch (key) {
    case "freq": return clamp(v, freq[0], freq[1]);
    case "gain": case "amount": case "boost": return kas ? clamp(v, 0, 12) : clamp(v, -30, 30);
    case "q": case "atten": return clamp(v, q[0], q[1]);
    case "thresh": return clamp(v, -90, 0);
    default: return v;
  }
}
