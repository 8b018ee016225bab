// The native side of the page's bridge, evaluated in the page before any of
// its scripts: window.__JUCE__ as JUCE 8 defines it. postMessage carries JSON
// text to the editor; emitByBackend delivers the editor's events to the
// page's listeners. The editor calls this function with its initialisation
// data and the event that tells it the page is ready.
(function (initialisationData, pageReadyEvent) {
  "use strict";
  if (window.__JUCE__ !== undefined && window.__JUCE__.backend !== undefined) return;
  const channel = window.webkit.messageHandlers.__JUCE__;
  class Backend {
    constructor() { this.listeners = new Map(); this.nextId = 0; }
    addEventListener(eventId, fn) {
      if (!this.listeners.has(eventId)) this.listeners.set(eventId, new Map());
      const id = this.nextId++;
      this.listeners.get(eventId).set(id, fn);
      return [eventId, id];
    }
    removeEventListener(token) {
      const [eventId, id] = token;
      const m = this.listeners.get(eventId);
      if (m !== undefined) m.delete(id);
    }
    emitEvent(eventId, payload) {
      channel.postMessage(JSON.stringify({ eventId: eventId, payload: payload }));
    }
    emitByBackend(eventId, payloadJson) {
      const m = this.listeners.get(eventId);
      if (m === undefined) return;
      const payload = typeof payloadJson === "string" ? JSON.parse(payloadJson) : payloadJson;
      for (const fn of Array.from(m.values())) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    }
  }
  window.__JUCE__ = {
    backend: new Backend(),
    initialisationData: initialisationData,
    postMessage: function (text) { channel.postMessage(text); }
  };
  window.__JUCE__.backend.emitEvent(pageReadyEvent, {});
})
