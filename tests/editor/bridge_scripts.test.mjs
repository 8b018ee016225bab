// The page's bridge scripts (ui/juce-frontend.js, ui/check_native_interop.js)
// against a recording fake of the native side, speaking the wire contract the
// editor's relays and native functions speak.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";
import path from "node:path";

const uiDir = path.resolve(process.argv[2] ?? path.join(import.meta.dirname ?? ".", "../../ui"));

function installFakeNative() {
  const sent = [];
  const listeners = new Map();
  globalThis.window = globalThis;
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: ["getHostFs"],
      __juce__sliders: ["b1_freq"],
      __juce__toggles: ["bypass"],
      __juce__comboBoxes: ["b1_type"],
      pluginVersion: ["1.4.0"],
    },
    backend: {
      addEventListener(id, fn) {
        if (!listeners.has(id)) listeners.set(id, []);
        listeners.get(id).push(fn);
        return [id, listeners.get(id).length - 1];
      },
      removeEventListener() {},
      emitEvent(id, payload) { sent.push({ id, payload: JSON.parse(JSON.stringify(payload)) }); },
    },
  };
  const fromNative = (id, payload) => (listeners.get(id) ?? []).forEach((fn) => fn(payload));
  return { sent, fromNative };
}

const native = installFakeNative();
const Juce = await import(pathToFileURL(path.join(uiDir, "juce-frontend.js")).href);

test("a slider asks for its state, takes properties and values, and sends scaled values and drags", () => {
  const s = Juce.getSliderState("b1_freq");
  assert.equal(Juce.getSliderState("b1_freq"), s, "one state object per name");
  assert.deepEqual(native.sent.at(-1), { id: "__juce__sliderb1_freq", payload: { eventType: "requestInitialUpdate" } });

  let values = 0, props = 0;
  s.valueChangedEvent.addListener(() => values++);
  s.propertiesChangedEvent.addListener(() => props++);
  native.fromNative("__juce__sliderb1_freq", { eventType: "propertiesChanged", start: 0, end: 100, skew: 1, interval: 5, name: "F" });
  native.fromNative("__juce__sliderb1_freq", { eventType: "valueChanged", value: 40 });
  assert.equal(props, 1);
  assert.equal(values, 1);
  assert.equal(s.properties.name, "F");
  assert.equal(s.properties.eventType, undefined);
  assert.equal(s.getScaledValue(), 40);
  assert.equal(s.getNormalisedValue(), 0.4);

  s.sliderDragStarted();
  s.setNormalisedValue(0.52); // 52 snaps to the interval of 5
  s.sliderDragEnded();
  assert.deepEqual(native.sent.slice(-3).map((m) => m.payload), [
    { eventType: "sliderDragStarted" },
    { eventType: "valueChanged", value: 50 },
    { eventType: "sliderDragEnded" },
  ]);

  // The page may install its own value curve; the bridge then sends its values.
  s.normalisedToScaledValue = (n) => 10 * Math.pow(3000, n);
  native.fromNative("__juce__sliderb1_freq", { eventType: "propertiesChanged", start: 10, end: 30000, skew: 1, interval: 0 });
  s.setNormalisedValue(0.5);
  assert.ok(Math.abs(native.sent.at(-1).payload.value - 10 * Math.sqrt(3000)) < 1e-9);
});

test("toggle and combo states speak booleans and normalised choice values", () => {
  const t = Juce.getToggleState("bypass");
  native.fromNative("__juce__togglebypass", { eventType: "valueChanged", value: true });
  assert.equal(t.getValue(), true);
  t.setValue(false);
  assert.deepEqual(native.sent.at(-1), { id: "__juce__togglebypass", payload: { eventType: "valueChanged", value: false } });

  const c = Juce.getComboBoxState("b1_type");
  native.fromNative("__juce__comboBoxb1_type", { eventType: "propertiesChanged", name: "Type", parameterIndex: 3, choices: ["a", "b", "c", "d", "e"] });
  native.fromNative("__juce__comboBoxb1_type", { eventType: "valueChanged", value: 0.75 });
  assert.equal(c.getChoiceIndex(), 3);
  c.setChoiceIndex(2);
  assert.deepEqual(native.sent.at(-1), { id: "__juce__comboBoxb1_type", payload: { eventType: "valueChanged", value: 0.5 } });
});

test("native functions resolve with the matching completion only", async () => {
  const getHostFs = Juce.getNativeFunction("getHostFs");
  const a = getHostFs();
  const b = getHostFs("extra", 2);
  const [callA, callB] = native.sent.slice(-2);
  assert.equal(callA.id, "__juce__invoke");
  assert.deepEqual(callB.payload.params, ["extra", 2]);
  assert.equal(callA.payload.name, "getHostFs");
  assert.notEqual(callA.payload.resultId, callB.payload.resultId);

  native.fromNative("__juce__complete", { promiseId: callB.payload.resultId, result: 96000 });
  native.fromNative("__juce__complete", { promiseId: 12345, result: "stray" });
  native.fromNative("__juce__complete", { promiseId: callA.payload.resultId, result: 48000 });
  assert.deepEqual(await Promise.all([a, b]), [48000, 96000]);
});

test("resource addresses use the juce scheme on Linux", () => {
  assert.equal(Juce.getBackendResourceAddress("index.html"), "juce://juce.backend/index.html");
});

test("without a native side the interop check leaves an inert backend and empty data", async () => {
  const saved = window.__JUCE__;
  delete window.__JUCE__;
  await import(pathToFileURL(path.join(uiDir, "check_native_interop.js")).href + "?fresh");
  assert.deepEqual(window.__JUCE__.initialisationData.__juce__platform, []);
  let got = null;
  window.__JUCE__.backend.addEventListener("x", (p) => (got = p));
  window.__JUCE__.backend.emitByBackend("x", '{"v":1}');
  assert.deepEqual(got, { v: 1 });
  window.__JUCE__.backend.emitEvent("y", {}); // goes nowhere, throws nothing
  window.__JUCE__ = saved;
});

// The native side's script (src/webview/resources/native-bridge.js), which the
// web view evaluates before the page: it is a function of the initialisation
// data and the page-ready event, run here in a fresh context with a fake
// WebKit message channel.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const nativeBridgePath = path.resolve(uiDir, "../src/webview/resources/native-bridge.js");
function runNativeBridge(initialisationData, existing) {
  const posted = [];
  const errors = [];
  const context = {
    console: { error: (e) => errors.push(String(e)) },
    webkit: { messageHandlers: { __JUCE__: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
  };
  context.window = context;
  if (existing) context.__JUCE__ = existing;
  const script = readFileSync(nativeBridgePath, "utf8");
  vm.runInNewContext("(" + script + ")(" + JSON.stringify(initialisationData) + ", \"__dorvieq__pageReady\");", context);
  return { window: context, posted, errors };
}

test("the native bridge script installs window.__JUCE__, says the page is ready, and carries events both ways", () => {
  const data = { __juce__platform: ["linux"], __juce__sliders: ["b1_freq"], pluginVersion: ["1.4.0"] };
  const { window: w, posted, errors } = runNativeBridge(data);
  assert.deepEqual(JSON.parse(JSON.stringify(w.__JUCE__.initialisationData)), data);
  assert.deepEqual(posted, [{ eventId: "__dorvieq__pageReady", payload: {} }]);

  w.__JUCE__.backend.emitEvent("__juce__sliderb1_freq", { eventType: "valueChanged", value: 440 });
  assert.deepEqual(posted.at(-1), { eventId: "__juce__sliderb1_freq", payload: { eventType: "valueChanged", value: 440 } });

  // The editor's emit scripts pass the payload as JSON text; listeners get
  // the parsed value, and one that throws stops neither the others nor
  // later events.
  const got = [];
  const token = w.__JUCE__.backend.addEventListener("hostFs", () => { throw new Error("listener failed"); });
  w.__JUCE__.backend.addEventListener("hostFs", (v) => got.push(v));
  w.__JUCE__.backend.emitByBackend("hostFs", "96000");
  w.__JUCE__.backend.removeEventListener(token);
  w.__JUCE__.backend.emitByBackend("hostFs", 48000);
  w.__JUCE__.backend.emitByBackend("nobody", "1");
  assert.deepEqual(got, [96000, 48000]);
  assert.equal(errors.length, 1);
});

test("the native bridge script leaves a window.__JUCE__ that is already there", () => {
  const existing = { backend: { marker: true }, initialisationData: {} };
  const { window: w, posted } = runNativeBridge({ __juce__platform: ["linux"] }, existing);
  assert.equal(w.__JUCE__, existing);
  assert.deepEqual(posted, []);
});
