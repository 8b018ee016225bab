// Standalone seeding: without a backend no initial values arrive, so the
// page feeds its states the same messages a backend would send.
import { NB, defFreq, TYPE, SLOPE, CHANNEL, COMBO_COUNTS, typeToChoice, SLOPE_CHOICES, CHANNEL_CHOICES } from "../constants.js";
import { THRESHOLD_AUTO } from "./curves.js";

const EQ_SEED = [
  [TYPE.LOW_SHELF, 62, 4.6, 0.72, CHANNEL.STEREO],
  [TYPE.BELL, 205, -3.4, 1.6, CHANNEL.MID],
  [TYPE.BELL, 960, -4.9, 1.1, CHANNEL.STEREO],
  [TYPE.PUNCH_BELL, 2350, 5.2, 2.2, CHANNEL.STEREO],
  [TYPE.NOTCH, 5200, -6.8, 4.6, CHANNEL.SIDE],
  [TYPE.HIGH_SHELF, 9400, 3.9, 0.8, CHANNEL.STEREO],
  [TYPE.BELL, 7000, 0, 0.707, CHANNEL.STEREO],
  [TYPE.BELL, 13000, 0, 0.707, CHANNEL.STEREO],
];
const KAS_TEXTURE = [0, 1, 2, 0, 0, 4, 0, 0];

export function seedStandalone(model) {
  const emit = model.bridge.emitFromBackend;
  const slider = (name, start, end, value) => {
    emit("__juce__slider" + name, { eventType: "propertiesChanged", start, end, skew: 1, interval: 0, name, label: "", numSteps: 0, parameterIndex: -1 });
    emit("__juce__slider" + name, { eventType: "valueChanged", value });
  };
  const combo = (name, count, index) => {
    const choices = Array.from({ length: count }, (_, i) => String(i));
    emit("__juce__comboBox" + name, { eventType: "propertiesChanged", name, parameterIndex: -1, choices });
    emit("__juce__comboBox" + name, { eventType: "valueChanged", value: count > 1 ? index / (count - 1) : 0 });
  };
  const toggle = (name, value) => emit("__juce__toggle" + name, { eventType: "valueChanged", value: !!value });

  const slopeChoice = SLOPE_CHOICES.indexOf(SLOPE.DB12);
  const stereoChoice = CHANNEL_CHOICES.indexOf(CHANNEL.STEREO);
  for (let i = 0; i < NB; i++) {
    const p = "b" + (i + 1) + "_";
    const [type, f, g, q, chan] = EQ_SEED[i] || [TYPE.BELL, defFreq[i], 0, 0.707, CHANNEL.STEREO];
    toggle(p + "on", false);
    combo(p + "type", COMBO_COUNTS.type, typeToChoice(type));
    slider(p + "freq", 10, 30000, f);
    slider(p + "gain", -30, 30, g);
    slider(p + "q", 0.025, 40, q);
    combo(p + "slope", COMBO_COUNTS.slope, slopeChoice);
    combo(p + "color", COMBO_COUNTS.color, 0);
    combo(p + "chan", COMBO_COUNTS.chan, CHANNEL_CHOICES.indexOf(chan));
    toggle(p + "dynOn", true);
    slider(p + "dynThr", -90, THRESHOLD_AUTO, THRESHOLD_AUTO);
    slider(p + "dynAtk", 0.1, 250, 12.4);
    slider(p + "dynRel", 5, 2500, 128.7);
    slider(p + "dynRange", -30, 30, 0);
  }
  for (let i = 0; i < NB; i++) {
    const p = "kb" + (i + 1) + "_";
    toggle(p + "on", false);
    combo(p + "type", COMBO_COUNTS.type, typeToChoice(i === 5 ? TYPE.HIGH_SHELF : TYPE.BELL));
    slider(p + "freq", 20, 20000, i < EQ_SEED.length ? EQ_SEED[i][1] : defFreq[i]);
    slider(p + "gain", 0, 12, 0);
    slider(p + "q", 0.1, 10, 1);
    combo(p + "slope", COMBO_COUNTS.slope, slopeChoice);
    combo(p + "color", COMBO_COUNTS.color, i < KAS_TEXTURE.length ? KAS_TEXTURE[i] : 0);
    combo(p + "chan", COMBO_COUNTS.chan, stereoChoice);
  }
  slider("airLevel", 0, 100, 0);
  combo("airTone", COMBO_COUNTS.airTone, 1);
  slider("tilt", -6, 6, 0);
  combo("phaseMode", COMBO_COUNTS.phaseMode, 0);
  toggle("autoGain", false);
  toggle("deEmph", true);
  combo("satMode", COMBO_COUNTS.satMode, 1);
  combo("satQuality", COMBO_COUNTS.satQuality, 1);
  slider("satMix", 0, 100, 64);
  slider("amount", 0, 200, 100);
  slider("output", -120, 36, -1.5);
  toggle("bypass", false);
  combo("engine", COMBO_COUNTS.engine, 0);
  toggle("pultec", true);
  toggle("pultecUnity", true);
  combo("plLowFreq", COMBO_COUNTS.plLowFreq, 1);
  combo("plHighFreq", COMBO_COUNTS.plHighFreq, 5);
  combo("plAttenSel", COMBO_COUNTS.plAttenSel, 1);
  slider("plLowBoost", 0, 10, 5.5);
  slider("plLowAtten", 0, 10, 2);
  slider("plHighBoost", 0, 10, 4.2);
  slider("plHighQ", 0, 10, 0);
  slider("plHighAtten", 0, 10, 1.5);
  model.selection.primary = 2;
  model.selection.set = new Set([2]);
  model.rememberedSatMix = 64;
}
