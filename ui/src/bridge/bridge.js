// The one place that touches the web bridge: state objects, native functions,
// backend events and initialisation data, all through the bridge script
// (ui/juce-frontend.js, served by the editor). Opened in a plain browser the
// page still runs ("standalone"): the bridge script's interop check leaves an
// inert backend, and where the served script cannot be loaded at all (a page
// opened as a file) the bundled copy of the same script is used.
import { guardBackend, validHostFs } from "./guard.js";

function firstValue(v) {
  return Array.isArray(v) ? v[0] : v;
}

// The framework stores each initialisation entry as a list of values.
export function initValue(initData, key) {
  if (!initData || typeof initData !== "object" || !Object.prototype.hasOwnProperty.call(initData, key)) return undefined;
  return firstValue(initData[key]);
}

export function isStandalone(initData) {
  if (!initData || typeof initData !== "object") return true;
  const p = initData.__juce__platform;
  if (p === undefined || p === null) return true;
  if (Array.isArray(p)) return p.length === 0 || p.every((x) => x === "" || x === null || x === undefined);
  return String(p) === "";
}

export const LOCAL_NATIVES = Object.freeze({
  returnFocusToHost: () => Promise.resolve("standalone"),
  soloBand: () => Promise.resolve("standalone"),
  presetDefault: () => Promise.resolve(true),
  // A page without a plug-in has no presets to list or keep.
  presetList: () => Promise.resolve({ factory: [], user: [], current: { kind: "", name: "", modified: false } }),
  presetLoad: () => Promise.resolve(false),
  presetSave: () => Promise.resolve({ ok: false, name: "", error: "standalone" }),
  presetRename: () => Promise.resolve({ ok: false, name: "", error: "standalone" }),
  presetDelete: () => Promise.resolve({ ok: false, name: "", error: "standalone" }),
  getHostFs: () => Promise.resolve(48000),
  setPultecOpen: () => Promise.resolve("ok"),
  resizeTo: () => Promise.resolve("ok"),
});

// Guards `juceGlobal.backend` (once) so that every listener registered from
// now on sees validated messages only. Must run before the first state object
// or native function is created.
export function guardJuceGlobal(juceGlobal, options) {
  if (juceGlobal && juceGlobal.backend) juceGlobal.backend = guardBackend(juceGlobal.backend, options);
  return juceGlobal;
}

// A bridge over `juceApi` (the front-end API: getSliderState, getToggleState,
// getComboBoxState, getNativeFunction) and `juceGlobal` (window.__JUCE__).
// Native calls never throw and never reject.
export function makeBridge(juceApi, juceGlobal, options) {
  guardJuceGlobal(juceGlobal, options);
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
    // Messages dropped by the guard, and listeners that threw.
    get stats() { return backend.stats || { dropped: 0, failedListeners: 0 }; },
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
    // Listeners for backend events ("analyzer", "analyzerPre", "bandDyn",
    // "hostFs") get validated payloads only.
    addEventListener(id, fn) { return backend.addEventListener(id, fn); },
    // Delivers an event as if the backend had sent it (standalone seeding);
    // it passes the same checks.
    emitFromBackend(id, payload) {
      if (typeof backend.emitByBackend === "function") backend.emitByBackend(id, payload);
    },
    initValue: (key) => initValue(initData, key),
  };
}

// The sample rate from a "getHostFs" answer or a "hostFs" event, or null.
export const hostFsOf = (v) => validHostFs(firstValue(v));

async function loadFrontend() {
  try {
    const api = await import("./juce-frontend.js");
    if (api && typeof api.getSliderState === "function") return api;
  } catch {
    // not served (a page opened as a file): the bundled copy below
  }
  return import("../../juce-frontend.js");
}

export async function connectBridge(win = globalThis.window, options) {
  // The interop check (imported by the bridge script) leaves an inert backend
  // when no native side injected one; the guard must wrap whichever backend
  // is there before the bridge script creates any state.
  await import("../../check_native_interop.js");
  guardJuceGlobal(win.__JUCE__, options);
  const api = await loadFrontend();
  return makeBridge(api, win.__JUCE__, options);
}
