// The page's response curves against the processor's, row by row: the dense
// table tools/export-design-refs writes at build time (every band type and
// slope, gains ±3/±12/±30, Q 0.1/0.7/4/20 at 44.1, 48 and 96 kHz, in all four
// phase modes; the master tilt; the amount at 0, 50 and 200 %; the Pultec
// stage as it renders and in the phase engines' target; air at its three
// tones), on 48 frequencies from 10 Hz to
// 30 kHz. Wherever the processor's response is above −40 dB the page's curve
// must be within 0.25 dB of it.
//   node build/run-tests.mjs refs BUILD/design-table
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { CHANNEL } from "../../src/constants.js";
import { createResponse, loadDesigns } from "../../src/response/response.js";

const dir = process.env.QUIREN_DESIGN_TABLE;
assert.ok(dir, "QUIREN_DESIGN_TABLE names the folder of the exported table");
const meta = JSON.parse(readFileSync(join(dir, "design-table.json"), "utf8"));
const bin = readFileSync(join(dir, "design-table.bin"));
const values = new Float32Array(bin.buffer, bin.byteOffset, bin.byteLength / 4);
const freqs = Float64Array.from(meta.frequencies);
const P = freqs.length;
assert.equal(values.length, meta.rows.length * P);
await loadDesigns();

export const TOLERANCE_DB = 0.25, FLOOR_DB = -40;

function pageCurve([kind, mode, fs, type, slope, freq, gain, q, amount, tilt, airLevel, airTone, pl]) {
  const inputs = { phaseMode: mode, hostFs: fs, amount, tilt, airLevel, airTone };
  if (kind === "pultec") {
    Object.assign(inputs, { pultec: pl[0] === 1, pultecUnity: pl[1] === 1, plLowFreq: pl[2], plLowBoost: pl[3], plLowAtten: pl[4],
      plHighFreq: pl[5], plHighBoost: pl[6], plHighQ: pl[7], plAttenSel: pl[8], plHighAtten: pl[9] });
  }
  const R = createResponse(inputs);
  const bands = type >= 0 ? [{ kas: false, on: true, type, f: freq, g: gain, q, slope, color: 0, chan: CHANNEL.STEREO }] : [];
  return R.laneCurve(freqs, bands, CHANNEL.STEREO, "eq");
}

// Worst error per row kind and phase mode, with the row where it occurs.
const groups = new Map();
for (let r = 0; r < meta.rows.length; r++) {
  const row = meta.rows[r];
  const key = row[0] + " mode " + row[1];
  if (!groups.has(key)) groups.set(key, { rows: 0, compared: 0, worst: 0, where: null, failing: 0 });
  const g = groups.get(key);
  const page = pageCurve(row);
  g.rows++;
  let rowFails = false;
  for (let i = 0; i < P; i++) {
    const proc = values[r * P + i];
    if (!(proc > FLOOR_DB)) continue;
    g.compared++;
    const err = Math.abs(page[i] - proc);
    if (!(err <= TOLERANCE_DB)) rowFails = true;
    if (!(err <= g.worst)) { g.worst = Number.isFinite(err) ? err : Infinity; g.where = { row, f: freqs[i], page: page[i], proc }; }
  }
  if (rowFails) g.failing++;
}

const fmt = (w) => (w ? `${JSON.stringify(w.row.slice(0, 10))} at ${w.f.toFixed(1)} Hz: page ${w.page.toFixed(3)} dB, processor ${w.proc.toFixed(3)} dB` : "");
for (const [key, g] of groups) {
  test(`${key}: ${g.rows} rows within ${TOLERANCE_DB} dB above ${FLOOR_DB} dB`, () => {
    process.stdout.write(`# table ${key}: rows ${g.rows}, points compared ${g.compared}, worst ${g.worst.toExponential(2)} dB ${fmt(g.where)}\n`);
    assert.ok(g.compared > 0, "nothing compared");
    assert.equal(g.failing, 0, `${g.failing} rows off; worst ${g.worst.toFixed(3)} dB, ${fmt(g.where)}`);
  });
}

test("the table covers every type, slope, rate and phase mode", () => {
  assert.deepEqual([...new Set(meta.rows.map((r) => r[0]))].sort(), ["air", "amount", "band", "pultec", "tilt"]);
  const bands = meta.rows.filter((r) => r[0] === "band");
  assert.deepEqual([...new Set(bands.map((r) => r[3]))].sort((a, b) => a - b), Array.from({ length: 21 }, (_, i) => i));
  assert.deepEqual([...new Set(bands.map((r) => r[4]))].sort((a, b) => a - b), Array.from({ length: 10 }, (_, i) => i));
  assert.deepEqual([...new Set(bands.map((r) => r[2]))].sort((a, b) => a - b), [44100, 48000, 96000]);
  assert.deepEqual([...new Set(meta.rows.map((r) => r[1]))].sort(), [0, 1, 2, 3]);
  assert.ok(freqs[0] === 10 && Math.abs(freqs[P - 1] - 30000) < 1e-6);
});
