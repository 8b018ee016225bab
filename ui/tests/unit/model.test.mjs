import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { createFakeNative, manualClock, flush } from "../support/fakeBackend.mjs";
import { createModel, UNDO_LIMIT } from "../../src/model/model.js";
import { startModel } from "../../src/model/startup.js";
import { createLocalBackend } from "../support/localBackend.mjs";
import { loadFrontend } from "../support/frontend.mjs";
import { makeBridge, isStandalone } from "../../src/bridge/bridge.js";
import { createFocusReturn, isTextEntry, FOCUS_WAIT_MS } from "../../src/model/focus.js";
import { defFreq, TYPE, CHANNEL, SLOPE } from "../../src/constants.js";

async function setup(opts = {}) {
  const fake = createFakeNative(opts);
  const clock = manualClock();
  const model = createModel(await fake.bridge(), { now: clock.now });
  return { fake, clock, model };
}
// A standalone page: no native side, the bridge script's inert backend.
async function standaloneBridge() {
  const juceGlobal = { backend: createLocalBackend(), initialisationData: { __juce__platform: [] } };
  return makeBridge(await loadFrontend(juceGlobal), juceGlobal);
}

describe("state objects", () => {
  test("one state per parameter, bound by name, initial values from the backend", async () => {
    const { fake, model } = await setup();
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

  test("a toggle written by the page reaches the parameter", async () => {
    const { fake, model } = await setup();
    model.setToggle(model.globals.bypass, true);
    assert.equal(fake.values.get("bypass"), true);
  });

  test("state notifications call the panel refresh", async () => {
    const { fake, model } = await setup();
    let n = 0;
    model.onChange(() => n++);
    fake.hostSet("b3_gain", 2);
    fake.emit("__juce__sliderb3_gain", { eventType: "propertiesChanged", start: -30, end: 30, skew: 1, interval: 0 });
    assert.equal(n, 2);
  });
});

describe("band view", () => {
  // The band view sanitises whatever a state holds. Values outside a
  // parameter's range never get past the bridge boundary, so the states are
  // set directly here, as a bridge without that check would leave them.
  const force = (model, name, v) => {
    const st = model.sliders.get(name) || model.toggles.get(name) || model.combos.get(name);
    if (model.sliders.has(name)) st.scaledValue = v; else st.value = v;
  };
  const cases = [
    // [band index, state values, field, expected]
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
    [0, { b1_q: "3" }, "q", 1], // a string is no value
    [0, { b1_type: 2 }, "type", TYPE.BRIT_BELL], // beyond the last choice: clamped
    [0, { b1_type: -1 }, "type", TYPE.BELL],
    [0, { b1_slope: 0 }, "slope", SLOPE.DB6],
    [0, { b1_chan: 0.5 }, "chan", CHANNEL.STEREO],
    [0, { b1_on: "false" }, "on", false], // only the boolean true is on
    [0, { b1_on: 1 }, "on", false],
    [0, { b1_on: true }, "on", true],
  ];
  const label = (w) => JSON.stringify(w, (k, v) => (typeof v === "number" && !Number.isFinite(v) ? String(v) : v));
  for (const [i, values, field, expected] of cases) {
    test(`band(${i}).${field} when the state holds ${label(values)}`, async () => {
      const { model } = await setup();
      for (const [n, v] of Object.entries(values)) force(model, n, v);
      assert.equal(model.band(i)[field], expected);
      assert.equal(model.band(i).kas, i >= 24);
    });
  }
  test("legal host values reach the band view", async () => {
    const { fake, model } = await setup();
    for (const [name, v, i, field, expected] of [["b1_freq", 777, 0, "f", 777], ["kb24_chan", 1, 47, "chan", CHANNEL.SIDE],
      ["b1_slope", 0, 0, "slope", SLOPE.DB6], ["b3_on", true, 2, "on", true], ["kb2_gain", 12, 25, "g", 12]]) {
      fake.hostSet(name, v);
      assert.equal(model.band(i)[field], expected, name);
    }
  });
});

describe("the bridge boundary", () => {
  // Every kind of malformed backend message, each after a valid one: it is
  // dropped (the state keeps the valid value), logged once per kind of fault,
  // and the page keeps working (a valid message after it still arrives).
  const bad = [
    ["combo properties without choices", "__juce__comboBoxb1_type", { eventType: "propertiesChanged", name: "Type" }, "b1_type"],
    ["combo properties with an empty list", "__juce__comboBoxb1_type", { eventType: "propertiesChanged", choices: [] }, "b1_type"],
    ["combo properties with non-text choices", "__juce__comboBoxb1_type", { eventType: "propertiesChanged", choices: [1, 2] }, "b1_type"],
    ["combo value above 1", "__juce__comboBoxb1_type", { eventType: "valueChanged", value: 2 }, "b1_type"],
    ["combo value as text", "__juce__comboBoxb1_type", { eventType: "valueChanged", value: "0.5" }, "b1_type"],
    ["slider value NaN", "__juce__sliderb1_gain", { eventType: "valueChanged", value: NaN }, "b1_gain"],
    ["slider value infinite", "__juce__slidertilt", { eventType: "valueChanged", value: Infinity }, "tilt"],
    ["slider value out of range", "__juce__slidertilt", { eventType: "valueChanged", value: 100 }, "tilt"],
    ["slider value as text", "__juce__sliderb1_gain", { eventType: "valueChanged", value: "3" }, "b1_gain"],
    ["slider value missing", "__juce__sliderairLevel", { eventType: "valueChanged" }, "airLevel"],
    ["slider properties with end below start", "__juce__sliderb1_gain", { eventType: "propertiesChanged", start: 5, end: -5, skew: 1, interval: 0 }, "b1_gain"],
    ["slider properties with a non-finite skew", "__juce__sliderb1_gain", { eventType: "propertiesChanged", start: -30, end: 30, skew: NaN, interval: 0 }, "b1_gain"],
    ["toggle value as text", "__juce__toggleb1_on", { eventType: "valueChanged", value: "false" }, "b1_on"],
    ["toggle value as number", "__juce__toggleb1_on", { eventType: "valueChanged", value: 1 }, "b1_on"],
    ["unknown event type", "__juce__sliderb1_gain", { eventType: "explode", value: 3 }, "b1_gain"],
    ["payload that is no object", "__juce__sliderb1_gain", "valueChanged", "b1_gain"],
    ["payload null", "__juce__toggleb1_on", null, "b1_on"],
  ];
  const read = (model, name) => {
    if (model.sliders.has(name)) return model.sliders.get(name).getScaledValue();
    if (model.toggles.has(name)) return model.toggles.get(name).getValue();
    return [model.combos.get(name).getChoiceIndex(), model.combos.get(name).properties.choices.length];
  };
  for (const [what, id, payload, name] of bad) {
    test(`drops ${what}`, async () => {
      const reports = [];
      const fake = createFakeNative();
      const model = createModel(await fake.bridge(null, { report: (key) => reports.push(key) }), { now: () => 0 });
      const before = read(model, name);
      let notified = 0;
      model.onChange(() => notified++);
      fake.emit(id, payload);
      fake.emit(id, payload);
      assert.deepEqual(read(model, name), before);
      assert.equal(notified, 0);
      assert.equal(reports.length, 1, "logged once");
      assert.equal(model.bridge.stats.dropped, 2);
      // Nothing about the page broke: the band view reads, a valid value lands.
      for (let i = 0; i < 48; i++) model.band(i);
      fake.hostSet("b1_gain", 4);
      assert.ok(Math.abs(model.band(0).g - 4) < 1e-9);
    });
  }

  const badEvents = [
    ["analyzer with 10 points", "analyzer", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    ["analyzer with a NaN", "analyzer", Array.from({ length: 240 }, (_, i) => (i === 7 ? NaN : -40))],
    ["analyzer above 0 dB", "analyzerPre", Array.from({ length: 240 }, () => 5)],
    ["analyzer as text", "analyzerPre", "[-40]"],
    ["bandDyn with 47 values", "bandDyn", Array.from({ length: 47 }, () => 0)],
    ["bandDyn with an infinity", "bandDyn", Array.from({ length: 48 }, (_, i) => (i ? 0 : -Infinity))],
    ["hostFs true", "hostFs", true],
    ["hostFs as text", "hostFs", "88200"],
    ["hostFs of 1 Hz", "hostFs", 1],
    ["hostFs NaN", "hostFs", NaN],
    ["completion without an id", "__juce__complete", { result: 3 }],
  ];
  for (const [what, id, payload] of badEvents) {
    test(`drops the event: ${what}`, async () => {
      const fake = createFakeNative();
      const got = [];
      const model = startModel(await fake.bridge(null, { report: () => {} }), {
        now: () => 0, onAnalyzer: (v) => got.push(v), onAnalyzerPre: (v) => got.push(v), onBandDyn: (v) => got.push(v),
      });
      await flush();
      assert.equal(model.hostFs, 44100);
      fake.emit(id, payload);
      assert.deepEqual(got, []);
      assert.equal(model.hostFs, 44100);
      assert.equal(model.bridge.stats.dropped, 1);
    });
  }

  test("valid events arrive; a listener that throws stops neither the others nor later messages", async () => {
    const fake = createFakeNative();
    const got = [];
    let throws = true;
    const bridge = await fake.bridge(null, { report: () => {} });
    const model = startModel(bridge, {
      now: () => 0,
      onAnalyzer: (v) => { if (throws) throw new Error("draw failed"); got.push(["post", v.length]); },
      onBandDyn: (v) => got.push(["dyn", v.length]),
    });
    const spectrum = Array.from({ length: 240 }, (_, i) => -80 + i / 3);
    fake.emit("analyzer", spectrum);
    throws = false;
    fake.emit("analyzer", spectrum);
    fake.emit("bandDyn", Array.from({ length: 48 }, () => -3));
    fake.emit("hostFs", 96000);
    assert.deepEqual(got, [["post", 240], ["dyn", 48]]);
    assert.equal(model.hostFs, 96000);
    assert.equal(bridge.stats.failedListeners, 1);
  });

  test("an unknown event is dropped", async () => {
    const fake = createFakeNative();
    const bridge = await fake.bridge(null, { report: () => {} });
    let got = 0;
    bridge.addEventListener("surprise", () => got++);
    fake.emit("surprise", 1);
    assert.equal(got, 0);
    assert.equal(bridge.stats.dropped, 1);
  });
});

const near = (a, b, tol = 1e-5) => Math.abs(a - b) <= tol; // gains snap to the float nearest 0.01

describe("undo", () => {
  test("a continuous gesture is one step holding the state before it", async () => {
    const { fake, model, clock } = await setup();
    const st = model.bands[0].freq;
    const def = fake.params.get("b1_freq").def;
    model.setSliderScaled(st, 100);
    clock.advance(1000);
    for (let t = 0; t < 2000; t += 16) { model.setSliderScaled(st, 200 + t); clock.advance(16); }
    assert.equal(model.undo.stack.length, 2);
    model.undoStep();
    assert.ok(near(model.band(0).f, 100));
    model.undoStep();
    assert.ok(near(model.band(0).f, def));
    assert.equal(model.undoStep(), false);
  });

  test("edits 500 ms apart are separate steps, 300 ms apart one step", async () => {
    for (const [gap, steps] of [[500, 2], [300, 1]]) {
      const { model, clock } = await setup();
      model.setBandOn(0, true);
      clock.advance(gap);
      model.setBandOn(0, false);
      assert.equal(model.undo.stack.length, steps, `gap ${gap}`);
    }
  });

  test("the history keeps the newest 60 steps", async () => {
    const { model, clock } = await setup();
    const st = model.globals.amount;
    for (let k = 1; k <= 61; k++) { model.setSliderScaled(st, k); clock.advance(500); }
    assert.equal(model.undo.stack.length, UNDO_LIMIT);
    let steps = 0;
    while (model.undoStep()) steps++;
    assert.equal(steps, 60);
    // The oldest snapshot (amount 100, before edit 1) was dropped: amount stops at edit 1's value.
    assert.ok(near(st.getScaledValue(), 1));
  });

  test("applying a snapshot records nothing and writes only what differs", async () => {
    const { fake, model, clock } = await setup();
    model.setSliderScaled(model.bands[2].gain, 5);
    clock.advance(600);
    model.setCombo(model.bands[2].type, 3);
    const before = fake.sent.length;
    model.undoStep();
    const written = fake.sent.slice(before).filter((m) => m.payload.eventType === "valueChanged").map((m) => m.name);
    assert.deepEqual(written, ["b3_type"]);
    assert.equal(model.undo.stack.length, 1);
  });

  test("DEFAULT then UNDO restores every parameter, also those only the host sets", async () => {
    const { fake, model, clock } = await setup();
    model.setSliderScaled(model.bands[0].freq, 123);
    model.setSliderScaled(model.globals.output, -7);
    model.setToggle(model.globals.pultec, true);
    model.setCombo(model.globals.plHighFreq, 4);
    fake.hostSet("tilt", 2.5);
    fake.hostSet("bypass", true);
    fake.hostSet("b4_dynAtk", 40);
    clock.advance(100); // within the 400 ms window: DEFAULT must still record
    const before = new Map(fake.values);
    let closed = false;
    model.presetDefault(() => { closed = true; });
    assert.equal(closed, true);
    await flush();
    assert.equal(fake.values.get("b1_freq"), fake.params.get("b1_freq").def);
    assert.equal(fake.values.get("pultec"), fake.params.get("pultec").def);
    assert.equal(fake.values.get("bypass"), false);
    model.undoStep();
    for (const [n, v] of before) {
      const got = fake.values.get(n);
      if (typeof v === "number") assert.ok(Math.abs(got - v) < 1e-5, `${n}: ${got} vs ${v}`);
      else assert.equal(got, v, n);
    }
  });

  test("an edit soon after UNDO is a step of its own", async () => {
    const { model, clock } = await setup();
    const amount = model.globals.amount;
    model.setSliderScaled(amount, 50);
    clock.advance(500);
    model.setSliderScaled(amount, 60);
    clock.advance(100);
    assert.equal(model.undoStep(), true); // back to 50
    clock.advance(100);
    model.setSliderScaled(amount, 70); // 100 ms after UNDO, 300 ms after the last write
    assert.equal(model.undo.stack.length, 2);
    model.undoStep();
    assert.ok(near(amount.getScaledValue(), 50), "one step back, not two");
    model.undoStep();
    assert.ok(near(amount.getScaledValue(), 100));
  });

  test("fast UNDO clicks go back one step each", async () => {
    const { model, clock } = await setup();
    const gain = model.bands[5].gain;
    for (const v of [1, 2, 3, 4]) { model.setSliderScaled(gain, v); clock.advance(450); }
    for (const expected of [3, 2, 1, 0]) {
      model.undoStep();
      clock.advance(20);
      assert.ok(near(gain.getScaledValue(), expected), `expected ${expected}`);
    }
    assert.equal(model.undoStep(), false);
  });

  test("UNDO leaves what only the host changes: bypass, tilt, air, engine, attack and release", async () => {
    const { fake, model, clock } = await setup();
    model.setSliderScaled(model.bands[0].gain, 6);
    clock.advance(500);
    for (const [n, v] of [["bypass", true], ["tilt", -2], ["airLevel", 40], ["engine", 1], ["autoGain", true], ["b1_dynRel", 300]]) fake.hostSet(n, v);
    model.undoStep();
    assert.ok(near(model.band(0).g, 0));
    for (const [n, v] of [["bypass", true], ["tilt", -2], ["airLevel", 40], ["engine", 1], ["autoGain", true], ["b1_dynRel", 300]])
      assert.equal(fake.values.get(n), v, n);
  });
});

describe("snapshots", () => {
  test("hold only what the page controls, and finite values only", async () => {
    const { model } = await setup();
    const s = model.snapshot();
    for (const n of ["bypass", "engine", "autoGain", "deEmph", "airLevel", "airTone", "tilt", "b1_dynAtk", "b24_dynRel"]) {
      assert.ok(!(n in s.sliders) && !(n in s.toggles) && !(n in s.combos), n);
    }
    for (const n of ["b1_gain", "b1_dynThr", "b1_dynRange", "kb3_freq", "amount", "output", "plHighQ"]) assert.ok(n in s.sliders, n);
    assert.ok("pultec" in s.toggles && "b1_dynOn" in s.toggles && "phaseMode" in s.combos);
    model.sliders.get("b2_gain").scaledValue = NaN; // as a bridge without checks could leave it
    model.sliders.get("output").scaledValue = Infinity;
    const t = model.snapshot();
    assert.ok(!("b2_gain" in t.sliders) && !("output" in t.sliders));
    const all = model.snapshot({ all: true });
    assert.ok("bypass" in all.toggles && "tilt" in all.sliders && "b1_dynAtk" in all.sliders);
  });

  const edges = [
    // [name, value captured, what comes back]
    ["b1_dynThr", 0.2, 0.2], // manual, between 0 and 0.3 dB: stays manual
    ["b1_dynThr", 0, 0],
    ["b1_dynThr", 0.3, 0.3],
    ["b1_dynThr", 0.6, 0.6], // AUTO
    ["b1_dynThr", -90, -90],
    ["output", -120, -120],
    ["output", 36, 36],
    ["b1_freq", 10, 10],
    ["b1_q", 40, 40],
    ["amount", 0, 0],
  ];
  for (const [name, captured, restored] of edges) {
    test(`${name} ${captured} comes back as ${restored}`, async () => {
      const { fake, model, clock } = await setup();
      const st = model.sliders.get(name);
      fake.hostSet(name, captured);
      model.setSliderScaled(st, name === "b1_dynThr" ? -30 : name === "output" ? 0 : name === "amount" ? 100 : name === "b1_q" ? 1 : 1000);
      clock.advance(500);
      model.undoStep();
      assert.ok(near(fake.values.get(name), restored, 1e-6), `${fake.values.get(name)} vs ${restored}`);
    });
  }

  test("a non-finite value in a snapshot is never written back", async () => {
    const { fake, model } = await setup();
    const sentBefore = fake.sent.length;
    model.applySnap({ sliders: { output: NaN, b1_gain: -Infinity, b1_freq: "300" }, toggles: { b1_on: "true" }, combos: { b1_type: 2.5, b1_slope: NaN } });
    assert.equal(fake.sent.slice(sentBefore).filter((m) => m.payload.eventType === "valueChanged").length, 0);
    model.applySnap(null);
    model.applySnap({});
  });
});

describe("A/B comparison", () => {
  test("switching to an empty B keeps the sound; switching back restores A exactly", async () => {
    const { model, clock } = await setup();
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
    assert.ok(near(model.band(1).g, -8));
    assert.equal(model.band(1).on, true);
  });

  test("clicking the current slot does nothing", async () => {
    const { model } = await setup();
    model.abSelect("A");
    assert.equal(model.undo.stack.length, 0);
    assert.equal(model.ab.store.A, null);
  });

  test("COPY fills the other slot without changing sound, slot or history", async () => {
    const { model, clock } = await setup();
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
    assert.ok(near(model.globals.amount.getScaledValue(), 150));
  });

  test("A/B never switches the host's bypass, tilt or air", async () => {
    const { fake, model, clock } = await setup();
    model.abSelect("B");
    clock.advance(500);
    fake.hostSet("bypass", true);
    fake.hostSet("tilt", 3);
    model.abSelect("A");
    assert.equal(fake.values.get("bypass"), true);
    assert.ok(near(fake.values.get("tilt"), 3));
  });
});

// A/B and undo together: whatever the order and timing, each slot keeps its
// own settings. A sequence is a list of steps; "gain v" edits band 2's gain,
// "A"/"B" clicks a slot, "undo" clicks UNDO, "wait ms" lets time pass, "drag"
// and "drop" start and end a drag. At the end both slots are visited and
// their gains checked.
describe("A/B and undo keep every slot", () => {
  async function run(steps) {
    const { model, clock } = await setup();
    const gain = model.bands[1].gain;
    for (const step of steps) {
      const [op, arg] = step.split(" ");
      if (op === "gain") model.setSliderScaled(gain, Number(arg));
      else if (op === "A" || op === "B") model.abSelect(op);
      else if (op === "undo") model.undoStep();
      else if (op === "wait") clock.advance(Number(arg));
      else if (op === "drag") model.beginDrag();
      else if (op === "drop") model.endDrag();
      else throw new Error("unknown step " + step);
    }
    const slotGain = () => Math.round(gain.getScaledValue() * 100) / 100;
    return { model, clock, gain, slotGain };
  }
  // [steps, slot at the end, gain heard at the end, gain of the other slot]
  const sequences = [
    // UNDO right after a switch switches back: A plays under "A" and B stays B.
    [["gain 3", "wait 500", "B", "wait 500", "gain -6", "wait 500", "undo", "undo"], "A", 3, 3],
    // The sequence: edit A, switch to B (B empty: a copy), edit B, go back to A, UNDO, click B.
    [["gain 3", "wait 500", "B", "wait 500", "gain -6", "wait 500", "A", "wait 500", "undo"], "B", -6, 3],
    // A switch within 400 ms of an edit belongs to that edit's step.
    [["gain 3", "wait 500", "B", "wait 500", "gain -6", "wait 100", "A", "wait 500", "undo"], "B", 3, 3],
    [["gain 3", "wait 500", "gain 5", "wait 200", "B", "wait 500", "undo"], "A", 3, 5],
    // A drag is one step however long it pauses between writes.
    [["gain 3", "wait 500", "drag", "gain 4", "wait 900", "gain 5", "wait 900", "gain 6", "drop", "wait 500", "undo"], "A", 3, 3],
    // A switch during a drag (however long the pause) belongs to the drag's step.
    [["gain 3", "wait 500", "drag", "gain 4", "wait 900", "B", "gain 7", "drop", "wait 500", "undo"], "A", 3, 7],
    // Undo all the way, with switches in between.
    [["gain 1", "wait 500", "B", "wait 500", "gain 2", "wait 500", "A", "wait 500", "gain 4", "wait 500", "undo", "undo", "undo", "undo"], "A", 1, 1],
  ];
  for (const [steps, slot, heard, other] of sequences) {
    test(steps.join(", "), async () => {
      const { model, clock, slotGain } = await run(steps);
      assert.equal(model.ab.slot, slot, "slot");
      assert.equal(slotGain(), heard, "gain heard");
      clock.advance(500);
      model.abSelect(slot === "A" ? "B" : "A");
      assert.equal(slotGain(), other, "the other slot");
      clock.advance(500);
      model.abSelect(slot);
      assert.equal(slotGain(), heard, "back again");
    });
  }
});

describe("bridge and start-up", () => {
  test("standalone detection from the platform entry", async () => {
    for (const [init, expected] of [[{}, true], [{ __juce__platform: [] }, true], [{ __juce__platform: [""] }, true],
      [{ __juce__platform: "" }, true], [{ __juce__platform: ["linux"] }, false], [{ __juce__platform: "macos" }, false]]) {
      assert.equal(isStandalone(init), expected, JSON.stringify(init));
    }
  });

  test("standalone seeding fills every state with the example values", async () => {
    const bridge = await standaloneBridge();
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
    const model = startModel(await fake.bridge(), { now: () => 0 });
    assert.equal(model.hostFs, 48000);
    await flush();
    assert.equal(model.hostFs, 44100);
    for (const [v, expected] of [[96000, 96000], [0, 96000], [-1, 96000], [NaN, 96000], ["x", 96000], [true, 96000],
      ["88200", 96000], [[192000], 192000], [88200, 88200]]) {
      fake.emit("hostFs", v);
      assert.equal(model.hostFs, expected, String(v));
    }
  });

  test("a getHostFs answer that is no sample rate is ignored", async () => {
    for (const answer of [true, "88200", 1, -48000, { rate: 96000 }]) {
      const fake = createFakeNative({ natives: { getHostFs: () => answer } });
      const model = startModel(await fake.bridge(null, { report: () => {} }), { now: () => 0 });
      await flush();
      assert.equal(model.hostFs, 48000, JSON.stringify(answer));
    }
    const fake = createFakeNative({ natives: { getHostFs: () => 88200 } });
    const model = startModel(await fake.bridge(), { now: () => 0 });
    await flush();
    assert.equal(model.hostFs, 88200);
  });

  test("a native function that throws or never answers is ignored", async () => {
    const fake = createFakeNative({ natives: { presetDefault: () => { throw new Error("x"); }, getHostFs: () => undefined } });
    const model = startModel(await fake.bridge(), { now: () => 0 });
    assert.ok(model.presetDefault() instanceof Promise); // never settles; nothing waits for it
    await flush();
    assert.equal(model.hostFs, 48000);
    const throwing = { getSliderState() {}, getToggleState() {}, getComboBoxState() {}, getNativeFunction: () => () => { throw new Error("boom"); } };
    const juceGlobal = { backend: createLocalBackend(), initialisationData: { __juce__platform: ["linux"] } };
    assert.equal(await makeBridge(throwing, juceGlobal).callNative("soloBand", 3), undefined);
  });

  test("the version string comes from the initialisation data", async () => {
    assert.equal((await setup({ pluginVersion: "1.4.0" })).model.pluginVersion(), "1.4.0");
  });
});

describe("focus return", () => {
  async function env({ selected = [2], on = [], active = null, hidden = false, focused = true } = {}) {
    const { fake, model } = await setup();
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
    test(name, async () => {
      const e = await env(opts);
      e.fr.scheduleFocusReturn();
      e.fr.scheduleFocusReturn(); // already scheduled: no second return
      e.run();
      assert.equal(e.returned(), expected);
    });
  }
  test("a cancelled return does not run", async () => {
    const e = await env();
    e.fr.scheduleFocusReturn();
    e.fr.cancel();
    e.run();
    assert.equal(e.returned(), 0);
  });
  // A page installed in a window, with timers that run only when asked.
  async function installed() {
    const { fake, model } = await setup();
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
  test("a release seen before the focus arrives returns the keys once the focus is there", async () => {
    const e = await installed();
    e.dispatch("pointerup");
    e.runDue(0);
    assert.equal(e.returned(), 0); // no focus yet: nothing to hand back
    e.focusArrives();
    e.runDue(0);
    assert.equal(e.returned(), 1);
    assert.equal(e.listeners.size, 0);
    assert.equal(e.timers.size, 0);
  });
  test("focus that comes later than the wait, after a cancel, or after the page lost it, returns nothing", async () => {
    const late = await installed();
    late.dispatch("pointercancel");
    late.runDue(0);
    late.runDue(FOCUS_WAIT_MS);
    late.focusArrives();
    late.runDue(FOCUS_WAIT_MS);
    assert.equal(late.returned(), 0);
    assert.equal(late.listeners.size, 0);
    const cancelled = await installed();
    cancelled.dispatch("pointerup");
    cancelled.runDue(0);
    cancelled.fr.cancel();
    cancelled.focusArrives();
    cancelled.runDue(FOCUS_WAIT_MS);
    assert.equal(cancelled.returned(), 0);
    // Focus leaving the page (the host took it) is not waited on: when the
    // page is focused again later, it keeps the focus.
    for (const trigger of [(e) => e.dispatch("focusout"), (e) => e.fr.scheduleFocusReturn()]) {
      const left = await installed();
      trigger(left);
      left.runDue(0);
      assert.equal(left.listeners.size, 0);
      left.focusArrives();
      left.runDue(FOCUS_WAIT_MS);
      assert.equal(left.returned(), 0);
    }
  });
  test("text entry classification", async () => {
    for (const [el, expected] of [[{ tagName: "TEXTAREA" }, true], [{ tagName: "DIV", isContentEditable: true }, true],
      [{ tagName: "INPUT", type: "checkbox" }, false], [{ tagName: "INPUT", type: "number" }, true], [{ tagName: "BUTTON" }, false], [null, false]]) {
      assert.equal(isTextEntry(el), expected, JSON.stringify(el));
    }
  });
});

describe("model to response inputs", () => {
  test("a seeded model drives the response models through its states", async () => {
    const { paramsFromModel, createResponse, bandMag, loadDesigns } = await import("../../src/response/response.js");
    await loadDesigns();
    const model = startModel(await standaloneBridge(), { now: () => 0 });
    model.bands[0].on.setValue(true); // LOW SHELF 62 Hz +4.6 dB
    model.globals.phaseMode.setChoiceIndex(3);
    model.globals.amount.setNormalisedValue(0.25); // 50 %
    const p = paramsFromModel(model);
    assert.deepEqual([p.phaseMode, p.amount, p.pultec, p.plHighFreq, p.plLowBoost, p.hostFs], [3, 50, true, 5, 5.5, 48000]);
    const r = createResponse(p);
    const bands = model.allBands();
    for (const f of [30, 62, 1000, 12000]) {
      const expected = bandMag(bands[0], f, true, 0.5) + r.pultecDb(f);
      assert.ok(Math.abs(r.laneMag(f, bands, CHANNEL.STEREO, "eq") - expected) < 1e-9, String(f));
    }
    // Half the amount halves the shelf's gain at the bottom (matched model, phase mode 3).
    assert.ok(Math.abs(bandMag(bands[0], 10, true, 0.5) - 2.3) < 0.1);
    assert.ok(r.pultecDb(20) > 3);
  });
});
