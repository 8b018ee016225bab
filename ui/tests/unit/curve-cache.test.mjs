// The scope's curves come from kept results: prepared band models by value
// and by record, each band's curve per grid, the masters' curve, and the
// scene items that share a band's kept curve. Band records are changed in
// place as the scope's are. After every step of a sequence of edits the
// scene must equal one computed by a fresh copy of the response models (no
// kept results at all) from fresh copies of the records, value for value.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TYPE, SLOPE, CHANNEL, NB } from "../../src/constants.js";
import { buildScene } from "../../src/view/scope/scene.js";
import { samplePositions, makeGeometry } from "../../src/view/scope/geometry.js";
import { createResponse, loadDesigns, PREPARED_LIMIT } from "../../src/response/response.js";

const W = 640;
const grid = (() => {
  const g = makeGeometry(W, 400, 6);
  const mk = (s) => { const x = samplePositions(W, s); return { x, f: x.map(g.Fof) }; };
  return { px: mk(1), px2: mk(2), px8: mk(8) };
})();
const theme = { accent: "a", kaki: "k", verm: "v" };

function records() {
  const r = [];
  for (let i = 0; i < 2 * NB; i++) r.push({ index: i, kas: i >= NB, on: false, type: TYPE.BELL, f: 1000, g: 0, q: 1, slope: SLOPE.DB12, color: 0, chan: CHANNEL.STEREO });
  const set = (i, v) => Object.assign(r[i], v, { on: true });
  set(0, { f: 40, g: 3 }); set(1, { f: 120, g: -2.5 }); set(2, { f: 420, g: 3 }); set(3, { f: 1800, g: -2.5 });
  set(4, { f: 5200, g: 3, type: TYPE.HIGH_SHELF }); set(5, { f: 11000, g: -2.5, chan: CHANNEL.LEFT });
  set(NB + 1, { f: 3000, g: 4 }); // a saturation band: its curve and its node
  return r;
}

let fresh = 0;
async function sceneOf(response, bands, params, sel) {
  return buildScene({
    bands, dynBands: bands, dynDisp: new Float64Array(NB), motion: false, ranges: new Float64Array(NB), satLayer: false,
    sel, hasSel: true, response, amount: params.amount, pultecOn: false, grid, theme,
  });
}
// The same scene from a response module instance of its own (its caches
// empty) and records that were never seen before.
async function referenceScene(bands, params, sel) {
  const mod = await import("../../src/response/response.js?fresh=" + fresh++);
  await mod.loadDesigns();
  return sceneOf(mod.createResponse(params), bands.map((b) => ({ ...b })), params, sel);
}

function assertSameScene(got, want, step) {
  assert.equal(got.items.length, want.items.length, step + ": items");
  got.items.forEach((it, k) => {
    const w = want.items[k];
    assert.deepEqual([it.colour, it.alpha, it.width, it.fill], [w.colour, w.alpha, w.width, w.fill], `${step}: item ${k} look`);
    // Equal values (0 and -0 draw the same pixel).
    const a = Array.from(it.gs, (v) => v + 0), b = Array.from(w.gs, (v) => v + 0);
    assert.deepEqual(a, b, `${step}: item ${k} gains`);
  });
  assert.deepEqual(Array.from(got.nodeDb, (v) => v + 0), Array.from(want.nodeDb, (v) => v + 0), step + ": node heights");
  assert.equal(got.need, want.need, step + ": AUTO's input");
  assert.equal(got.stereoPeak, want.stereoPeak, step + ": stereo peak");
}

test("kept curves equal a full recompute after drags, other bands' edits, on/off, type, slope, rate, mode and undo", async () => {
  await loadDesigns();
  const bands = records();
  let params = { amount: 100, phaseMode: 0, tilt: 0, airLevel: 0, airTone: 1, satQuality: 1, hostFs: 48000, satTabOpen: false, pultec: false };
  const sel = 2;
  const check = async (step) => {
    const got = await sceneOf(createResponse(params), bands, params, sel);
    assertSameScene(got, await referenceScene(bands, params, sel), step);
    // A node asked for at values its record does not hold (its own
    // frequency, another gain and Q).
    const mod = await import("../../src/response/response.js?fresh=" + fresh++);
    for (const i of [2, NB + 1]) {
      // By definition: the lane's sum with the node's band at those values.
      const copies = bands.map((b) => ({ ...b }));
      copies[i] = { ...copies[i], on: true, g: 4, q: 2 };
      const want = mod.createResponse(params).laneMag(bands[i].f, copies, copies[i].chan, i < NB ? "eq" : "kas");
      assert.equal(createResponse(params).nodeCurveDb(i, bands, bands[i].f, 4, 2), want, `${step}: node ${i} elsewhere`);
    }
    return got;
  };
  const drag = async (i, frames, name) => {
    const f0 = bands[i].f;
    for (let n = 0; n < frames; n++) {
      bands[i].f = f0 * Math.pow(2, Math.sin(n / 5));
      bands[i].g = 6 * Math.sin(n / 3);
      if (n % 4 === 3) await check(`${name}, frame ${n}`);
      else await sceneOf(createResponse(params), bands, params, sel);
    }
  };

  await check("the setting");
  await drag(2, 16, "drag of band 3");
  const before = bands.map((b) => ({ ...b }));
  const beforeParams = { ...params };
  bands[3].g = 5.5; await check("gain of band 4, not the dragged one");
  bands[1].on = false; await check("band 2 off");
  bands[1].on = true; await check("band 2 on again");
  bands[2].type = TYPE.LOW_SHELF; await check("the dragged band becomes a low shelf");
  bands[0].type = TYPE.LOW_CUT; await check("band 1 becomes a low cut");
  bands[0].slope = SLOPE.DB48; await check("the cut's slope");
  bands[4].chan = CHANNEL.LEFT; await check("band 5 moves to the left lane");
  bands[NB + 1].g = 7; await check("the saturation band's gain");
  params = { ...params, hostFs: 44100 }; await check("sample rate 44.1 kHz");
  params = { ...params, hostFs: 96000 }; await check("sample rate 96 kHz");
  params = { ...params, phaseMode: 2 }; await check("linear phase");
  await drag(2, 8, "drag in linear phase");
  params = { ...params, amount: 70 }; await check("amount 70 %");
  params = { ...params, phaseMode: 0 }; await check("zero latency again");
  // Undo: every record and setting back to what it was, in place.
  bands.forEach((b, i) => Object.assign(b, before[i]));
  params = beforeParams; await check("undo to before the edits");
  await drag(3, 8, "drag of band 4 after the undo");
  // More drag frames than the prepared models are kept for: the kept
  // models are dropped on the way, the curves stay right.
  for (let n = 0; n < PREPARED_LIMIT + 20; n++) {
    bands[2].f = 300 + n;
    await sceneOf(createResponse(params), bands, params, sel);
  }
  await check("after the kept models were dropped");
});
