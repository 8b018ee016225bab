// An event hub with the shape of the framework's `__JUCE__.backend`.
// Events the page emits go to an optional native-side handler; events "from
// the backend" are delivered to the page's listeners. The tests attach a fake
// native side to it.

export function createLocalBackend(nativeSide = null) {
  const listeners = new Map();
  let nextId = 0;
  const backend = {
    nativeSide,
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextId++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener([eventId, id]) {
      const m = listeners.get(eventId);
      if (m) m.delete(id);
    },
    emitEvent(eventId, payload) {
      if (backend.nativeSide) backend.nativeSide(eventId, payload);
    },
    emitByBackend(eventId, payload) {
      const m = listeners.get(eventId);
      if (!m) return;
      for (const fn of [...m.values()]) fn(payload);
    },
  };
  return backend;
}
