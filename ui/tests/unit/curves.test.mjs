import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { curveKind, CURVES, installCurve, normToScaled, scaledToNorm, writeScaled } from "../../src/model/curves.js";
import { createFakeNative } from "../support/fakeBackend.mjs";
import { createModel } from "../../src/model/model.js";

const close = (a, b, tol = 1e-9) => assert.ok(Math.abs(a - b) <= tol * Math.max(1, Math.abs(b)), `${a} vs ${b}`);

describe("curve kinds by state name", () => {
  const cases = [
    ["b1_freq", "freq"], ["b24_freq", "freq"], ["kb3_freq", "default"], ["b7_q", "q"], ["kb7_q", "default"],
    ["b2_dynThr", "threshold"], ["output", "output"], ["b1_gain", "default"], ["tilt", "default"],
    ["b1_freqx", "default"], ["xb1_freq", "default"],
  ];
  for (const [name, kind] of cases) test(`${name} -> ${kind}`, () => assert.equal(curveKind(name), kind));
});

describe("anchor points", () => {
  const p = { start: -6, end: 6, skew: 1 };
  // [kind, n, value]
  const anchors = [
    ["freq", 0, 10], ["freq", 1, 30000], ["freq", 0.5, 10 * Math.sqrt(3000)],
    ["q", 0, 0.025], ["q", 1, 40], ["q", 0.5, 1],
    ["threshold", 1, 0.6], ["threshold", 0, -90], ["threshold", 0.1, -72], ["threshold", 0.2, -48], ["threshold", 0.6, -24],
    ["output", 0, -120], ["output", 0.5, 0], ["output", 1, 36], ["output", 0.2, -21.6], ["output", 0.02, -61.6],
    ["default", 0, -6], ["default", 0.5, 0], ["default", 1, 6],
  ];
  for (const [kind, n, v] of anchors) {
    test(`${kind}: n=${n} <-> ${v}`, () => {
      close(CURVES[kind].toScaled(p, n), v);
      close(CURVES[kind].toNorm(p, v), n);
    });
  }
  test("threshold: values above 0.3 read as AUTO (n = 1), -48 dB maps to 0.2", () => {
    assert.equal(CURVES.threshold.toNorm(p, 0.31), 1);
    assert.equal(CURVES.threshold.toNorm(p, 0.6), 1);
    close(CURVES.threshold.toNorm(p, -48), 0.2);
    assert.equal(CURVES.threshold.toScaled(p, 1 - 5e-7), 0.6);
  });
  test("threshold: 0 dB and the values just under it are thresholds, not AUTO", () => {
    for (const v of [0, 0.2, 0.29]) {
      const n = CURVES.threshold.toNorm(p, v);
      assert.ok(n < 1 - 1e-6, `${v} -> ${n}`);
      assert.equal(CURVES.threshold.toScaled(p, n), 0);
    }
    close(CURVES.threshold.toScaled(p, CURVES.threshold.toNorm(p, -0.05)), -0.05, 1e-6);
  });
  test("value -> n is clamped to 0..1", () => {
    for (const kind of ["freq", "q", "threshold", "output"]) {
      for (const v of [-1e9, 1e9]) {
        const n = CURVES[kind].toNorm(p, v);
        assert.ok(n >= 0 && n <= 1, `${kind} ${v} -> ${n}`);
      }
    }
    assert.equal(CURVES.output.toNorm(p, -200), 0);
  });
  test("default curve with skew and a degenerate range", () => {
    const s = { start: 0, end: 100, skew: 0.5 };
    close(CURVES.default.toScaled(s, 0.5), 25);
    close(CURVES.default.toNorm(s, 25), 0.5);
    assert.equal(CURVES.default.toNorm({ start: 3, end: 3, skew: 1 }, 3), 0);
  });
});

test("round trips over the whole range", () => {
  const p = { start: 0.1, end: 250, skew: 0.3 };
  for (const kind of ["freq", "q", "threshold", "output", "default"]) {
    for (let k = 0; k <= 200; k++) {
      const n = k / 200;
      if (kind === "threshold" && n >= 1 - 1e-6) continue;
      close(CURVES[kind].toNorm(p, CURVES[kind].toScaled(p, n)), n, 1e-9);
    }
  }
});

test("installed curves drive what the bridge sends and reports", async () => {
  const fake = createFakeNative();
  const model = createModel(await fake.bridge(), { now: () => 0 });
  const cases = [["b4_freq", 0.5, 10 * Math.sqrt(3000)], ["b4_q", 0.25, 0.025 * Math.pow(1600, 0.25)],
    ["b4_dynThr", 0.15, -60], ["output", 0.75, 18], ["b4_gain", 0.75, 15]];
  for (const [name, n, v] of cases) {
    const st = model.stateSlider(name);
    st.setNormalisedValue(n);
    // The gain snaps to its parameter's interval, the float nearest 0.01.
    const tol = name === "b4_gain" ? 1e-5 : 1e-9;
    close(fake.values.get(name), v, tol);
    close(st.getNormalisedValue(), n, tol);
    close(normToScaled(st, n), v);
    close(scaledToNorm(st, v), n);
  }
  model.setSliderScaled(model.stateSlider("b9_freq"), 440);
  close(fake.values.get("b9_freq"), 440);
  // An exact write reaches values the curve cannot: a manual threshold
  // between 0 and 0.3 dB (the curve's top is AUTO), then the curve is back.
  const thr = model.stateSlider("b9_dynThr");
  for (const v of [0.25, 0, 0.3, -47.5]) {
    writeScaled(thr, v);
    close(fake.values.get("b9_dynThr"), v);
  }
  thr.setNormalisedValue(1);
  close(fake.values.get("b9_dynThr"), 0.6);
});
