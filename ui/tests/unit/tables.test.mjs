import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import * as EQP1A from "#gen/eqp1a.js";
import { EQP1A_NAMES, DATA_DIR } from "../../build/gen.mjs";
import * as C from "../../src/constants.js";

const data = JSON.parse(readFileSync(DATA_DIR + "/pultec_tables.json", "utf8"));
const choices = JSON.parse(readFileSync(DATA_DIR + "/choices.json", "utf8"));

// One row of every table as the processor compiles it (build/generated/
// design/PultecTables.cpp, written by cmake/gen_cpp_tables.py), copied here by
// hand: a check that does not go through the page's own name map or
// generator, both of which the value-for-value comparison below shares with
// the page. [index path, row], by page name (processor name in the comment).
const PROCESSOR_ROWS = {
  PL_LB_G: [[13], [2.33526, 2.32108, 2.31507, 2.3099]], // gain21
  PL_LB_F: [[13], [30.6045, 71.9661, 136.459, 224.89]], // corner21
  PL_LA_A: [[13], [0.745379, 0.744973, 0.744413, 0.743192]], // amount21
  PL_LA_F: [[13], [227.405, 392.976, 950.719, 1681.76]], // acorner21
  PL_IX_BS: [[7], [1.0, 0.99915, 1.01, 1.0365, 1.0699, 1.0981, 1.1163, 1.1265, 1.1318, 1.1343, 1.1349]], // ixBoostScale
  PL_IX_BF: [[7], [1.0, 0.99958, 1.0049, 1.0178, 1.0342, 1.048, 1.0569, 1.0619, 1.0645, 1.0658, 1.066]], // ixBoostCorner
  PL_IX_AS: [[7], [1.0, 0.98072, 0.97705, 0.97268, 0.96748, 0.96129, 0.95392, 0.94515, 0.93472, 0.9223, 0.90753]], // ixAttenScale
  PL_IX_AF: [[7], [1.0, 1.0771, 1.0889, 1.1025, 1.1182, 1.1363, 1.1571, 1.1811, 1.2088, 1.2407, 1.2774]], // ixAttenCorner
  PL_HB_G: [[13], [8.12166, 8.12623, 8.12903, 8.14964, 8.16308, 8.18932, 8.23331]], // hgain21
  PL_HB_Q: [[13], [0.717423, 0.668737, 0.821443, 0.691813, 0.55815, 0.695208, 1.61066]], // quality21
  PL_HB_F: [[13], [2946.83, 4093.56, 4991.81, 7919.08, 9859.16, 11942.7, 15415.3]], // centre21
  PL_AX_A: [[13], [-0.0160581, -0.0334146, -0.0373116, -0.117659, -0.176202, -0.171236, -0.101835]], // auxAmount21
  PL_AX_F: [[13], [15011.2, 16037.6, 16985.5, 19769.7, 20691.6, 20829.2, 21003.8]], // auxCorner21
  PL_HC_G: [[5, 2], [1.0, 0.88261, 0.82057, 0.76668, 0.71943, 0.67766, 0.64048, 0.60717, 0.57715, 0.54996, 0.52522]], // gainCorr7
  PL_HC_Q: [[5, 2], [1.0, 0.85357, 0.77175, 0.70424, 0.64759, 0.59938, 0.55784, 0.52169, 0.48995, 0.46184, 0.43678]], // qualityCorr7
  PL_HC_F: [[5, 2], [1.0, 1.0007, 1.0012, 1.0016, 1.0019, 1.0022, 1.0024, 1.0025, 1.0026, 1.0027, 1.0028]], // centreCorr7
  PL_HC_X: [[], [2.5, 5.0, 7.5, 10.0]], // knobX
  PL_HA_A: [[13], [0.557035, 0.550049, 0.53063]], // haAmount21
  PL_HA_F: [[13], [654.907, 1314.0, 2543.26]], // haCorner21
};

test("every EQP-1A table of the page holds the processor's rows", () => {
  assert.deepEqual(Object.keys(PROCESSOR_ROWS).sort(), Object.keys(EQP1A_NAMES).sort(), "every table has a row here");
  for (const [page, [path, row]] of Object.entries(PROCESSOR_ROWS)) {
    let t = EQP1A[page];
    for (const i of path) t = t[i];
    assert.deepEqual(t, row, `${page}[${path.join("][")}]`);
  }
});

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
