// Makes sure the page finds a window.__JUCE__ object. Inside the plug-in the
// native side injects it before any page script runs; opened anywhere else
// (a plain browser, a test runner) there is no native side, and the page gets
// an inert backend with empty initialisation data, so it can detect that it
// runs standalone instead of failing on a missing object.

function makeInertBackend() {
  const listeners = new Map();
  let nextId = 0;
  return {
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextId++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener(token) {
      const [eventId, id] = token;
      const m = listeners.get(eventId);
      if (m !== undefined) m.delete(id);
    },
    emitEvent() {},
    emitByBackend(eventId, payload) {
      const m = listeners.get(eventId);
      if (m === undefined) return;
      const value = typeof payload === "string" ? JSON.parse(payload) : payload;
      for (const fn of Array.from(m.values())) fn(value);
    },
  };
}

const emptyInitialisationData = () => ({
  __juce__platform: [],
  __juce__functions: [],
  __juce__registeredGlobalEventIds: [],
  __juce__sliders: [],
  __juce__toggles: [],
  __juce__comboBoxes: [],
});

if (typeof window.__JUCE__ === "undefined" || window.__JUCE__ === null) {
  window.__JUCE__ = { postMessage() {} };
}
if (typeof window.__JUCE__.backend === "undefined") {
  window.__JUCE__.backend = makeInertBackend();
}
if (typeof window.__JUCE__.initialisationData === "undefined") {
  window.__JUCE__.initialisationData = emptyInitialisationData();
}

export {};
