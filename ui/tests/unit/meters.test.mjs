// The level meters' page side: texts, bar positions, the peak hold and the
// clip latch, with a clock the test moves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { meterText, barFraction, createMeterSide, PEAK_HOLD_MS, METER_FLOOR_DB } from "../../src/view/panels/meters.js";

const M = "\u2212";

test("meter texts and bar fractions", () => {
  const cases = [
    // [dBFS, text, bar fraction]
    [-6.02, M + "6.0", 0.8997], [-0.04, "0.0", 0.99933], [0.04, "0.0", 1], [1.26, "+1.3", 1], [-59.96, M + "60.0", 0.00067],
    [-75, M + "75.0", 0], [METER_FLOOR_DB, M + "INF", 0], [-119.99, M + "INF", 0], [-119.9, M + "119.9", 0],
  ];
  for (const [db, text, frac] of cases) {
    assert.equal(meterText(db), text, String(db));
    assert.ok(Math.abs(barFraction(db) - frac) < 1e-4, `${db}: ${barFraction(db)}`);
  }
});

test("the held peak rises at once, lets go after the hold; the clip latches until reset", () => {
  let t = 0;
  const side = createMeterSide(() => t);
  const steps = [
    // [ms, peak L, peak R, clipped, held after, clip after]
    [0, -12, -20, false, -12, false],
    [100, -6, -30, false, -6, false],
    [100 + PEAK_HOLD_MS - 1, -18, -18, false, -6, false],
    [100 + PEAK_HOLD_MS + 1, -18, -24, false, -18, false],
    [3000, -30, 0.5, true, 0.5, true],
    [6000, -40, -40, false, -40, true],
  ];
  for (const [ms, l, r, clipped, held, clip] of steps) {
    t = ms;
    side.apply(l, r, l - 3, r - 3, clipped);
    assert.equal(side.state.held, held, `at ${ms} ms`);
    assert.equal(side.state.clip, clip, `clip at ${ms} ms`);
    assert.deepEqual([side.state.peak, side.state.rms], [[l, r], [l - 3, r - 3]]);
  }
  side.reset();
  assert.equal(side.state.clip, false);
  assert.equal(side.state.held, -40, "a reset holds the current peak");
});
