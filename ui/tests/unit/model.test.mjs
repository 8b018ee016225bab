import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { createFakeNative, manualClock, flush } from "../support/fakeBackend.mjs";
import { createModel, UNDO_LIMIT } from "../../src/model/model.js";
import { startModel } from "../../src/model/startup.js";
import { createFrontend } from "../../src/bridge/frontendApi.js";
import { createLocalBackend } from "../../src/bridge/localBackend.js";
import { makeBridge, isStandalone } from "../../src/bridge/bridge.js";
import { createFocusReturn, isTextEntry, FOCUS_WAIT_MS } from "../../src/model/focus.js";
import { defFreq, TYPE, CHANNEL, SLOPE } from "../../src/constants.js";

function setup(opts = {}) {
  const fake = createFakeNative(opts);
  const clock = manualClock();
  const model = createModel(fake.bridge(), { now: clock.now });
  return { fake, clock, model };
}

describe("state objects", () => {
  test("one state per parameter, bound by name, initial values from the backend", () => {
    const { fake, model } = setup();
    assert.equal(model.sliders.size, 250);
    assert.equal(model.toggles.size, 77);
    assert.equal(model.combos.size, 200);
    for (const name of fake.params.keys()) {
      const kind = fake.params.get(name).kind;
      const map = { slider: model.sliders, toggle: model.toggles, combo: model.combos }[kind];
      assert.ok(map.has(name), name);
    }
    fake.hostSet("b1_freq", 777);
    assert.equal(model.band(0).f, 777);
    fake.hostSet("kb24_chan", 1); // normalised: last choice
    assert.equal(model.band(47).chan, CHANNEL.SIDE);
  });

  test("a toggle written by the page reaches the parameter", () => {
    const { fake, model } = setup();
    model.setToggle(model.globals.bypass, true);
    assert.equal(fake.values.get("bypass"), true);
  });

  test("state notifications call the panel refresh", () => {
    const { fake, model } = setup();
    let n = 0;
    model.onChange(() => n++);
    fake.hostSet("b3_gain", 2);
    fake.emit("__juce__sliderb3_gain", { eventType: "propertiesChanged", start: -30, end: 30, skew: 1, interval: 0 });
    assert.equal(n, 2);
  });
});

describe("band view", () => {
  const cases = [
    // [band index, parameter writes, field, expected]
    [0, { b1_freq: NaN }, "f", defFreq[0]],
    [30, { kb7_freq: 0 }, "f", defFreq[6]],
    [4, { b5_freq: -3 }, "f", defFreq[4]],
    [0, { b1_freq: 50000 }, "f", 30000],
    [24, { kb1_freq: 5 }, "f", 20],
    [0, { b1_gain: NaN }, "g", 0],
    [0, { b1_gain: -45 }, "g", -30],
    [25, { kb2_gain: -1 }, "g", 0],
    [25, { kb2_gain: 20 }, "g", 12],
    [0, { b1_q: Infinity }, "q", 1],
    [0, { b1_q: 0.001 }, "q", 0.025],
    [26, { kb3_q: 50 }, "q", 10],
    [0, { b1_type: 2 }, "type", TYPE.BRIT_BELL], // beyond the last choice: clamped
    [0, { b1_type: -1 }, "type", TYPE.BELL],
    [0, { b1_slope: 0 }, "slope", SLOPE.DB6],
    [0, { b1_chan: 0.5 }, "chan", CHANNEL.STEREO],
  ];
  for (const [i, writes, field, expected] of cases) {
    test(`band(${i}).${field} after ${JSON.stringify(writes, (k, v) => (typeof v === "number" && !Number.isFinite(v) ? String(v) : v))}`, () => {
      const { fake, model } = setup();
      for (const [n, v] of Object.entries(writes)) fake.hostSet(n, v);
      assert.equal(model.band(i)[field], expected);
      assert.equal(model.band(i).kas, i >= 24);
    });
  }
});

describe("undo", () => {
  test("a continuous gesture is one step holding the state before it", () => {
    const { model, clock } = setup();
    const st = model.bands[0].freq;
    model.setSliderScaled(st, 100);
    clock.advance(1000);
    for (let t = 0; t < 2000; t += 16) { model.setSliderScaled(st, 200 + t); clock.advance(16); }
    assert.equal(model.undo.stack.length, 2);
    model.undoStep();
    assert.ok(Math.abs(model.band(0).f - 100) < 1e-9);
    model.undoStep();
    assert.ok(Math.abs(model.band(0).f - 1000) < 1e-9);
    assert.equal(model.undoStep(), false);
  });

  test("edits 500 ms apart are separate steps, 300 ms apart one step", () => {
    for (const [gap, steps] of [[500, 2], [300, 1]]) {
      const { model, clock } = setup();
      model.setBandOn(0, true);
      clock.advance(gap);
      model.setBandOn(0, false);
      assert.equal(model.undo.stack.length, steps, `gap ${gap}`);
    }
  });

  test("the history keeps the newest 60 steps", () => {
    const { model, clock } = setup();
    const st = model.globals.tilt;
    for (let k = 1; k <= 61; k++) { model.setSliderScaled(st, k / 20); clock.advance(500); }
    assert.equal(model.undo.stack.length, UNDO_LIMIT);
    let steps = 0;
    while (model.undoStep()) steps++;
    assert.equal(steps, 60);
    // The oldest snapshot (tilt 0, before edit 1) was dropped: tilt stops at edit 1's value.
    assert.ok(Math.abs(model.globals.tilt.getScaledValue() - 1 / 20) < 1e-9);
  });

  test("applying a snapshot records nothing and writes only what differs", () => {
    const { fake, model, clock } = setup();
    model.setSliderScaled(model.bands[2].gain, 5);
    clock.advance(600);
    model.setCombo(model.bands[2].type, 3);
    const before = fake.sent.length;
    model.undoStep();
    const written = fake.sent.slice(before).filter((m) => m.payload.eventType === "valueChanged").map((m) => m.name);
    assert.deepEqual(written, ["b3_type"]);
    assert.equal(model.undo.stack.length, 1);
  });

  test("DEFAULT then UNDO restores every parameter", async () => {
    const { fake, model, clock } = setup();
    model.setSliderScaled(model.bands[0].freq, 123);
    model.setSliderScaled(model.globals.output, -7);
    model.setToggle(model.globals.pultec, true);
    model.setCombo(model.globals.plHighFreq, 4);
    clock.advance(100); // within the 400 ms window: DEFAULT must still record
    const before = new Map(fake.values);
    let closed = false;
    model.presetDefault(() => { closed = true; });
    assert.equal(closed, true);
    await flush();
    assert.equal(fake.values.get("b1_freq"), 1000);
    assert.equal(fake.values.get("pultec"), false);
    model.undoStep();
    for (const [n, v] of before) {
      const got = fake.values.get(n);
      if (typeof v === "number") assert.ok(Math.abs(got - v) < 1e-6, `${n}: ${got} vs ${v}`);
      else assert.equal(got, v, n);
    }
  });
});

describe("A/B comparison", () => {
  test("switching to an empty B keeps the sound; switching back restores A exactly", () => {
    const { model, clock } = setup();
    model.setSliderScaled(model.bands[1].gain, 4);
    clock.advance(500);
    const a = model.snapshot();
    model.abSelect("B");
    assert.equal(model.ab.slot, "B");
    assert.deepEqual(model.snapshot(), a);
    clock.advance(500);
    model.setSliderScaled(model.bands[1].gain, -8);
    model.setToggle(model.bands[1].on, true);
    clock.advance(500);
    model.abSelect("A");
    assert.deepEqual(model.snapshot(), a);
    clock.advance(500);
    model.abSelect("B");
    assert.ok(Math.abs(model.band(1).g + 8) < 1e-9);
    assert.equal(model.band(1).on, true);
  });

  test("clicking the current slot does nothing", () => {
    const { model } = setup();
    model.abSelect("A");
    assert.equal(model.undo.stack.length, 0);
    assert.equal(model.ab.store.A, null);
  });

  test("COPY fills the other slot without changing sound, slot or history", () => {
    const { model, clock } = setup();
    model.setSliderScaled(model.globals.amount, 150);
    clock.advance(500);
    const undoDepth = model.undo.stack.length;
    const snap = model.snapshot();
    model.abCopy();
    assert.equal(model.ab.slot, "A");
    assert.deepEqual(model.ab.store.B, snap);
    assert.equal(model.undo.stack.length, undoDepth);
    model.setSliderScaled(model.globals.amount, 20);
    clock.advance(500);
    model.abSelect("B");
    assert.ok(Math.abs(model.globals.amount.getScaledValue() - 150) < 1e-9);
  });
});

describe("bridge and start-up", () => {
  test("standalone detection from the platform entry", () => {
    for (const [init, expected] of [[{}, true], [{ __juce__platform: [] }, true], [{ __juce__platform: [""] }, true],
      [{ __juce__platform: "" }, true], [{ __juce__platform: ["linux"] }, false], [{ __juce__platform: "macos" }, false]]) {
      assert.equal(isStandalone(init), expected, JSON.stringify(init));
    }
  });

  test("standalone seeding fills every state with the example values", () => {
    const juceGlobal = { backend: createLocalBackend(), initialisationData: { __juce__platform: [] } };
    const bridge = makeBridge(createFrontend(juceGlobal), juceGlobal);
    const model = startModel(bridge, { now: () => 0 });
    const b = (i) => model.band(i);
    assert.deepEqual([b(0).type, b(0).f, b(0).g, b(0).q, b(0).chan], [TYPE.LOW_SHELF, 62, 4.6, 0.72, CHANNEL.STEREO]);
    assert.deepEqual([b(1).type, b(1).chan], [TYPE.BELL, CHANNEL.MID]);
    assert.deepEqual([b(3).type, b(3).f], [TYPE.PUNCH_BELL, 2350]);
    assert.deepEqual([b(4).type, b(4).chan, b(4).q], [TYPE.NOTCH, CHANNEL.SIDE, 4.6]);
    assert.deepEqual([b(12).type, b(12).f, b(12).g, b(12).q], [TYPE.BELL, defFreq[12], 0, 0.707]);
    for (let i = 0; i < 24; i++) {
      assert.equal(b(i).on, false);
      assert.equal(b(i).slope, SLOPE.DB12);
      assert.equal(model.bands[i].dynOn.getValue(), true);
      assert.equal(model.bands[i].dynThr.getScaledValue(), 0.6);
      assert.equal(model.bands[i].dynThr.getNormalisedValue(), 1);
    }
    assert.deepEqual([b(29).type, b(29).f, b(29).color], [TYPE.HIGH_SHELF, 9400, 4]);
    assert.deepEqual([b(33).f, b(33).q, b(33).g], [defFreq[9], 1, 0]);
    const g = model.globals;
    assert.equal(g.output.getScaledValue(), -1.5);
    assert.equal(g.plHighFreq.getChoiceIndex(), 5);
    assert.equal(g.phaseMode.getChoiceIndex(), 0);
    assert.equal(g.deEmph.getValue(), true);
    assert.equal(g.satMix.getScaledValue(), 64);
    assert.deepEqual([...model.selection.set], [2]);
    return bridge.callNative("presetDefault").then((r) => assert.equal(r, true));
  });

  test("host sample rate from getHostFs and the hostFs event, finite positive only", async () => {
    const fake = createFakeNative();
    const model = startModel(fake.bridge(), { now: () => 0 });
    assert.equal(model.hostFs, 48000);
    await flush();
    assert.equal(model.hostFs, 44100);
    for (const [v, expected] of [[96000, 96000], [0, 96000], [-1, 96000], [NaN, 96000], ["x", 96000], [88200, 88200]]) {
      fake.emit("hostFs", v);
      assert.equal(model.hostFs, expected, String(v));
    }
  });

  test("a native function that throws or never answers is ignored", async () => {
    const fake = createFakeNative({ natives: { presetDefault: () => { throw new Error("x"); }, getHostFs: () => undefined } });
    const model = startModel(fake.bridge(), { now: () => 0 });
    assert.ok(model.presetDefault() instanceof Promise); // never settles; nothing waits for it
    await flush();
    assert.equal(model.hostFs, 48000);
    const throwing = { getSliderState() {}, getToggleState() {}, getComboBoxState() {}, getNativeFunction: () => () => { throw new Error("boom"); } };
    const juceGlobal = { backend: createLocalBackend(), initialisationData: { __juce__platform: ["linux"] } };
    assert.equal(await makeBridge(throwing, juceGlobal).callNative("soloBand", 3), undefined);
  });

  test("the version string comes from the initialisation data", () => {
    assert.equal(setup({ pluginVersion: "1.4.0" }).model.pluginVersion(), "1.4.0");
  });
});

describe("focus return", () => {
  function env({ selected = [2], on = [], active = null, hidden = false, focused = true } = {}) {
    const { fake, model } = setup();
    for (const i of on) fake.hostSet(`b${i + 1}_on`, true);
    model.selection.set = new Set(selected);
    const timers = [];
    const doc = { hidden, hasFocus: () => focused, activeElement: active, addEventListener() {} };
    const fr = createFocusReturn({ doc, model, setTimer: (fn) => { timers.push(fn); return timers.length; }, clearTimer: () => { timers.length = 0; } });
    const run = () => { while (timers.length) timers.shift()(); };
    const returned = () => fake.calls.filter((c) => c.name === "returnFocusToHost").length;
    return { fr, run, returned };
  }
  const cases = [
    ["one band selected", {}, 1],
    ["two selected, one on", { selected: [1, 2], on: [2] }, 0],
    ["two selected, none on", { selected: [1, 2] }, 1],
    ["document hidden", { hidden: true }, 0],
    ["document without focus", { focused: false }, 0],
    ["text field focused", { active: { tagName: "INPUT", type: "text" } }, 0],
    ["range input focused", { active: { tagName: "INPUT", type: "range" } }, 1],
  ];
  for (const [name, opts, expected] of cases) {
    test(name, () => {
      const e = env(opts);
      e.fr.scheduleFocusReturn();
      e.fr.scheduleFocusReturn(); // already scheduled: no second return
      e.run();
      assert.equal(e.returned(), expected);
    });
  }
  test("a cancelled return does not run", () => {
    const e = env();
    e.fr.scheduleFocusReturn();
    e.fr.cancel();
    e.run();
    assert.equal(e.returned(), 0);
  });
  // A page installed in a window, with timers that run only when asked.
  function installed() {
    const { fake, model } = setup();
    model.selection.set = new Set([2]);
    const timers = new Map();
    let nextId = 1;
    const state = { focused: false };
    const docListeners = {};
    const doc = { hidden: false, hasFocus: () => state.focused, activeElement: null, addEventListener: (type, fn) => { docListeners[type] = fn; } };
    const listeners = new Set();
    const win = {
      addEventListener: (type, fn) => { if (type === "focus") listeners.add(fn); },
      removeEventListener: (type, fn) => { if (type === "focus") listeners.delete(fn); },
    };
    const fr = createFocusReturn({ doc, model, setTimer: (fn, ms) => { timers.set(nextId, { fn, ms }); return nextId++; }, clearTimer: (id) => timers.delete(id) });
    fr.install(win);
    const runDue = (maxMs) => {
      for (const [id, t] of [...timers]) if (t.ms <= maxMs) { timers.delete(id); t.fn(); }
    };
    const focusArrives = () => { state.focused = true; for (const fn of [...listeners]) fn({}); };
    const returned = () => fake.calls.filter((c) => c.name === "returnFocusToHost").length;
    const dispatch = (type) => docListeners[type]({});
    return { fr, runDue, focusArrives, returned, listeners, timers, dispatch };
  }
  test("a release seen before the focus arrives returns the keys once the focus is there", () => {
    const e = installed();
    e.dispatch("pointerup");
    e.runDue(0);
    assert.equal(e.returned(), 0); // no focus yet: nothing to hand back
    e.focusArrives();
    e.runDue(0);
    assert.equal(e.returned(), 1);
    assert.equal(e.listeners.size, 0);
    assert.equal(e.timers.size, 0);
  });
  test("focus that comes later than the wait, after a cancel, or after the page lost it, returns nothing", () => {
    const late = installed();
    late.dispatch("pointercancel");
    late.runDue(0);
    late.runDue(FOCUS_WAIT_MS);
    late.focusArrives();
    late.runDue(FOCUS_WAIT_MS);
    assert.equal(late.returned(), 0);
    assert.equal(late.listeners.size, 0);
    const cancelled = installed();
    cancelled.dispatch("pointerup");
    cancelled.runDue(0);
    cancelled.fr.cancel();
    cancelled.focusArrives();
    cancelled.runDue(FOCUS_WAIT_MS);
    assert.equal(cancelled.returned(), 0);
    // Focus leaving the page (the host took it) is not waited on: when the
    // page is focused again later, it keeps the focus.
    for (const trigger of [(e) => e.dispatch("focusout"), (e) => e.fr.scheduleFocusReturn()]) {
      const left = installed();
      trigger(left);
      left.runDue(0);
      assert.equal(left.listeners.size, 0);
      left.focusArrives();
      left.runDue(FOCUS_WAIT_MS);
      assert.equal(left.returned(), 0);
    }
  });
  test("text entry classification", () => {
    for (const [el, expected] of [[{ tagName: "TEXTAREA" }, true], [{ tagName: "DIV", isContentEditable: true }, true],
      [{ tagName: "INPUT", type: "checkbox" }, false], [{ tagName: "INPUT", type: "number" }, true], [{ tagName: "BUTTON" }, false], [null, false]]) {
      assert.equal(isTextEntry(el), expected, JSON.stringify(el));
    }
  });
});

describe("model to response inputs", () => {
  test("a seeded model drives the response models through its states", async () => {
    const { paramsFromModel, setResponseParams, laneMag, bandMag, pultecMag } = await import("../../src/response/response.js");
    const juceGlobal = { backend: createLocalBackend(), initialisationData: { __juce__platform: [] } };
    const model = startModel(makeBridge(createFrontend(juceGlobal), juceGlobal), { now: () => 0 });
    model.bands[0].on.setValue(true); // LOW SHELF 62 Hz +4.6 dB
    model.globals.phaseMode.setChoiceIndex(3);
    model.globals.amount.setNormalisedValue(0.25); // 50 %
    const p = paramsFromModel(model);
    assert.deepEqual([p.phaseMode, p.amount, p.pultec, p.plHighFreq, p.plLowBoost, p.hostFs], [3, 50, true, 5, 5.5, 48000]);
    setResponseParams(p);
    const bands = model.allBands();
    for (const f of [30, 62, 1000, 12000]) {
      const expected = bandMag(bands[0], f, true, 0.5) + pultecMag(f);
      assert.ok(Math.abs(laneMag(f, bands, CHANNEL.STEREO, "eq") - expected) < 1e-9, String(f));
    }
    // Half the amount halves the shelf's gain at the bottom (matched model, phase mode 3).
    assert.ok(Math.abs(bandMag(bands[0], 10, true, 0.5) - 2.3) < 0.1);
    assert.ok(pultecMag(20) > 3);
    setResponseParams({ pultec: false, tilt: 0, airLevel: 0, phaseMode: 0, amount: 100 });
  });
});
