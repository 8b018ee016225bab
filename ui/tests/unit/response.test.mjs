// The response models run the processor's own designs; these tests check
// what the page adds around them (limits, the Nyquist hold, lanes, masters,
// inputs) and the shapes a user relies on. The dense comparison with the
// processor is tests/refs/design-table.test.mjs.
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { TYPE, CHANNEL, SLOPE } from "../../src/constants.js";
import {
  bandMag, laneBands, createResponse, responseParams, loadDesigns, bandSections, soundingGain, airDb,
} from "../../src/response/response.js";
import { row21, bilinear11, correction } from "../../src/response/pultec.js";
import { PL_LB_G, PL_IX_BS, PL_HC_G } from "#gen/eqp1a.js";

await loadDesigns();

const near = (a, b, tol, msg = "") => assert.ok(Math.abs(a - b) <= tol, `${msg} ${a} vs ${b} (tol ${tol})`);
const band = (o) => ({ kas: false, on: true, type: TYPE.BELL, f: 1000, g: 0, q: 1, slope: SLOPE.DB12, color: 0, chan: CHANNEL.STEREO, ...o });
const FLAT = { amount: 100, phaseMode: 0, tilt: 0, airLevel: 0, airTone: 1, satQuality: 1, hostFs: 48000, satTabOpen: false, pultec: false };
const RATES = [44100, 48000, 96000];

let R = createResponse(FLAT);
beforeEach(() => { R = createResponse(FLAT); });
const at = (inputs, b, f) => createResponse({ ...FLAT, ...inputs }).bandMag(b, f);

describe("equaliser bands", () => {
  test("a +6 dB bell at 1 kHz reads +6 dB at 1 kHz at every slope, rate and phase mode; steeper slopes fall faster", () => {
    for (const hostFs of RATES) for (let phaseMode = 0; phaseMode < 4; phaseMode++) for (let slope = 0; slope < 10; slope++)
      near(at({ hostFs, phaseMode }, band({ g: 6, slope }), 1000), 6, 0.01, `fs ${hostFs} mode ${phaseMode} slope ${slope}`);
    for (const f of [3000, 4000, 300]) assert.ok(at({}, band({ g: 6, slope: SLOPE.DB48 }), f) < at({}, band({ g: 6, slope: SLOPE.DB12 }), f) - 0.3, `skirt ${f}`);
  });

  test("a 12 dB/oct low cut at 100 Hz reads -3 dB at 100 Hz with Q 1 (the band Q scales the Butterworth pair); 6 dB/oct is one section", () => {
    near(R.bandMag(band({ type: TYPE.LOW_CUT, f: 100, q: 1 }), 100), -3.01, 0.05);
    near(R.bandMag(band({ type: TYPE.LOW_CUT, f: 100, q: Math.SQRT1_2 }), 100), -6.02, 0.05);
    const secs = bandSections(band({ type: TYPE.LOW_CUT, f: 100, slope: SLOPE.DB6 }), 1, 48000);
    assert.equal(secs.length, 5);
  });

  test("96 dB/oct and BRICKWALL are the same order-16 design", () => {
    const a = bandSections(band({ type: TYPE.HIGH_CUT, f: 2000, q: 1.3, slope: SLOPE.DB96 }), 1, 48000);
    assert.equal(a.length, 8 * 5);
    assert.deepEqual(bandSections(band({ type: TYPE.HIGH_CUT, f: 2000, q: 1.3, slope: SLOPE.BRICKWALL }), 1, 48000), a);
  });

  test("the amount scales gain-bearing types only and the gain stays within ±30 dB", () => {
    near(at({ amount: 50 }, band({ g: 6 }), 1000), 3, 0.01);
    near(at({ amount: 200 }, band({ g: 20 }), 1000), 30, 0.01); // not +40
    near(at({ amount: 200 }, band({ g: -20 }), 1000), -30, 0.01);
    near(at({ amount: 0 }, band({ g: 12 }), 1000), 0, 1e-9);
    assert.equal(soundingGain(band({ g: 25 }), 2), 30);
    assert.equal(soundingGain(band({ type: TYPE.NOTCH, g: 25 }), 2), 25);
    for (const type of [TYPE.LOW_CUT, TYPE.HIGH_CUT, TYPE.NOTCH, TYPE.BAND_PASS]) {
      const b = band({ type, g: 9, q: 2 });
      assert.equal(at({ amount: 50 }, b, 700), at({}, b, 700), `type ${type}`);
    }
    near(createResponse({ ...FLAT, amount: NaN }).laneMag(1000, [band({ g: 6 })], CHANNEL.STEREO, "eq"), 6, 0.01);
  });

  test("above Nyquist the value at Nyquist is held", () => {
    for (const hostFs of [44100, 48000]) for (let phaseMode = 0; phaseMode < 4; phaseMode++) {
      for (const b of [band({ f: 15000, g: 9, slope: SLOPE.DB48 }), band({ type: TYPE.HIGH_SHELF, f: 8000, g: 6 }), band({ type: TYPE.BAND_PASS, f: 12000, q: 0.5 })]) {
        const ny = at({ hostFs, phaseMode }, b, hostFs / 2);
        for (const f of [hostFs / 2 + 1, 27000, 30000]) near(at({ hostFs, phaseMode }, b, f), ny, 1e-9, `fs ${hostFs} mode ${phaseMode} f ${f}`);
      }
    }
  });

  test("the phase modes draw what each sounds like: the cascade, the analog prototypes, the Quiren models", () => {
    const b = band({ f: 15000, g: -6, q: 1 });
    // Natural and Linear phase realise the same target.
    near(at({ phaseMode: 1 }, b, 20000), at({ phaseMode: 2 }, b, 20000), 1e-9);
    // Bands routed left or right stay in the minimum-phase cascade in every mode.
    const left = band({ f: 15000, g: -6, q: 1, chan: CHANNEL.LEFT });
    for (let phaseMode = 1; phaseMode < 4; phaseMode++) near(at({ phaseMode }, left, 20000), at({ phaseMode: 0 }, b, 20000), 1e-9);
  });

  test("a narrow low bell the linear-phase kernels cannot hold is drawn as the cascade plays it in Linear and Quiren", () => {
    // +12 dB Q 20 at 30 Hz rings for about 0.3 s: it stays in the minimum-phase cascade there.
    const narrow = band({ f: 30, g: 12, q: 20 });
    for (const phaseMode of [2, 3]) near(at({ phaseMode }, narrow, 30), at({ phaseMode: 0 }, narrow, 30), 1e-9, `mode ${phaseMode}`);
    // An ordinary bell stays in the kernel: Linear draws its analog target, not the cascade.
    const wide = band({ f: 15000, g: -6, q: 1 });
    assert.ok(Math.abs(at({ phaseMode: 2 }, wide, 20000) - at({ phaseMode: 0 }, wide, 20000)) > 0.01);
  });

  test("PASSIVE LO takes its dip from the gain, not from Q: a cut is flat", () => {
    for (const f of [30, 300, 1000, 2800, 10000]) near(R.bandMag(band({ type: TYPE.PASSIVE_LO, g: -9, q: 3 }), f), 0, 0.01, `f ${f}`);
    const boost = band({ type: TYPE.PASSIVE_LO, g: 6, q: 1 });
    assert.ok(R.bandMag(boost, 30) > 3);
  });

  test("a band pass never rises above 0 dB, up to the top of the scope", () => {
    for (const hostFs of RATES) for (let phaseMode = 0; phaseMode < 4; phaseMode++) for (const f0 of [1000, 15000]) {
      for (const f of [5000, 10000, 20000, 23000, 30000]) {
        assert.ok(at({ hostFs, phaseMode }, band({ type: TYPE.BAND_PASS, f: f0, q: 1 }), f) <= 0.01, `fs ${hostFs} mode ${phaseMode} f0 ${f0} f ${f}`);
      }
    }
  });

  test("every type stays finite over the range and the extremes of its inputs", () => {
    for (let type = 0; type <= 20; type++) for (const slope of [0, 3, 4, 8, 9]) for (const [f0, g, q] of [[10, 30, 0.025], [30000, -30, 40], [1000, 0, 1], [24000, 12, 0.1]]) {
      for (let phaseMode = 0; phaseMode < 4; phaseMode++) for (const f of [10, 99, 1000, 23999, 24000, 30000]) {
        const v = at({ phaseMode, amount: 200 }, band({ type, f: f0, g, q, slope }), f);
        assert.ok(Number.isFinite(v), `type ${type} slope ${slope} f0 ${f0} g ${g} q ${q} mode ${phaseMode} f ${f}: ${v}`);
      }
    }
  });

  test("the two-mode form of bandMag is the explicit one", () => {
    const b = band({ g: 4, q: 1.5 });
    assert.equal(bandMag(b, 700, true, 1), bandMag(b, 700, false, 1, 48000, 3));
    assert.equal(bandMag(b, 700, false, 1), createResponse(FLAT).bandMag(b, 700));
  });
});

describe("inputs", () => {
  test("hostile parameter values are limited to what the processor can have", () => {
    const p = responseParams({ tilt: Infinity, airLevel: Infinity, amount: NaN, hostFs: "88200", phaseMode: 9, airTone: -3, satQuality: NaN });
    assert.deepEqual([p.tilt, p.airLevel, p.amount, p.hostFs, p.phaseMode, p.airTone, p.satQuality], [0, 0, 100, 48000, 3, 0, 1]);
    assert.equal(responseParams({ hostFs: true }).hostFs, 48000);
    assert.equal(responseParams({ tilt: 100 }).tilt, 6);
    assert.equal(responseParams({ airLevel: -5 }).airLevel, 0);
    assert.equal(responseParams({ pultec: "true" }).pultecControls.on, false);
    // Tilt 100 is drawn as the tilt of 6 dB it is limited to, not as a 52.8 dB peak.
    const top = createResponse({ ...FLAT, tilt: 100 }).laneMag(30000, [], CHANNEL.STEREO, "eq");
    near(top, 3, 0.01);
    for (const inputs of [{ tilt: Infinity }, { airLevel: Infinity }, { tilt: NaN, airLevel: NaN, amount: Infinity }]) {
      const r = createResponse({ ...FLAT, ...inputs });
      for (const f of [10, 1000, 20000, 30000]) assert.ok(Number.isFinite(r.laneMag(f, [band({ g: 3 })], CHANNEL.STEREO, "eq")), JSON.stringify(inputs));
    }
  });
});

describe("saturation bands", () => {
  test("shape families, gain at the centre, NOTCH contributes nothing", () => {
    const k = (o) => ({ ...band(o), kas: true });
    near(R.kasMag(k({ g: 6, q: 1 }), 1000), 6, 1e-9);
    near(R.kasMag(k({ type: TYPE.PUNCH_BELL, g: 20 }), 1000), 12, 1e-9); // amount limited to 12
    near(R.kasMag(k({ type: TYPE.LOW_SHELF, g: 6, f: 200 }), 20), 6, 0.05);
    near(R.kasMag(k({ type: TYPE.BRIT_LS, g: 6, f: 200 }), 20), 6, 0.05);
    near(R.kasMag(k({ type: TYPE.PASSIVE_HI_MINUS, g: 6, f: 2000 }), 18000), 6, 0.2);
    for (const type of [TYPE.NOTCH, TYPE.LOW_CUT, TYPE.ALLPASS, TYPE.FLAT_TILT]) assert.equal(R.kasMag(k({ type, g: 6 }), 1000), 0);
  });
  test("the oversampling setting moves the curve near the top of the band", () => {
    const k = { ...band({ g: 9, f: 15000, q: 1 }), kas: true };
    R = createResponse({ ...FLAT, satQuality: 0 });
    const base = R.kasMag(k, 20000);
    R = createResponse({ ...FLAT, satQuality: 2 });
    const os = R.kasMag(k, 20000);
    assert.ok(Math.abs(base - os) > 0.5, `${base} vs ${os}`);
    R = createResponse({ ...FLAT, satQuality: 0, hostFs: 384000 });
    near(R.kasMag(k, 20000), os, 1e-9);
  });
});

describe("master stages and lanes", () => {
  const PULTEC_ZERO = { ...FLAT, pultec: true, pultecUnity: true, plLowFreq: 0, plHighFreq: 0, plAttenSel: 0, plLowBoost: 0, plLowAtten: 0, plHighBoost: 0, plHighQ: 0, plHighAtten: 0 };

  test("Pultec off is exactly 0 dB; UNITY off adds the stage's level step in every mode", () => {
    for (let phaseMode = 0; phaseMode < 4; phaseMode++) {
      for (const f of [10, 1000, 30000]) assert.equal(createResponse({ ...FLAT, phaseMode }).pultecDb(f), 0);
      const unity = createResponse({ ...PULTEC_ZERO, phaseMode }), vintage = createResponse({ ...PULTEC_ZERO, phaseMode, pultecUnity: false });
      near(unity.pultecDb(20), 0, 0.01, `mode ${phaseMode}`);
      near(vintage.pultecDb(20) - unity.pultecDb(20), 20 * Math.log10(Math.fround(1.1406691)), 1e-9, `mode ${phaseMode}`);
    }
  });

  test("the Zero Latency Pultec stage follows the EQP-1A model below the top", () => {
    const knobs = { ...PULTEC_ZERO, plLowFreq: 1, plHighFreq: 5, plAttenSel: 1, plLowBoost: 5.5, plLowAtten: 2, plHighBoost: 4.2, plHighAtten: 1.5 };
    const r = createResponse(knobs);
    for (const f of [20, 60, 200, 1000, 3000]) near(r.pultecDb(f), r.pultecMag(f), 0.3, `f ${f}`);
    assert.ok(r.pultecDb(30) > 3);
  });

  test("table lookups: knob rows, interaction grid and bandwidth corrections", () => {
    assert.equal(row21(PL_LB_G, 5, 2), PL_LB_G[10][2]);
    near(row21(PL_LB_G, 5.25, 1), (PL_LB_G[10][1] + PL_LB_G[11][1]) / 2, 1e-12);
    assert.equal(row21(PL_LB_G, 10, 3), PL_LB_G[20][3]);
    assert.equal(bilinear11(PL_IX_BS, 3, 7), PL_IX_BS[3][7]);
    near(bilinear11(PL_IX_BS, 10, 10), PL_IX_BS[10][10], 1e-12);
    for (let c = 0; c < 7; c++) for (const boost of [0, 2.5, 6, 10]) near(correction(PL_HC_G, c, boost, 0), 1, 1e-9);
    near(correction(PL_HC_G, 0, 2.5, 1), PL_HC_G[0][0][1], 1e-12);
    near(correction(PL_HC_G, 4, 6.25, 3), (PL_HC_G[4][1][3] + PL_HC_G[4][2][3]) / 2, 1e-12);
  });

  test("tilt below 0.01 dB contributes nothing; tilt 6 is -3 dB low and +3 dB high in every mode", () => {
    for (let phaseMode = 0; phaseMode < 4; phaseMode++) {
      const small = createResponse({ ...FLAT, phaseMode, tilt: 0.005 });
      for (const f of [20, 650, 20000]) assert.equal(small.laneMag(f, [], CHANNEL.STEREO, "eq"), 0);
      const r = createResponse({ ...FLAT, phaseMode, tilt: 6 });
      near(r.laneMag(10, [], CHANNEL.STEREO, "eq"), -3, 0.05, `mode ${phaseMode}`);
      near(r.laneMag(22000, [], CHANNEL.STEREO, "eq"), 3, 0.05, `mode ${phaseMode}`);
      near(r.laneMag(650, [], CHANNEL.STEREO, "eq"), 0, 0.05);
      assert.equal(r.laneMag(10, [], CHANNEL.MID, "eq"), 0);
      assert.equal(r.laneMag(10, [], CHANNEL.STEREO, "kas"), 0);
    }
  });

  test("air is the processor's blend of its high-pass, not an added magnitude", () => {
    // "Air 20k" at 100 % and 48 kHz, as the processor renders it.
    const r = createResponse({ ...FLAT, airLevel: 100, airTone: 1 });
    near(r.laneMag(1000, [], CHANNEL.STEREO, "eq"), 0, 0.01);
    near(r.laneMag(12000, [], CHANNEL.STEREO, "eq"), 0.80, 0.01);
    near(r.laneMag(23000, [], CHANNEL.STEREO, "eq"), 5.83, 0.01);
    for (const tone of [0, 1, 2]) assert.equal(airDb(5000, 0, tone, 48000), 0);
  });

  test("lanes sum the bands that are on, of their channel and layer", () => {
    const bands = [
      band({ g: 3, f: 1000 }), band({ g: 2, f: 1000, chan: CHANNEL.MID }), band({ g: 5, f: 1000, on: false }),
      { ...band({ g: 4, f: 1000 }), kas: true },
    ];
    near(R.laneMag(1000, bands, CHANNEL.STEREO, "eq"), 3, 1e-9);
    near(R.laneMag(1000, bands, CHANNEL.STEREO, "all"), 7, 1e-9);
    near(R.laneMag(1000, bands, CHANNEL.STEREO, "kas"), 4, 1e-9);
    near(R.laneMag(1000, bands, CHANNEL.MID, "eq"), 2, 1e-9);
    assert.deepEqual(laneBands(bands, CHANNEL.STEREO, "eq"), [bands[0]]);
    near(R.laneMag(1000, bands, CHANNEL.STEREO, "eq", [bands[1]]), 2, 1e-9);
    near(R.editCurveMag(1000, bands), 3, 1e-9);
    R = createResponse({ ...FLAT, satTabOpen: true });
    near(R.editCurveMag(1000, bands), 4, 1e-9);
  });

  test("the grid evaluation equals the point evaluation", () => {
    const bands = [];
    const types = [TYPE.LOW_CUT, TYPE.LOW_SHELF, TYPE.BELL, TYPE.HIGH_SHELF, TYPE.HIGH_CUT, TYPE.NOTCH, TYPE.SWORD, TYPE.FLAT_TILT];
    types.forEach((type, i) => bands.push(band({ type, f: 40 * Math.pow(2.6, i), g: i % 2 ? -5 : 7, q: 0.6 + i / 4, slope: [SLOPE.DB96, SLOPE.DB18, SLOPE.DB12][i % 3] })));
    bands.push({ ...band({ g: 6, f: 3000 }), kas: true });
    const freqs = Float64Array.from({ length: 333 }, (_, x) => 10 * Math.pow(3000, x / 332));
    for (const [phaseMode, layer] of [[0, "eq"], [3, "eq"], [0, "all"], [0, "kas"]]) {
      R = createResponse({ ...FLAT, phaseMode, tilt: 2, airLevel: 40, pultec: true, pultecUnity: false, plLowFreq: 1, plHighFreq: 4, plAttenSel: 1, plLowBoost: 4, plLowAtten: 3, plHighBoost: 5, plHighQ: 3, plHighAtten: 2 });
      const curve = R.laneCurve(freqs, bands, CHANNEL.STEREO, layer);
      for (let x = 0; x < freqs.length; x++) near(curve[x], R.laneMag(freqs[x], bands, CHANNEL.STEREO, layer), 1e-9, `mode ${phaseMode} ${layer} ${freqs[x]}`);
    }
  });

  test("nodes ride on their lane; cut nodes sit on their own slope", () => {
    const bands = [];
    for (let i = 0; i < 48; i++) bands.push({ ...band({ on: false, f: 1000 }), kas: i >= 24 });
    bands[0] = band({ g: 4, f: 1000 });
    bands[1] = band({ type: TYPE.LOW_CUT, f: 100, on: false });
    bands[2] = band({ g: 3, f: 2000, on: false });
    near(R.nodeCurveDb(1, bands, 100, 0, 1), -3.0103, 1e-3);
    near(R.nodeCurveDb(2, bands, 2000, 6, 1), 6 + bandMag(bands[0], 2000, false, 1), 1e-9);
    near(R.nodeCurveDb(0, bands, 1000, 4, 1), 4 + bandMag(bands[1], 1000, false, 1) * 0, 1e-9); // band 1 is off
    bands[24] = { ...band({ g: 5, f: 500, on: false }), kas: true };
    near(R.nodeCurveDb(24, bands, 500, 5, 1), 5, 1e-9);
    near(R.bandOnlyMag(bands[24], 500), 5, 1e-9);
  });
});

