// The page's side of the web bridge, with the JUCE 8 front-end API.
//
// State objects mirror the editor's relays: events travel under
// "__juce__slider" + name, "__juce__toggle" + name and "__juce__comboBox" + name
// with an eventType of "valueChanged", "propertiesChanged",
// "requestInitialUpdate", "sliderDragStarted" or "sliderDragEnded". Native
// functions are called with "__juce__invoke" {name, params, resultId} and
// answered by "__juce__complete" {promiseId, result}. Everything goes through
// window.__JUCE__.backend, which the native side injects (see
// check_native_interop.js for pages opened without it). Each object keeps the
// backend it was created with, so a state never talks to two backends.
import "./check_native_interop.js";

const juce = () => window.__JUCE__;
const initData = () => juce().initialisationData || {};
const listOf = (key) => (Array.isArray(initData()[key]) ? initData()[key] : []);

const VALUE_CHANGED = "valueChanged";
const PROPERTIES_CHANGED = "propertiesChanged";
const REQUEST_INITIAL_UPDATE = "requestInitialUpdate";
const DRAG_STARTED = "sliderDragStarted";
const DRAG_ENDED = "sliderDragEnded";

class ListenerList {
  constructor() {
    this.listeners = new Map();
    this.nextId = 0;
  }
  addListener(fn) {
    const id = this.nextId++;
    this.listeners.set(id, fn);
    return id;
  }
  removeListener(id) {
    this.listeners.delete(id);
  }
  callListeners(payload) {
    for (const fn of Array.from(this.listeners.values())) fn(payload);
  }
}

//==============================================================================
class PromiseHandler {
  constructor(backend) {
    this.backend = backend;
    this.lastPromiseId = 0;
    this.promises = new Map();
    backend.addEventListener("__juce__complete", (event) => {
      if (event === null || typeof event !== "object") return;
      const entry = this.promises.get(event.promiseId);
      if (entry === undefined) return;
      this.promises.delete(event.promiseId);
      entry.resolve(event.result);
    });
  }
  createPromise() {
    const promiseId = this.lastPromiseId++;
    const promise = new Promise((resolve, reject) => this.promises.set(promiseId, { resolve, reject }));
    return [promiseId, promise];
  }
}

let promiseHandler = null;

function getNativeFunction(name) {
  if (!listOf("__juce__functions").includes(name))
    console.warn(`Creating native function binding for '${name}', which is unknown to the backend`);
  if (promiseHandler === null) promiseHandler = new PromiseHandler(juce().backend);
  const handler = promiseHandler;

  return function (...params) {
    const [resultId, promise] = handler.createPromise();
    handler.backend.emitEvent("__juce__invoke", { name, params, resultId });
    return promise;
  };
}

//==============================================================================
class ControlState {
  constructor(prefix, listKey, name, properties) {
    if (!listOf(listKey).includes(name))
      console.warn(`Creating a state for '${name}', which is unknown to the backend`);
    this.name = name;
    this.identifier = prefix + name;
    this.properties = properties;
    this.valueChangedEvent = new ListenerList();
    this.propertiesChangedEvent = new ListenerList();
    this.backend = juce().backend;
    // The value is in place before the request: a backend may answer it at once.
    this.resetValue();
    this.backend.addEventListener(this.identifier, (event) => this.handleEvent(event));
    this.emit({ eventType: REQUEST_INITIAL_UPDATE });
  }

  emit(payload) {
    this.backend.emitEvent(this.identifier, payload);
  }

  handleEvent(event) {
    if (event === null || typeof event !== "object") return;
    if (event.eventType === VALUE_CHANGED) {
      this.receiveValue(event.value);
      this.valueChangedEvent.callListeners();
    } else if (event.eventType === PROPERTIES_CHANGED) {
      const { eventType: _ignored, ...rest } = event;
      this.properties = rest;
      this.propertiesChangedEvent.callListeners();
    }
  }
}

class SliderState extends ControlState {
  constructor(name) {
    super("__juce__slider", "__juce__sliders", name, {
      start: 0, end: 1, skew: 1, name: "", label: "", numSteps: 100, interval: 0, parameterIndex: -1,
    });
  }

  resetValue() {
    this.scaledValue = 0;
  }

  receiveValue(value) {
    this.scaledValue = value;
  }

  setNormalisedValue(newValue) {
    this.scaledValue = this.snapToLegalValue(this.normalisedToScaledValue(newValue));
    this.emit({ eventType: VALUE_CHANGED, value: this.scaledValue });
  }

  sliderDragStarted() {
    this.emit({ eventType: DRAG_STARTED });
  }

  sliderDragEnded() {
    this.emit({ eventType: DRAG_ENDED });
  }

  getScaledValue() {
    return this.scaledValue;
  }

  getNormalisedValue() {
    const { start, end, skew } = this.properties;
    return Math.pow((this.scaledValue - start) / (end - start), skew);
  }

  normalisedToScaledValue(normalisedValue) {
    const { start, end, skew } = this.properties;
    return Math.pow(normalisedValue, 1 / skew) * (end - start) + start;
  }

  snapToLegalValue(value) {
    const { start, end, interval } = this.properties;
    if (!interval) return value;
    const snapped = start + interval * Math.floor((value - start) / interval + 0.5);
    return Math.max(start, Math.min(end, snapped));
  }
}

class ToggleState extends ControlState {
  constructor(name) {
    super("__juce__toggle", "__juce__toggles", name, { name: "", parameterIndex: -1 });
  }

  resetValue() {
    this.value = false;
  }

  receiveValue(value) {
    this.value = value;
  }

  getValue() {
    return this.value;
  }

  setValue(newValue) {
    this.value = newValue;
    this.emit({ eventType: VALUE_CHANGED, value: newValue });
  }
}

class ComboBoxState extends ControlState {
  constructor(name) {
    super("__juce__comboBox", "__juce__comboBoxes", name, { name: "", parameterIndex: -1, choices: [] });
  }

  resetValue() {
    this.value = 0.0;
  }

  receiveValue(value) {
    this.value = value;
  }

  getChoiceIndex() {
    return Math.round(this.value * (this.properties.choices.length - 1));
  }

  setChoiceIndex(index) {
    const count = this.properties.choices.length;
    this.value = count > 1 ? index / (count - 1) : 0.0;
    this.emit({ eventType: VALUE_CHANGED, value: this.value });
  }
}

//==============================================================================
function makeRegistry(StateClass) {
  const states = new Map();
  return (name) => {
    if (!states.has(name)) states.set(name, new StateClass(name));
    return states.get(name);
  };
}

const getSliderState = makeRegistry(SliderState);
const getToggleState = makeRegistry(ToggleState);
const getComboBoxState = makeRegistry(ComboBoxState);

function getBackendResourceAddress(path) {
  const platform = listOf("__juce__platform")[0] || "";
  if (platform === "windows" || platform === "android") return "https://juce.backend/" + path;
  if (platform === "macos" || platform === "ios" || platform === "linux") return "juce://juce.backend/" + path;
  console.warn("getBackendResourceAddress() called, but no native backend is detected.");
  return path;
}

// Keeps the host informed of which parameter is under the mouse.
class ControlParameterIndexUpdater {
  constructor(controlParameterIndexAnnotation) {
    this.annotation = controlParameterIndexAnnotation;
    this.lastElement = null;
    this.lastIndex = 0;
  }
  handleMouseMove(event) {
    const el = document.elementFromPoint(event.clientX, event.clientY);
    if (el === this.lastElement) return;
    this.lastElement = el;
    let index = -1;
    for (let e = el; e !== null; e = e.parentElement)
      if (e.hasAttribute && e.hasAttribute(this.annotation)) {
        index = Number(e.getAttribute(this.annotation));
        break;
      }
    if (index !== this.lastIndex) {
      this.lastIndex = index;
      juce().backend.emitEvent("__juce__controlParameterIndexChanged", index);
    }
  }
}

export {
  getNativeFunction,
  getSliderState,
  getToggleState,
  getComboBoxState,
  getBackendResourceAddress,
  ControlParameterIndexUpdater,
};
