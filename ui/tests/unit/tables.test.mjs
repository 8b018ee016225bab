import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import * as EQP1A from "#gen/eqp1a.js";
import { EQP1A_NAMES, DATA_DIR } from "../../build/gen.mjs";
import * as C from "../../src/constants.js";

const data = JSON.parse(readFileSync(DATA_DIR + "/pultec_tables.json", "utf8"));
const choices = JSON.parse(readFileSync(DATA_DIR + "/choices.json", "utf8"));

test("the page's EQP-1A tables equal the processor's data, value for value", () => {
  const shapes = { PL_LB_G: [21, 4], PL_LA_F: [21, 4], PL_IX_BS: [11, 11], PL_HB_F: [21, 7], PL_HC_G: [7, 4, 11], PL_HA_A: [21, 3] };
  for (const [page, proc] of Object.entries(EQP1A_NAMES)) {
    assert.ok(Array.isArray(EQP1A[page]), page);
    assert.deepEqual(EQP1A[page], data[proc], `${page} vs ${proc}`);
  }
  for (const [page, shape] of Object.entries(shapes)) {
    let t = EQP1A[page];
    for (const n of shape) { assert.equal(t.length, n, page); t = t[0]; }
  }
  // Telling rows of the measured model.
  assert.deepEqual(EQP1A.PL_LB_G[10], [1.46623, 1.46279, 1.46188, 1.46144]);
  assert.deepEqual(EQP1A.PL_HA_F[20], [607.801, 1220.79, 2367.47]);
});

test("choice tables follow the processor's choice data", () => {
  const labels = ["BELL", "LOW SHELF", "LOW CUT", "HIGH SHELF", "HIGH CUT", "NOTCH", "BAND PASS", "TILT SHELF", "FLAT TILT",
    "SWORD", "FLAT TOP", "ALLPASS", "PASSIVE LO", "PASSIVE HI+", "PASSIVE HI-", "PUNCH BELL", "PUNCH LS", "PUNCH HS",
    "BRIT HP", "BRIT LS", "BRIT BELL"];
  const types = [0, 1, 3, 2, 4, 5, 20, 6, 19, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18];
  assert.deepEqual(C.TYPE_CHOICES.map((c) => c.label), labels);
  assert.deepEqual(C.TYPE_CHOICES.map((c) => c.type), types);
  assert.equal(C.TYPES[20], "BAND PASS");
  assert.deepEqual(C.SLOPE_CHOICES, [3, 0, 4, 1, 5, 6, 2, 7, 8, 9]);
  assert.deepEqual(C.SLOPE_TEXT, ["12", "24", "48", "6", "18", "30", "36", "72", "96", "BRICKWALL"]);
  assert.deepEqual(C.CHANNEL_CHOICES, [3, 4, 0, 1, 2]);
  assert.deepEqual(C.KCOLORS, ["CLEAN", "WARM", "GLOW", "SILK", "GRIT", "EDGE"]);
  assert.deepEqual(C.KMODES, ["SOFT", "MID", "DEEP"]);
  assert.deepEqual(C.KQUALITIES, ["NORMAL", "GOOD", "BEST"]);
  assert.deepEqual([...C.defFreq], choices.bandDefaultFreqs);
  assert.equal(C.defFreq.length, 24);
  assert.deepEqual([C.typeToChoice(99), C.choiceToType(25), C.choiceToType(-3)], [0, 18, 0]);
  const structural = C.TYPE_CHOICES.filter((c) => C.isStructuralType(c.type)).map((c) => c.label);
  assert.deepEqual(structural.sort(), ["ALLPASS", "BAND PASS", "BRIT HP", "HIGH CUT", "LOW CUT", "NOTCH"]);
});
