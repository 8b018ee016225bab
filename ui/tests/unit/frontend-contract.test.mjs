// The model against each implementation of the front-end state API: the
// page's fallback and, when present, the bridge script the editor serves
// (ui/juce-frontend.js). Both must speak the same wire contract.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createFakeNative, manualClock, flush } from "../support/fakeBackend.mjs";
import { createFrontend } from "../../src/bridge/frontendApi.js";
import { createModel } from "../../src/model/model.js";

const bridgeScript = new URL("../../juce-frontend.js", import.meta.url);
const implementations = [["fallback frontend", async (g) => createFrontend(g)]];
if (existsSync(bridgeScript)) {
  implementations.push(["juce-frontend.js", async (g) => {
    globalThis.window = globalThis.window || {};
    globalThis.window.__JUCE__ = g;
    return import(bridgeScript.href);
  }]);
}

for (const [name, load] of implementations) {
  describe(name, () => {
    test("states, curves, combos and native calls over the wire", async () => {
      const fake = createFakeNative();
      const api = await load(fake.juceGlobal);
      const clock = manualClock();
      const model = createModel(fake.bridge(api), { now: clock.now });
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
      // DEFAULT then UNDO through this implementation.
      clock.advance(1000);
      model.presetDefault();
      await flush();
      assert.equal(fake.values.get("b2_on"), false);
      model.undoStep();
      assert.equal(fake.values.get("b2_on"), true);
      assert.ok(Math.abs(fake.values.get("b2_type") - 6 / 20) < 1e-12);
    });
  });
}
