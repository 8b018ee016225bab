// The scope strokes each curve through fewer corners than it has samples.
// The drawn line must stay within a quarter of a device pixel of the line
// through every sample, for the page's own curves (a typical setting and
// its extremes, clipped ones included) and for shapes made to be hard
// (steps, spikes, noise), at the device pixel ratios a screen has.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TYPE, SLOPE, CHANNEL, NB } from "../../src/constants.js";
import { buildScene } from "../../src/view/scope/scene.js";
import { samplePositions, makeGeometry } from "../../src/view/scope/geometry.js";
import { createResponse, loadDesigns } from "../../src/response/response.js";
import { simplifyPolyline } from "../../src/view/scope/render.js";

const W = 1020, H = 440;

// The polyline's height at x (corners in order of x).
function heightAt(pts, m, x) {
  let j = 1;
  while (j < m - 1 && pts[2 * j] < x) j++;
  const x0 = pts[2 * j - 2], y0 = pts[2 * j - 1], x1 = pts[2 * j], y1 = pts[2 * j + 1];
  return x1 === x0 ? y1 : y0 + ((y1 - y0) * (x - x0)) / (x1 - x0);
}

// Checks one curve; returns the number of corners.
function checkCurve(name, xs, ys, tol) {
  const n = xs.length, out = new Float64Array(2 * n);
  const m = simplifyPolyline(xs, ys, n, tol, out);
  assert.ok(m >= 2 && m <= n, `${name}: ${m} corners of ${n}`);
  assert.equal(out[0], xs[0], `${name}: starts on the first sample`);
  assert.equal(out[2 * m - 2], xs[n - 1], `${name}: ends on the last sample`);
  const set = new Set(xs);
  for (let j = 0; j < m; j++) {
    assert.ok(set.has(out[2 * j]), `${name}: corner ${j} lies on a sample's x`);
    if (j > 0) assert.ok(out[2 * j] > out[2 * j - 2], `${name}: corners in order`);
  }
  // Both lines are straight between samples, so the samples bound the gap.
  let worst = 0;
  for (let i = 0; i < n; i++) worst = Math.max(worst, Math.abs(heightAt(out, m, xs[i]) - ys[i]));
  assert.ok(worst <= tol * (1 + 1e-9), `${name}: ${worst} px from the samples (limit ${tol})`);
  return m;
}

function records(setting) {
  const r = [];
  for (let i = 0; i < 2 * NB; i++) r.push({ index: i, kas: i >= NB, on: false, type: TYPE.BELL, f: 1000, g: 0, q: 1, slope: SLOPE.DB12, color: 0, chan: CHANNEL.STEREO });
  for (const [i, v] of setting) Object.assign(r[i], v, { on: true });
  return r;
}
const SETTINGS = [
  ["typical", [[0, { f: 40, g: 3 }], [1, { f: 120, g: -2.5 }], [2, { f: 420, g: 3 }], [3, { f: 1800, g: -2.5 }],
    [4, { f: 5200, g: 3, type: TYPE.HIGH_SHELF }], [5, { f: 11000, g: -2.5, chan: CHANNEL.LEFT }]]],
  ["narrow and deep, clipped at the edges", [[0, { f: 1000, g: 24, q: 40 }], [1, { f: 60, g: -24, q: 0.1 }],
    [2, { f: 15000, g: -30, type: TYPE.HIGH_SHELF }]]],
  ["one band", [[3, { f: 3000, g: 6, q: 2 }]]],
];

test("the page's curves keep within a quarter of a device pixel with far fewer corners", async () => {
  await loadDesigns();
  for (const dpr of [1, 1.5, 2]) {
    for (const rv of [3, 6, 8.7, 12, 30]) {
      const geo = makeGeometry(W, H, rv);
      const grid = {};
      for (const [k, s] of [["px", 1], ["px2", 2], ["px8", 8]]) { const x = samplePositions(W, s); grid[k] = { x, f: x.map(geo.Fof) }; }
      for (const [name, setting] of SETTINGS) {
        const bands = records(setting);
        const scene = buildScene({ bands, dynBands: bands, dynDisp: new Float64Array(NB), motion: false, ranges: new Float64Array(NB),
          satLayer: false, sel: 2, hasSel: true, response: createResponse({}), amount: 100, pultecOn: false, grid,
          theme: { accent: "a", kaki: "k", verm: "v" } });
        let samples = 0, corners = 0;
        scene.items.forEach((it, k) => {
          // The painter's clamp: a curve far outside the scope is held a few pixels past its edge.
          const ys = Array.from(it.gs, (g) => Math.min(H + 8, Math.max(-8, geo.Y(g))));
          samples += ys.length;
          corners += checkCurve(`${name}, range ${rv}, dpr ${dpr}, item ${k}`, it.xs, ys, 0.25 / dpr);
        });
        assert.ok(corners * 4 < samples, `${name}, range ${rv}, dpr ${dpr}: ${corners} corners for ${samples} samples`);
      }
    }
  }
});

test("hard shapes keep within the limit", () => {
  const xs = samplePositions(300, 1);
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const shapes = [
    ["flat", () => 100],
    ["step", (x) => (x < 150 ? 10 : 300)],
    ["one-sample spike", (x) => (x === 77 ? 20 : 200)],
    ["zigzag", (x) => (x % 2 ? 0 : 3)],
    ["noise", () => 200 * rnd()],
    ["sub-pixel wobble", (x) => 100 + 0.2 * Math.sin(x)],
    ["steep line", (x) => 5 * x],
  ];
  for (const [name, f] of shapes) for (const tol of [0.25, 0.125]) checkCurve(`${name}, ${tol}`, xs, Array.from(xs, f), tol);
  // Repeated or single samples stay drawable.
  const out = new Float64Array(8);
  assert.equal(simplifyPolyline([5], [1], 1, 0.25, out), 1);
  assert.equal(simplifyPolyline([0, 0, 1], [0, 4, 4], 3, 0.25, out), 3);
  assert.deepEqual(Array.from(out.subarray(0, 6)), [0, 0, 0, 4, 1, 4]);
});
