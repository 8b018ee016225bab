// The page's saturation-band curves against the band filter the processor's
// KASANE stage runs (ui/tests/fixtures/kasane-refs.json, exported from the
// C++ design by tools/export-kasane-refs): same shape families, same limits,
// same effective rate per oversampling setting (equal to rounding: the
// processor evaluates its minus-one form, the page the direct form).
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { TYPE, CHANNEL, SLOPE } from "../../src/constants.js";
import { kasMag } from "../../src/response/response.js";

const refs = JSON.parse(readFileSync(new URL("../fixtures/kasane-refs.json", import.meta.url), "utf8"));

describe("saturation bands against the processor's band filter", () => {
  test("the fixture covers bells, shelves, non-shapes and all three qualities", () => {
    const types = new Set(refs.cases.map((c) => c.type));
    for (const t of [TYPE.BELL, TYPE.LOW_SHELF, TYPE.HIGH_SHELF, TYPE.LOW_CUT]) assert.ok(types.has(t), `type ${t}`);
    assert.deepEqual([...new Set(refs.cases.map((c) => c.satQuality))].sort(), [0, 1, 2]);
  });
  for (const c of refs.cases) {
    test(`type ${c.type} ${c.freq} Hz ${c.gain} dB q ${c.q} at ${c.hostFs} Hz, quality ${c.satQuality}`, () => {
      const b = { kas: true, on: true, type: c.type, f: c.freq, g: c.gain, q: c.q, slope: SLOPE.DB12, color: 0, chan: CHANNEL.STEREO };
      for (const [f, db] of c.points) {
        const got = kasMag(b, f, c.hostFs, c.satQuality);
        assert.ok(Math.abs(got - db) <= 1e-6, `${f.toFixed(1)} Hz: page ${got} dB, processor ${db} dB`);
      }
    });
  }
});
