// A fake native side that speaks the framework's bridge wire contract: relay
// events "__juce__slider"/"__juce__toggle"/"__juce__comboBox" + name, native
// calls "__juce__invoke" {name, params, resultId} answered with
// "__juce__complete" {promiseId, result}. Parameters hold their values here,
// like the processor's parameters behind the relays.
import { createLocalBackend } from "../../src/bridge/localBackend.js";
import { createFrontend } from "../../src/bridge/frontendApi.js";
import { makeBridge } from "../../src/bridge/bridge.js";
import { NB, BAND_SUFFIXES, KBAND_SUFFIXES, SUFFIX_KIND, GLOBALS, COMBO_COUNTS } from "../../src/constants.js";

const SLIDER_RANGES = {
  freq: [10, 30000, 1000], gain: [-30, 30, 0], q: [0.025, 40, 0.707], dynThr: [-90, 0.6, 0.6],
  dynAtk: [0.1, 250, 12.4], dynRel: [5, 2500, 128.7], dynRange: [-30, 30, 0],
  kfreq: [20, 20000, 1000], kgain: [0, 12, 0], kq: [0.1, 10, 1],
  airLevel: [0, 100, 0], tilt: [-6, 6, 0], satMix: [0, 100, 0], amount: [0, 200, 100], output: [-120, 36, 0],
  plLowBoost: [0, 10, 0], plLowAtten: [0, 10, 0], plHighBoost: [0, 10, 0], plHighQ: [0, 10, 0], plHighAtten: [0, 10, 0],
};

// Every parameter with its kind, range and default.
export function parameterTable() {
  const params = new Map();
  const add = (name, kind, key, isKas) => {
    if (kind === "slider") {
      const r = SLIDER_RANGES[isKas && ["freq", "gain", "q"].includes(key) ? "k" + key : key];
      params.set(name, { kind, start: r[0], end: r[1], def: r[2] });
    } else if (kind === "combo") params.set(name, { kind, count: COMBO_COUNTS[key], def: 0 });
    else params.set(name, { kind, def: key === "on" || key === "dynOn" ? false : key === "deEmph" });
  };
  for (let n = 1; n <= NB; n++) for (const s of BAND_SUFFIXES) add(`b${n}_${s}`, SUFFIX_KIND[s], s, false);
  for (let n = 1; n <= NB; n++) for (const s of KBAND_SUFFIXES) add(`kb${n}_${s}`, SUFFIX_KIND[s], s, true);
  for (const [g, kind] of Object.entries(GLOBALS)) add(g, kind, g, false);
  return params;
}

export function createFakeNative({ platform = ["linux"], pluginVersion = "1.4.0", natives = {}, autoAnswer = true } = {}) {
  const params = parameterTable();
  const values = new Map([...params].map(([n, p]) => [n, p.kind === "combo" ? 0 : p.def]));
  const sent = []; // page -> native relay messages {name, payload}
  const calls = [];
  const pendingAnswers = [];
  let backend = null;

  const prefixOf = { slider: "__juce__slider", toggle: "__juce__toggle", combo: "__juce__comboBox" };
  const toPage = (name, payload) => backend.emitByBackend(prefixOf[params.get(name).kind] + name, payload);
  const sendProps = (name) => {
    const p = params.get(name);
    if (p.kind === "slider") toPage(name, { eventType: "propertiesChanged", start: p.start, end: p.end, skew: 1, interval: 0, name, label: "", numSteps: 0, parameterIndex: 0 });
    if (p.kind === "combo") toPage(name, { eventType: "propertiesChanged", name, parameterIndex: 0, choices: Array.from({ length: p.count }, (_, i) => "c" + i) });
  };
  const sendValue = (name) => toPage(name, { eventType: "valueChanged", value: values.get(name) });

  const allNatives = {
    getHostFs: () => 44100,
    returnFocusToHost: () => "queued",
    soloBand: () => "ok",
    presetDefault: () => {
      for (const [n, p] of params) { values.set(n, p.kind === "combo" ? 0 : p.def); sendValue(n); }
      return true;
    },
    ...natives,
  };

  function nativeSide(eventId, payload) {
    if (eventId === "__juce__invoke") {
      calls.push(payload);
      const answer = () => {
        let result;
        try { result = allNatives[payload.name](...payload.params); } catch { return; }
        if (result === undefined) return; // never answers
        backend.emitByBackend("__juce__complete", { promiseId: payload.resultId, result });
      };
      if (autoAnswer) queueMicrotask(answer); else pendingAnswers.push(answer);
      return;
    }
    for (const [kind, prefix] of Object.entries(prefixOf)) {
      if (!eventId.startsWith(prefix)) continue;
      const name = eventId.slice(prefix.length);
      if (!params.has(name) || params.get(name).kind !== kind) return;
      sent.push({ name, payload });
      if (payload.eventType === "requestInitialUpdate") { sendProps(name); sendValue(name); }
      else if (payload.eventType === "valueChanged") values.set(name, payload.value);
      return;
    }
  }
  backend = createLocalBackend(nativeSide);
  const juceGlobal = {
    backend,
    initialisationData: { __juce__platform: platform, pluginVersion: [pluginVersion], __juce__functions: Object.keys(allNatives) },
  };
  return {
    backend, juceGlobal, values, params, sent, calls,
    bridge: (api = null) => makeBridge(api || createFrontend(juceGlobal), juceGlobal),
    // Host-side change of a parameter, forwarded to the page like an attachment does.
    hostSet(name, value) { values.set(name, value); sendValue(name); },
    emit(id, payload) { backend.emitByBackend(id, payload); },
    flushAnswers() { while (pendingAnswers.length) pendingAnswers.shift()(); },
  };
}

export const flush = () => new Promise((r) => setImmediate(r));

// A controllable clock for undo timing.
export function manualClock(start = 1000) {
  let t = start;
  return { now: () => t, advance(ms) { t += ms; } };
}
