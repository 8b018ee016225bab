// A compact implementation of the framework's front-end state API (slider,
// toggle and combo-box states, native functions) over a `__JUCE__` backend
// object. The page prefers the bridge script served by the editor; this one
// is used when that script cannot be loaded (the page opened in a plain
// browser) and by the unit tests. It speaks the same wire contract: relay
// events on "__juce__slider" / "__juce__toggle" / "__juce__comboBox" + name,
// native calls as "__juce__invoke" answered by "__juce__complete".

class ListenerList {
  constructor() { this.listeners = new Map(); this.nextId = 0; }
  addListener(fn) { const id = this.nextId++; this.listeners.set(id, fn); return id; }
  removeListener(id) { this.listeners.delete(id); }
  callListeners(payload) { for (const fn of [...this.listeners.values()]) fn(payload); }
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function createFrontend(juceGlobal) {
  const backend = juceGlobal.backend;
  const sliders = new Map(), toggles = new Map(), combos = new Map();

  class SliderState {
    constructor(name) {
      this.name = name;
      this.identifier = "__juce__slider" + name;
      this.scaledValue = 0;
      this.properties = { start: 0, end: 1, skew: 1, name: "", label: "", numSteps: 100, interval: 0, parameterIndex: -1 };
      this.valueChangedEvent = new ListenerList();
      this.propertiesChangedEvent = new ListenerList();
      backend.addEventListener(this.identifier, (e) => this.handleEvent(e));
      backend.emitEvent(this.identifier, { eventType: "requestInitialUpdate" });
    }
    setNormalisedValue(n) {
      this.scaledValue = this.snapToLegalValue(this.normalisedToScaledValue(n));
      backend.emitEvent(this.identifier, { eventType: "valueChanged", value: this.scaledValue });
    }
    sliderDragStarted() { backend.emitEvent(this.identifier, { eventType: "sliderDragStarted" }); }
    sliderDragEnded() { backend.emitEvent(this.identifier, { eventType: "sliderDragEnded" }); }
    handleEvent(e) {
      if (!e) return;
      if (e.eventType === "valueChanged") {
        this.scaledValue = e.value;
        this.valueChangedEvent.callListeners();
      } else if (e.eventType === "propertiesChanged") {
        const { eventType, ...rest } = e;
        this.properties = rest;
        this.propertiesChangedEvent.callListeners();
      }
    }
    getScaledValue() { return this.scaledValue; }
    getNormalisedValue() {
      const p = this.properties;
      return Math.pow((this.scaledValue - p.start) / (p.end - p.start), p.skew);
    }
    normalisedToScaledValue(n) {
      const p = this.properties;
      return p.start + (p.end - p.start) * Math.pow(n, 1 / p.skew);
    }
    snapToLegalValue(v) {
      const p = this.properties;
      if (!p.interval) return v;
      return clamp(p.start + p.interval * Math.floor((v - p.start) / p.interval + 0.5), p.start, p.end);
    }
  }

  class ToggleState {
    constructor(name) {
      this.name = name;
      this.identifier = "__juce__toggle" + name;
      this.value = false;
      this.properties = { name: "", parameterIndex: -1 };
      this.valueChangedEvent = new ListenerList();
      this.propertiesChangedEvent = new ListenerList();
      backend.addEventListener(this.identifier, (e) => this.handleEvent(e));
      backend.emitEvent(this.identifier, { eventType: "requestInitialUpdate" });
    }
    getValue() { return this.value; }
    setValue(v) {
      this.value = v;
      backend.emitEvent(this.identifier, { eventType: "valueChanged", value: v });
    }
    handleEvent(e) {
      if (!e) return;
      if (e.eventType === "valueChanged") { this.value = e.value; this.valueChangedEvent.callListeners(); }
      else if (e.eventType === "propertiesChanged") {
        const { eventType, ...rest } = e;
        this.properties = rest;
        this.propertiesChangedEvent.callListeners();
      }
    }
  }

  class ComboBoxState {
    constructor(name) {
      this.name = name;
      this.identifier = "__juce__comboBox" + name;
      this.value = 0;
      this.properties = { name: "", parameterIndex: -1, choices: [] };
      this.valueChangedEvent = new ListenerList();
      this.propertiesChangedEvent = new ListenerList();
      backend.addEventListener(this.identifier, (e) => this.handleEvent(e));
      backend.emitEvent(this.identifier, { eventType: "requestInitialUpdate" });
    }
    getChoiceIndex() { return Math.round(this.value * (this.properties.choices.length - 1)); }
    setChoiceIndex(i) {
      const count = this.properties.choices.length;
      this.value = count > 1 ? i / (count - 1) : 0;
      backend.emitEvent(this.identifier, { eventType: "valueChanged", value: this.value });
    }
    handleEvent(e) {
      if (!e) return;
      if (e.eventType === "valueChanged") { this.value = e.value; this.valueChangedEvent.callListeners(); }
      else if (e.eventType === "propertiesChanged") {
        const { eventType, ...rest } = e;
        this.properties = rest;
        this.propertiesChangedEvent.callListeners();
      }
    }
  }

  const promises = new Map();
  let lastPromiseId = 0;
  backend.addEventListener("__juce__complete", (e) => {
    if (!e || !promises.has(e.promiseId)) return;
    promises.get(e.promiseId)(e.result);
    promises.delete(e.promiseId);
  });

  const get = (map, Cls) => (name) => {
    if (!map.has(name)) map.set(name, new Cls(name));
    return map.get(name);
  };

  return {
    getSliderState: get(sliders, SliderState),
    getToggleState: get(toggles, ToggleState),
    getComboBoxState: get(combos, ComboBoxState),
    getNativeFunction(name) {
      return (...params) => {
        const resultId = lastPromiseId++;
        const result = new Promise((resolve) => promises.set(resultId, resolve));
        backend.emitEvent("__juce__invoke", { name, params, resultId });
        return result;
      };
    },
  };
}
