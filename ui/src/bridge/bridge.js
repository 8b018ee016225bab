// The one place that touches the web bridge: state objects, native functions,
// backend events and initialisation data. In the plug-in it uses the bridge
// script the editor serves; opened in a plain browser it falls back to an
// in-page hub so the page still runs ("standalone").
import { createFrontend } from "./frontendApi.js";
import { createLocalBackend } from "./localBackend.js";

function firstValue(v) {
  return Array.isArray(v) ? v[0] : v;
}

// The framework stores each initialisation entry as a list of values.
export function initValue(initData, key) {
  if (!initData || !(key in initData)) return undefined;
  return firstValue(initData[key]);
}

export function isStandalone(initData) {
  if (!initData) return true;
  const p = initData.__juce__platform;
  if (p === undefined || p === null) return true;
  if (Array.isArray(p)) return p.length === 0 || p.every((x) => x === "" || x === null || x === undefined);
  return String(p) === "";
}

const LOCAL_NATIVES = {
  returnFocusToHost: () => Promise.resolve("standalone"),
  soloBand: () => Promise.resolve("standalone"),
  presetDefault: () => Promise.resolve(true),
  getHostFs: () => Promise.resolve(48000),
  setPultecOpen: () => Promise.resolve("ok"),
  resizeTo: () => Promise.resolve("ok"),
};

// Build a bridge over `juceApi` (the front-end API object) and `juceGlobal`
// (window.__JUCE__). Native calls never throw and never reject.
export function makeBridge(juceApi, juceGlobal) {
  const initData = (juceGlobal && juceGlobal.initialisationData) || {};
  const standalone = isStandalone(initData);
  const backend = juceGlobal.backend;
  const nativeCache = new Map();
  const native = (name) => {
    if (!nativeCache.has(name)) {
      let fn;
      if (standalone) fn = LOCAL_NATIVES[name] || (() => Promise.resolve(undefined));
      else fn = juceApi.getNativeFunction(name);
      nativeCache.set(name, fn);
    }
    return nativeCache.get(name);
  };
  return {
    standalone,
    initData,
    backend,
    sliderState: (name) => juceApi.getSliderState(name),
    toggleState: (name) => juceApi.getToggleState(name),
    comboState: (name) => juceApi.getComboBoxState(name),
    callNative(name, ...args) {
      try {
        return Promise.resolve(native(name)(...args)).catch(() => undefined);
      } catch {
        return Promise.resolve(undefined);
      }
    },
    addEventListener(id, fn) { return backend.addEventListener(id, fn); },
    // Deliver an event as if the backend had sent it (standalone seeding).
    emitFromBackend(id, payload) {
      if (typeof backend.emitByBackend === "function") backend.emitByBackend(id, payload);
    },
    initValue: (key) => initValue(initData, key),
  };
}

export async function connectBridge(win = globalThis.window) {
  if (!win.__JUCE__ || !win.__JUCE__.backend) {
    win.__JUCE__ = {
      backend: createLocalBackend(),
      initialisationData: { __juce__platform: [], __juce__functions: [], __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] },
    };
  }
  let api = null;
  try {
    api = await import("./juce-frontend.js");
    if (!api || typeof api.getSliderState !== "function") api = null;
  } catch {
    api = null;
  }
  if (!api) api = createFrontend(win.__JUCE__);
  return makeBridge(api, win.__JUCE__);
}
