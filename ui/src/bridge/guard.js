// Every message from the backend passes here before any page code sees it.
// A message of the wrong shape (a missing choice list, a string where a number
// belongs, a non-finite or out-of-range value, an unknown event) is dropped and
// reported once per kind of fault, so one bad message can never throw inside a
// state listener, the band view or the frame loop.
//
// The guard wraps `window.__JUCE__.backend`: listeners are wrapped when they
// are registered, so the states of the bridge script (which register on that
// object) only ever receive messages that passed.

export const SLIDER = "__juce__slider", TOGGLE = "__juce__toggle", COMBO = "__juce__comboBox";
export const COMPLETE = "__juce__complete";
export const ANALYZER_POINTS = 240, BAND_DYN_VALUES = 48, METER_VALUES = 10;
const METER_RANGE = [-120, 200];
// Analyzer bins are dB in −80 … 0; dynamics values are gains and levels in dB.
const ANALYZER_RANGE = [-80, 0], DYN_LIMIT = 1000;
// Any sample rate a host can run at.
export const HOST_FS_RANGE = [1000, 1536000];

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

function numberArray(v, length, lo, hi) {
  if (!Array.isArray(v) || v.length !== length) return null;
  for (let i = 0; i < length; i++) if (!isNum(v[i]) || v[i] < lo || v[i] > hi) return null;
  return v;
}

// The sample rate as a number in Hz, or null: a boolean, a string or an
// implausible number is no sample rate.
export function validHostFs(v) {
  return isNum(v) && v >= HOST_FS_RANGE[0] && v <= HOST_FS_RANGE[1] ? v : null;
}

const EVENTS = {
  analyzer: (p) => numberArray(p, ANALYZER_POINTS, ...ANALYZER_RANGE),
  analyzerPre: (p) => numberArray(p, ANALYZER_POINTS, ...ANALYZER_RANGE),
  bandDyn: (p) => numberArray(p, BAND_DYN_VALUES, -DYN_LIMIT, DYN_LIMIT),
  // Peaks and RMS in dBFS (above 0 for overs), then two clip flags.
  meters: (p) => {
    const v = numberArray(p, METER_VALUES, METER_RANGE[0], METER_RANGE[1]);
    return v && (v[8] === 0 || v[8] === 1) && (v[9] === 0 || v[9] === 1) ? v : null;
  },
  hostFs: (p) => { const v = validHostFs(Array.isArray(p) && p.length === 1 ? p[0] : p); return v === null ? null : v; },
  [COMPLETE]: (p) => (isObj(p) && Number.isInteger(p.promiseId) && p.promiseId >= 0 ? p : null),
};

// Relay messages: the backend sends values and properties, nothing else.
// Slider values are checked against the range of the last properties that
// passed (a small tolerance covers the float round trip of the parameter).
function sliderCheck(state) {
  return (p) => {
    if (!isObj(p)) return null;
    if (p.eventType === "valueChanged") {
      if (!isNum(p.value)) return null;
      const r = state.range;
      if (r) {
        const tol = 1e-6 * (r[1] - r[0]);
        if (p.value < r[0] - tol || p.value > r[1] + tol) return null;
      }
      return p;
    }
    if (p.eventType === "propertiesChanged") {
      if (!isNum(p.start) || !isNum(p.end) || !(p.end > p.start)) return null;
      const skew = p.skew === undefined ? 1 : p.skew, interval = p.interval === undefined ? 0 : p.interval;
      if (!isNum(skew) || !(skew > 0) || !isNum(interval) || interval < 0) return null;
      state.range = [p.start, p.end];
      return { ...p, skew, interval };
    }
    return null;
  };
}
function toggleCheck() {
  return (p) => {
    if (!isObj(p)) return null;
    if (p.eventType === "valueChanged") return typeof p.value === "boolean" ? p : null;
    if (p.eventType === "propertiesChanged") return p;
    return null;
  };
}
function comboCheck() {
  return (p) => {
    if (!isObj(p)) return null;
    if (p.eventType === "valueChanged") return isNum(p.value) && p.value >= 0 && p.value <= 1 ? p : null;
    if (p.eventType === "propertiesChanged") {
      const c = p.choices;
      if (!Array.isArray(c) || c.length === 0 || !c.every((x) => typeof x === "string")) return null;
      return p;
    }
    return null;
  };
}

// The check for one event identifier, or null for an identifier the page does
// not know. Relay checks keep per-identifier state (the slider range).
export function checkerFor(eventId) {
  if (typeof eventId !== "string") return null;
  if (Object.prototype.hasOwnProperty.call(EVENTS, eventId)) return EVENTS[eventId];
  if (eventId.startsWith(SLIDER) && eventId.length > SLIDER.length) return sliderCheck({ range: null });
  if (eventId.startsWith(TOGGLE) && eventId.length > TOGGLE.length) return toggleCheck();
  if (eventId.startsWith(COMBO) && eventId.length > COMBO.length) return comboCheck();
  return null;
}

const kindOf = (eventId) => {
  for (const k of [SLIDER, TOGGLE, COMBO]) if (eventId.startsWith(k)) return k;
  return eventId;
};

// Wraps a backend object. `report(key, detail)` is called once per kind of
// fault (event kind and what was wrong); `stats` counts what was dropped.
export function guardBackend(backend, { report = defaultReport } = {}) {
  if (!backend || backend.__guarded) return backend;
  const reported = new Set();
  const stats = { dropped: 0, failedListeners: 0 };
  const once = (key, detail) => {
    if (reported.has(key)) return;
    reported.add(key);
    try { report(key, detail); } catch { /* a reporter never stops delivery */ }
  };
  const checks = new Map();
  const checkOf = (id) => {
    if (!checks.has(id)) checks.set(id, checkerFor(id));
    return checks.get(id);
  };
  const guarded = {
    __guarded: true,
    stats,
    inner: backend,
    addEventListener(eventId, fn) {
      const wrapped = (payload) => {
        const check = checkOf(eventId);
        if (!check) { stats.dropped++; once("unknown event " + String(eventId), payload); return; }
        let clean;
        try { clean = check(payload); } catch { clean = null; }
        if (clean === null) {
          stats.dropped++;
          const type = isObj(payload) && typeof payload.eventType === "string" ? " " + payload.eventType : "";
          once("malformed " + kindOf(eventId) + type, payload);
          return;
        }
        try { fn(clean); } catch (e) {
          stats.failedListeners++;
          once("listener of " + kindOf(eventId) + " failed", e);
        }
      };
      return backend.addEventListener(eventId, wrapped);
    },
    removeEventListener(token) { return backend.removeEventListener(token); },
    emitEvent(eventId, payload) { return backend.emitEvent(eventId, payload); },
    emitByBackend(...args) {
      if (typeof backend.emitByBackend === "function") return backend.emitByBackend(...args);
      return undefined;
    },
  };
  return guarded;
}

function defaultReport(key) {
  if (typeof console !== "undefined") console.warn("Dropped a backend message: " + key);
}
