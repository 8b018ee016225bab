// The model over the one implementation of the front-end state API, the
// bridge script the editor serves (ui/juce-frontend.js), against a fake native
// side that offers the editor's own relays and speaks its wire contract.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createFakeNative, manualClock, flush } from "../support/fakeBackend.mjs";
import { createModel } from "../../src/model/model.js";

test("states, curves, combos and native calls over the wire", async () => {
  const fake = createFakeNative();
  const clock = manualClock();
  const model = createModel(await fake.bridge(), { now: clock.now });
  // Initial values arrive in answer to the states' initial-update requests.
  fake.hostSet("b2_freq", 440);
  assert.equal(model.band(1).f, 440);
  // The installed curve decides what is sent.
  model.bands[1].freq.setNormalisedValue(0.5);
  assert.ok(Math.abs(fake.values.get("b2_freq") - 10 * Math.sqrt(3000)) < 1e-6);
  assert.ok(Math.abs(model.bands[1].freq.getNormalisedValue() - 0.5) < 1e-9);
  // Combo indices travel as normalised values.
  model.setBandType(1, 20); // BAND PASS, choice 6 of 21
  assert.ok(Math.abs(fake.values.get("b2_type") - 6 / 20) < 1e-12);
  assert.equal(model.band(1).type, 20);
  model.setToggle(model.bands[1].on, true);
  assert.equal(fake.values.get("b2_on"), true);
  // Native function results come back through "__juce__complete".
  assert.equal(await model.bridge.callNative("getHostFs"), 44100);
  assert.equal(await model.bridge.callNative("soloBand", 3), "ok");
  assert.deepEqual(fake.calls.at(-1).params, [3]);
  // DEFAULT then UNDO through the bridge script.
  clock.advance(1000);
  model.presetDefault();
  await flush();
  assert.equal(fake.values.get("b2_on"), false);
  model.undoStep();
  assert.equal(fake.values.get("b2_on"), true);
  assert.ok(Math.abs(fake.values.get("b2_type") - 6 / 20) < 1e-12);
});

test("the page asks for exactly the editor's relays, each as its kind", async () => {
  const fake = createFakeNative();
  const model = createModel(await fake.bridge(), { now: () => 0 });
  // A state for a relay the editor lacks (or of another kind) would be asked
  // for in vain; a relay the page never binds would leave a parameter without
  // its control.
  assert.deepEqual(fake.unknownRequests, []);
  const asked = new Map([...model.sliders.keys()].map((n) => [n, "slider"]));
  for (const n of model.toggles.keys()) asked.set(n, "toggle");
  for (const n of model.combos.keys()) asked.set(n, "combo");
  const offered = new Map([...fake.params].map(([n, p]) => [n, p.kind]));
  assert.deepEqual([...asked].sort(), [...offered].sort());
});
