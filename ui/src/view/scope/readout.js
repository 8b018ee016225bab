// Texts of the scope: the read-out of the selected band, the slope label
// under a cut's node and the node toolbar's range pill.
import { TYPE, TYPES, SLOPE, SLOPE_TEXT, CHANNEL_TEXT, KCOLORS } from "../../constants.js";
import { fmtHz, hzUnit, fmtQ } from "../panels/format.js";

const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const MINUS = "\u2212";

// "A4 +0¢": nearest equal-tempered note and the distance in cents.
export function noteName(f) {
  const m = 69 + 12 * Math.log2(f / 440);
  const n = Math.round(m);
  const cents = Math.round((m - n) * 100);
  const name = NOTE_NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  return name + " " + (cents < 0 ? MINUS : "+") + Math.abs(cents) + "¢";
}

const isCut = (t) => t === TYPE.LOW_CUT || t === TYPE.HIGH_CUT;
export const slopeText = (slope) => (slope === SLOPE.BRICKWALL ? "BRICKWALL" : SLOPE_TEXT[slope] + " dB/OCT");

export const signed1 = (v) => {
  const t = Math.abs(v).toFixed(1);
  if (t === "0.0") return t;
  return (v > 0 ? "+" : MINUS) + t;
};

export function cutLabel(b) { return isCut(b.type) ? slopeText(b.slope) : ""; }

// Three lines for band b (a band view record with kas set for saturation bands).
export function readoutLines(b) {
  let type;
  if (b.kas) type = "SAT " + TYPES[b.type] + " · " + KCOLORS[b.color];
  else if (isCut(b.type)) type = TYPES[b.type] + " " + slopeText(b.slope);
  else if (b.type === TYPE.BELL && b.slope !== SLOPE.DB12) type = TYPES[b.type] + " " + SLOPE_TEXT[b.slope];
  else type = TYPES[b.type];
  const line1 = type + " · " + CHANNEL_TEXT[b.chan];
  // The same texts as the BAND panel's fields, so the two never disagree.
  const line2 = { freq: fmtHz(b.f) + " " + hzUnit(b.f) + " · ", note: noteName(b.f) };
  let line3;
  if (!b.kas && b.type === TYPE.PASSIVE_LO) {
    line3 = "BST +" + Math.max(0, b.g).toFixed(1) + " · ATT " + Math.min(10, Math.max(0, b.q)).toFixed(1);
  } else line3 = signed1(b.g) + " dB · Q " + fmtQ(b.q);
  return [line1, line2, line3];
}

export function dynPillText(range) {
  const t = Math.abs(range).toFixed(1);
  const sign = t === "0.0" ? "±" : range > 0 ? "+" : MINUS;
  return "DYN " + sign + t + " dB";
}
