// Constants and enumerations shared by every page module. The choice tables
// come from the processor's own choice data (generated at build time), so the
// page and the processor cannot disagree on choice order.
import CHOICES from "#gen/choices.js";

export const NB = 24;
export const FMIN = 10, FMAX = 30000;
export const GMAX = 30;
export const QMIN = 0.025, QMAX = 40;
export const KFMIN = 20, KFMAX = 20000;
export const KQMIN = 0.1, KQMAX = 10;
export const KGMIN = 0, KGMAX = 12;

export const defFreq = Object.freeze(CHOICES.bandDefaultFreqs.slice());

export const TYPE = Object.freeze({
  BELL: 0, LOW_SHELF: 1, HIGH_SHELF: 2, LOW_CUT: 3, HIGH_CUT: 4, NOTCH: 5,
  TILT_SHELF: 6, SWORD: 7, FLAT_TOP: 8, ALLPASS: 9, PASSIVE_LO: 10,
  PASSIVE_HI_PLUS: 11, PASSIVE_HI_MINUS: 12, PUNCH_BELL: 13, PUNCH_LS: 14,
  PUNCH_HS: 15, BRIT_HP: 16, BRIT_LS: 17, BRIT_BELL: 18, FLAT_TILT: 19, BAND_PASS: 20,
});

const upper = (s) => String(s).toUpperCase();

// choice index -> { label, type }
export const TYPE_CHOICES = Object.freeze(
  CHOICES.bandTypes.map(([label, type]) => Object.freeze({ label: upper(label), type })));
// type value -> label
export const TYPES = Object.freeze(Object.fromEntries(TYPE_CHOICES.map((c) => [c.type, c.label])));

export const TYPE_GROUPS = Object.freeze([
  Object.freeze({
    name: "BASIC",
    types: Object.freeze([TYPE.BELL, TYPE.LOW_SHELF, TYPE.LOW_CUT, TYPE.HIGH_SHELF, TYPE.HIGH_CUT,
      TYPE.NOTCH, TYPE.BAND_PASS, TYPE.TILT_SHELF, TYPE.FLAT_TILT]),
  }),
]);

const STRUCTURAL = new Set([TYPE.LOW_CUT, TYPE.HIGH_CUT, TYPE.NOTCH, TYPE.ALLPASS, TYPE.BRIT_HP, TYPE.BAND_PASS]);
export function isStructuralType(t) { return STRUCTURAL.has(t); }

export function typeToChoice(type) {
  const i = TYPE_CHOICES.findIndex((c) => c.type === type);
  return i < 0 ? 0 : i;
}
export function choiceToType(choice) {
  const c = Math.min(TYPE_CHOICES.length - 1, Math.max(0, Math.trunc(Number(choice)) || 0));
  return TYPE_CHOICES[c].type;
}

export const SLOPE = Object.freeze({
  DB12: 0, DB24: 1, DB48: 2, DB6: 3, DB18: 4, DB30: 5, DB36: 6, DB72: 7, DB96: 8, BRICKWALL: 9,
});
// choice index -> internal slope value
export const SLOPE_CHOICES = Object.freeze(CHOICES.slopes.map(([, v]) => v));
// internal slope value -> label
export const SLOPE_TEXT = Object.freeze((() => {
  const t = [];
  for (const [label, v] of CHOICES.slopes) t[v] = upper(label.replace(/\s*dB\/oct$/i, ""));
  return t;
})());

export const CHANNEL = Object.freeze({ STEREO: 0, MID: 1, SIDE: 2, LEFT: 3, RIGHT: 4 });
export const CHANNEL_CHOICES = Object.freeze(CHOICES.channels.map(([, v]) => v));
export const CHANNEL_TEXT = Object.freeze((() => {
  const t = [];
  for (const [label, v] of CHOICES.channels) t[v] = upper(label);
  return t;
})());
export const CHCOL = Object.freeze([
  "oklch(0.55 0.2 30)", "oklch(0.5 0.11 250)", "oklch(0.68 0.13 85)",
  "oklch(0.62 0.18 35)", "oklch(0.57 0.14 145)",
]);

export const KSHAPES = Object.freeze(["BELL", "LS", "HS"]);
export const KSHAPE_TYPES = Object.freeze([TYPE.BELL, TYPE.LOW_SHELF, TYPE.HIGH_SHELF]);
export const KCOLORS = Object.freeze(CHOICES.textures.map(upper));
export const KMODES = Object.freeze(CHOICES.satDepths.map(upper));
export const KQUALITIES = Object.freeze(CHOICES.satQualities.map(upper));
export const PHASE_LABELS = Object.freeze(["MIN", "NAT", "LIN"]);

// Number of choices of every combo parameter, used by standalone seeding.
export const COMBO_COUNTS = Object.freeze({
  type: CHOICES.bandTypes.length,
  slope: CHOICES.slopes.length,
  color: CHOICES.textures.length,
  chan: CHOICES.channels.length,
  airTone: CHOICES.airTones.length,
  phaseMode: CHOICES.phaseModes.length,
  engine: CHOICES.engines.length,
  satMode: CHOICES.satDepths.length,
  satQuality: CHOICES.satQualities.length,
  plLowFreq: CHOICES.pultecLowFreqs.length,
  plHighFreq: CHOICES.pultecHighFreqs.length,
  plAttenSel: CHOICES.pultecAttenFreqs.length,
});

export const BAND_SUFFIXES = Object.freeze(["on", "type", "freq", "gain", "q", "slope", "color", "chan",
  "dynOn", "dynThr", "dynAtk", "dynRel", "dynRange"]);
export const KBAND_SUFFIXES = Object.freeze(BAND_SUFFIXES.slice(0, 8));
export const SUFFIX_KIND = Object.freeze({
  on: "toggle", type: "combo", freq: "slider", gain: "slider", q: "slider", slope: "combo",
  color: "combo", chan: "combo", dynOn: "toggle", dynThr: "slider", dynAtk: "slider",
  dynRel: "slider", dynRange: "slider",
});
export const GLOBALS = Object.freeze({
  airLevel: "slider", airTone: "combo", tilt: "slider", phaseMode: "combo", autoGain: "toggle",
  deEmph: "toggle", satMode: "combo", satQuality: "combo", satMix: "slider", amount: "slider",
  output: "slider", pultec: "toggle", pultecUnity: "toggle", bypass: "toggle", engine: "combo",
  plLowFreq: "combo", plHighFreq: "combo", plAttenSel: "combo", plLowBoost: "slider",
  plLowAtten: "slider", plHighBoost: "slider", plHighQ: "slider", plHighAtten: "slider",
});
