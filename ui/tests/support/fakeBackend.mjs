// A fake native side that speaks the framework's bridge wire contract: relay
// events "__juce__slider"/"__juce__toggle"/"__juce__comboBox" + name, native
// calls "__juce__invoke" {name, params, resultId} answered with
// "__juce__complete" {promiseId, result}. Parameters hold their values here,
// like the processor's parameters behind the relays.
import { readFileSync } from "node:fs";
import { createLocalBackend } from "./localBackend.mjs";
import { loadFrontend } from "./frontend.mjs";
import { makeBridge } from "../../src/bridge/bridge.js";

// The editor's relays, exported from the editor itself (a C++ test holds the
// fixture to the relays the editor creates), so that the fake offers exactly
// what the plug-in offers and not what the page happens to ask for.
export const EDITOR_RELAYS = JSON.parse(readFileSync(new URL("../fixtures/editor-relays.json", import.meta.url), "utf8"));

// Every parameter with its kind, range and default.
export function parameterTable() {
  const params = new Map();
  for (const [name, start, end, skew, interval, def] of EDITOR_RELAYS.sliders)
    params.set(name, { kind: "slider", start, end, skew, interval, def });
  for (const [name, def] of EDITOR_RELAYS.toggles) params.set(name, { kind: "toggle", def });
  for (const [name, count, def] of EDITOR_RELAYS.comboBoxes) params.set(name, { kind: "combo", count, def });
  return params;
}

const comboNorm = (p, index) => (p.count > 1 ? index / (p.count - 1) : 0);

export function createFakeNative({ platform = ["linux"], pluginVersion = "1.4.0", natives = {}, autoAnswer = true } = {}) {
  const params = parameterTable();
  const defaultOf = (p) => (p.kind === "combo" ? comboNorm(p, p.def) : p.def);
  const values = new Map([...params].map(([n, p]) => [n, defaultOf(p)]));
  const unknownRequests = []; // states the page made for relays the editor lacks
  const sent = []; // page -> native relay messages {name, payload}
  const calls = [];
  const pendingAnswers = [];
  let backend = null;

  const prefixOf = { slider: "__juce__slider", toggle: "__juce__toggle", combo: "__juce__comboBox" };
  const toPage = (name, payload) => backend.emitByBackend(prefixOf[params.get(name).kind] + name, payload);
  const sendProps = (name) => {
    const p = params.get(name);
    if (p.kind === "slider") toPage(name, { eventType: "propertiesChanged", start: p.start, end: p.end, skew: p.skew, interval: p.interval, name, label: "", numSteps: 0, parameterIndex: 0 });
    if (p.kind === "combo") toPage(name, { eventType: "propertiesChanged", name, parameterIndex: 0, choices: Array.from({ length: p.count }, (_, i) => "c" + i) });
  };
  const sendValue = (name) => toPage(name, { eventType: "valueChanged", value: values.get(name) });

  const allNatives = {
    getHostFs: () => 44100,
    returnFocusToHost: () => "queued",
    soloBand: () => "ok",
    presetDefault: () => {
      for (const [n, p] of params) { values.set(n, defaultOf(p)); sendValue(n); }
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
      if (!params.has(name) || params.get(name).kind !== kind) { unknownRequests.push(eventId); return; }
      sent.push({ name, payload });
      if (payload.eventType === "requestInitialUpdate") { sendProps(name); sendValue(name); }
      else if (payload.eventType === "valueChanged") values.set(name, payload.value);
      return;
    }
  }
  backend = createLocalBackend(nativeSide);
  const juceGlobal = {
    backend,
    initialisationData: {
      __juce__platform: platform, pluginVersion: [pluginVersion], __juce__functions: Object.keys(allNatives),
      __juce__sliders: EDITOR_RELAYS.sliders.map((r) => r[0]),
      __juce__toggles: EDITOR_RELAYS.toggles.map((r) => r[0]),
      __juce__comboBoxes: EDITOR_RELAYS.comboBoxes.map((r) => r[0]),
    },
  };
  return {
    backend, juceGlobal, values, params, sent, calls, unknownRequests,
    // The page's bridge over this fake, with a fresh instance of the bridge
    // script (or the given front-end API).
    async bridge(api = null, options) { return makeBridge(api || await loadFrontend(juceGlobal), juceGlobal, options); },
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
