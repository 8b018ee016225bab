import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { TYPE, CHANNEL, SLOPE } from "../../src/constants.js";
import {
  bandMag, laneBands, createResponse, responseParams, bellMag, highShelfMag, fitBandDb,
} from "../../src/response/response.js";
import { bellDb, cutDb, lc1Db, SLOPE_L } from "../../src/response/analog.js";
import {
  makeDigitalHighCutCoeffs, makeDigitalShelfCoeffs, complementaryCut, exactLowpass, shelfBiquadDb, sectionsDb,
  highCutSections, highCutCache, shelfCache, solveLinear, factorSpectrum, CACHE_LIMIT,
} from "../../src/response/digital.js";
import { row21, bilinear11, correction } from "../../src/response/pultec.js";
import { PL_LB_G, PL_IX_BS, PL_HC_G } from "#gen/eqp1a.js";

const near = (a, b, tol, msg = "") => assert.ok(Math.abs(a - b) <= tol, `${msg} ${a} vs ${b} (tol ${tol})`);
const band = (o) => ({ kas: false, on: true, type: TYPE.BELL, f: 1000, g: 0, q: 1, slope: SLOPE.DB12, color: 0, chan: CHANNEL.STEREO, ...o });
const FLAT = { amount: 100, phaseMode: 0, tilt: 0, airLevel: 0, airTone: 1, satQuality: 1, hostFs: 48000, satTabOpen: false, pultec: false };
const fromDb = (db) => Math.pow(10, db / 10);

let R = createResponse(FLAT);
beforeEach(() => { R = createResponse(FLAT); });

describe("equaliser bands", () => {
  test("a +6 dB bell at 1 kHz reads +6 dB at 1 kHz at every slope; higher slopes have steeper skirts", () => {
    for (let slope = 0; slope < 10; slope++) near(bandMag(band({ g: 6, slope }), 1000, false, 1), 6, 1e-9, `slope ${slope}`);
    // Beyond |(w - 1/w)·q| = 1 the steeper setting falls faster; inside it the top is flatter.
    const at = (slope, f) => bandMag(band({ g: 6, slope }), f, false, 1);
    for (const f of [2500, 4000, 300]) assert.ok(at(SLOPE.DB48, f) < at(SLOPE.DB12, f) - 0.3, `skirt ${f}`);
    for (const f of [1200, 850]) assert.ok(at(SLOPE.DB48, f) > at(SLOPE.DB12, f), `top ${f}`);
    // At L = 1 the sloped bell is the plain second-order bell.
    for (const f of [50, 700, 3000]) near(bandMag(band({ g: -7, q: 2, slope: SLOPE.DB6 }), f, false, 1), bellDb(f, 1000, -7, 2), 1e-9);
  });

  test("low cuts: the band Q scales the Butterworth pair, 6 dB/oct is one first-order section", () => {
    near(bandMag(band({ type: TYPE.LOW_CUT, f: 100, q: 1 }), 100, false, 1), -3.0103, 1e-3);
    near(bandMag(band({ type: TYPE.LOW_CUT, f: 100, q: Math.SQRT1_2 }), 100, false, 1), -6.0206, 1e-3);
    for (const f of [10, 100, 1000]) near(bandMag(band({ type: TYPE.LOW_CUT, f: 100, slope: SLOPE.DB6, q: 5 }), f, false, 1), lc1Db(f, 100), 1e-12);
    // 24 dB/oct: 4th-order Butterworth, -24 dB/oct far below the cutoff.
    const d = cutDb(10, 1000, 1, SLOPE.DB24) - cutDb(20, 1000, 1, SLOPE.DB24);
    near(d, -24.08, 0.05);
  });

  test("high cut section counts by slope; 96 dB/oct and brickwall are the same order 16 design", () => {
    const counts = [[SLOPE.DB6, 1], [SLOPE.DB12, 1], [SLOPE.DB18, 2], [SLOPE.DB24, 2], [SLOPE.DB48, 4], [SLOPE.DB96, 8], [SLOPE.BRICKWALL, 8]];
    for (const [slope, n] of counts) assert.equal(makeDigitalHighCutCoeffs(2000, 1, slope).length, n, `slope ${slope}`);
    assert.deepEqual(makeDigitalHighCutCoeffs(2000, 1.3, SLOPE.DB96), makeDigitalHighCutCoeffs(2000, 1.3, SLOPE.BRICKWALL));
  });

  test("phase mode 3 switches bells to the matched boost and cut models", () => {
    const up = band({ g: 4, q: 1.5 }), down = band({ g: -4, q: 1.5 });
    for (const f of [300, 1000, 2500]) {
      const x = f / 1000;
      near(bandMag(up, f, true, 1), 20 * Math.log10(bellMag(x, 4, 1.5 * Math.pow(10, (3 - 4) / 40))), 1e-9, `boost ${f}`);
    }
    assert.ok(Math.abs(bandMag(up, 700, true, 1) - bandMag(up, 700, false, 1)) > 0.05);
    near(bandMag(down, 1000, true, 1), -4, 1e-6);
    near(bandMag(down, 1000, true, 1), fitBandDb(TYPE.BELL, 1000, 1000, -4, 1.5, 0), 0);
    assert.notEqual(bandMag(down, 400, true, 1), bandMag(down, 400, false, 1));
    // A high shelf boost follows the analog shelf magnitude.
    near(bandMag(band({ type: TYPE.HIGH_SHELF, g: 6, q: 0.8 }), 3000, true, 1), 20 * Math.log10(highShelfMag(3, 6, 0.8)), 1e-9);
    // Gain types that are not matched get a narrowed Q when boosting.
    near(bandMag(band({ type: TYPE.BRIT_BELL, g: 5, q: 2 }), 1300, true, 1), bellDb(1300, 1000, 5, 0.857), 1e-9);
  });

  test("amount scales gain types only", () => {
    const cases = [
      [band({ g: 6 }), 1000, 3],
      [band({ type: TYPE.HIGH_SHELF, g: 8, slope: SLOPE.DB24 }), 20000, 4],
    ];
    for (const [b, f, expected] of cases) near(bandMag(b, f, false, 0.5), expected, 0.05, `type ${b.type}`);
    for (const type of [TYPE.LOW_CUT, TYPE.HIGH_CUT, TYPE.NOTCH, TYPE.BAND_PASS]) {
      const b = band({ type, g: 9, q: 2 });
      assert.equal(bandMag(b, 700, false, 0.5), bandMag(b, 700, false, 1), `type ${type}`);
    }
    R = createResponse({ ...FLAT, amount: 50 });
    near(R.laneMag(1000, [band({ g: 6 })], CHANNEL.STEREO, "eq"), 3, 1e-9);
    R = createResponse({ ...FLAT, amount: NaN });
    near(R.laneMag(1000, [band({ g: 6 })], CHANNEL.STEREO, "eq"), 6, 1e-9);
  });

  test("a notch is finite at its centre", () => {
    near(bandMag(band({ type: TYPE.NOTCH, q: 4 }), 1000, false, 1), -120 + 20 * Math.log10(4), 1e-9);
  });

  test("every type stays finite over the range and the extremes of its inputs", () => {
    for (let type = 0; type <= 20; type++) {
      for (const slope of [0, 3, 4, 8, 9]) {
        for (const [f0, g, q] of [[10, 30, 0.025], [30000, -30, 40], [1000, 0, 1], [24000, 12, 0.1]]) {
          for (const combined of [false, true]) {
            for (const f of [10, 99, 1000, 23999, 24000, 30000]) {
              const v = bandMag(band({ type, f: f0, g, q, slope }), f, combined, 2);
              assert.ok(Number.isFinite(v), `type ${type} slope ${slope} f0 ${f0} g ${g} q ${q} combined ${combined} f ${f}: ${v}`);
            }
          }
        }
      }
    }
  });
});

describe("digital designs", () => {
  test("the complementary odd section crosses at f0 and is power complementary", () => {
    const lp = complementaryCut(true, 3000), hp = complementaryCut(false, 3000);
    near(shelfBiquadDb(lp, 3000), -3.0103, 1e-6);
    near(shelfBiquadDb(hp, 3000), -3.0103, 1e-6);
    for (const f of [50, 800, 7000, 20000]) near(fromDb(shelfBiquadDb(lp, f)) + fromDb(shelfBiquadDb(hp, f)), 1, 1e-9, `f ${f}`);
  });

  test("the exact low-pass meets the analog prototype at f0, the match points and Nyquist", () => {
    const Q = 0.9, f0 = 6000, s = exactLowpass(f0, Q);
    const h = (x) => 1 / ((1 - x * x) ** 2 + (x / Q) ** 2);
    const xm = 0.5 * Math.max(0.5, Math.sqrt(1 - 1 / (2 * Q * Q)));
    for (const x of [xm, 2 * xm, 1, 24000 / f0]) near(shelfBiquadDb(s, x * f0), 10 * Math.log10(h(x)), 1e-7, `x ${x}`);
  });

  test("shelves reach their gain and stay flat on the other side", () => {
    const cases = [
      [true, 6000, 8, 1, SLOPE.DB96], [false, 250, 5, 1, SLOPE.DB18], [false, 300, -6, 1, SLOPE.DB48],
      [true, 2000, -6, 1.2, SLOPE.DB12], [false, 120, 6, 0.707, SLOPE.DB12], [true, 1000, 3, 1, SLOPE.DB6],
    ];
    for (const [high, f0, g, q, slope] of cases) {
      const secs = makeDigitalShelfCoeffs(high, f0, g, q, slope);
      const lo = sectionsDb(secs, f0 / 40), hi = sectionsDb(secs, Math.min(f0 * 10, 23000));
      near(high ? hi : lo, g, 0.1, `${high ? "high" : "low"} ${f0} ${g} gain side`);
      near(high ? lo : hi, 0, 0.1, `${high ? "high" : "low"} ${f0} ${g} flat side`);
    }
    assert.deepEqual(makeDigitalShelfCoeffs(true, 1000, 1e-13, 1, SLOPE.DB12), []);
  });

  test("solver and factorisation reject degenerate input", () => {
    assert.equal(solveLinear([[1, 2], [2, 4]], [1, 2]), null);
    assert.deepEqual(solveLinear([[2, 0], [0, 4]], [2, 2]), [1, 0.5]);
    assert.equal(factorSpectrum(-1, 1, 0), null);
    assert.equal(factorSpectrum(1, 1, -5), null);
  });

  test("design caches keep at most 128 designs and are cleared whole when full", () => {
    highCutCache.clear();
    for (let k = 0; k < CACHE_LIMIT; k++) highCutSections(1000 + k, 1, SLOPE.DB24);
    assert.equal(highCutCache.size, CACHE_LIMIT);
    const again = highCutSections(1000, 1, SLOPE.DB24);
    assert.equal(again, highCutSections(1000, 1, SLOPE.DB24));
    assert.equal(highCutCache.size, CACHE_LIMIT);
    highCutSections(5000, 1, SLOPE.DB24);
    assert.equal(highCutCache.size, 1);
    shelfCache.clear();
    bandMag(band({ type: TYPE.LOW_SHELF, g: 3 }), 100, false, 1);
    bandMag(band({ type: TYPE.LOW_SHELF, g: 3 }), 200, false, 1);
    assert.equal(shelfCache.size, 1);
  });
});

describe("the processor's own designs at 48 kHz", () => {
  const refs = JSON.parse(readFileSync(new URL("../fixtures/design-refs.json", import.meta.url), "utf8"));
  // Shelves and high cuts are the processor's matched designs re-derived in the
  // page; the low cut, notch and band pass are analog display models of them;
  // the bell is a display model with a different bandwidth definition.
  const tolerance = {
    [TYPE.LOW_SHELF]: 0.01, [TYPE.HIGH_SHELF]: 0.01, [TYPE.HIGH_CUT]: 0.01,
    [TYPE.LOW_CUT]: 0.01, [TYPE.NOTCH]: 0.05, [TYPE.BAND_PASS]: 0.25, [TYPE.BELL]: 1.5,
  };
  test("fixture covers every compared type", () => {
    assert.deepEqual([...new Set(refs.cases.map((c) => c.type))].sort((a, b) => a - b), Object.keys(tolerance).map(Number).sort((a, b) => a - b));
  });
  for (const c of refs.cases) {
    test(`type ${c.type} slope ${c.slope} ${c.freq} Hz ${c.gain} dB q ${c.q}`, () => {
      const b = band({ type: c.type, f: c.freq, g: c.gain, q: c.q, slope: c.slope });
      let compared = 0;
      for (const [f, db] of c.points) {
        if (db < -40 || f > 4800) continue; // above a tenth of the rate the analog display models part from the digital curve
        near(bandMag(b, f, false, 1), db, tolerance[c.type], `${f.toFixed(1)} Hz`);
        compared++;
      }
      assert.ok(compared >= 5);
      if (c.type === TYPE.HIGH_CUT || c.type === TYPE.LOW_SHELF || c.type === TYPE.HIGH_SHELF) {
        // Designed the same way: the whole curve agrees, up to 20 kHz.
        for (const [f, db] of c.points) if (db > -60) near(bandMag(b, f, false, 1), db, 0.01, `full ${f.toFixed(1)} Hz`);
      }
    });
  }
});

describe("the processor's Pultec stage model", () => {
  const refs = JSON.parse(readFileSync(new URL("../fixtures/design-refs.json", import.meta.url), "utf8"));
  for (const c of refs.pultec) {
    const { points, ...knobs } = c;
    test(`Pultec ${JSON.stringify(knobs)}`, () => {
      // Same tables, same lookups, same analog sections: equal up to rounding.
      R = createResponse({ ...FLAT, ...knobs, pultec: true, pultecUnity: true });
      for (const [f, db] of points) near(R.pultecMag(f), db, 1e-6, `${f.toFixed(1)} Hz`);
    });
  }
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
  const cutTerm = (f, fc, a) => { const y = f / fc, d = 1 + y * y, re = 1 - (a * y * y) / d, im = -(a * y) / d; return 10 * Math.log10(re * re + im * im); };
  const PULTEC_ZERO = { ...FLAT, pultec: true, pultecUnity: true, plLowFreq: 0, plHighFreq: 0, plAttenSel: 0, plLowBoost: 0, plLowAtten: 0, plHighBoost: 0, plHighQ: 0, plHighAtten: 0 };

  test("Pultec off is exactly 0 dB; on with all knobs at 0 only the amplifier terms remain", () => {
    for (const f of [10, 1000, 30000]) assert.equal(R.pultecMag(f), 0);
    R = createResponse(PULTEC_ZERO);
    for (const f of [10, 1000, 16000, 30000]) near(R.pultecMag(f), cutTerm(f, 15041.9643, 0.0407951), 1e-12, `unity ${f}`);
    near(R.pultecMag(10), 0, 1e-6);
    R = createResponse({ ...PULTEC_ZERO, pultecUnity: false });
    near(R.pultecMag(10), 20 * Math.log10(1.1406690713), 1e-6);
  });

  test("Pultec low boost at 10 on 20 CPS lifts DC by 1 + 5.8036", () => {
    R = createResponse({ ...PULTEC_ZERO, plLowBoost: 10 });
    near(R.pultecMag(0.001), 20 * Math.log10(1 + 5.8036), 1e-4);
    R = createResponse({ ...PULTEC_ZERO, plLowBoost: NaN, plHighBoost: 42 });
    assert.ok(R.pultecMag(10) < 1e-3);
    near(R.pultecMag(3000), R.pultecMag(2999.999), 1e-3);
    const over = R.pultecMag(3000);
    R = createResponse({ ...PULTEC_ZERO, plHighBoost: 10 });
    assert.equal(R.pultecMag(3000), over); // a knob above 10 reads as 10
    assert.ok(over > 15);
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

  test("tilt below 0.01 dB contributes nothing; tilt 6 is -3 dB low and +3 dB high", () => {
    R = createResponse({ ...FLAT, tilt: 0.005 });
    for (const f of [20, 650, 20000]) assert.equal(R.laneMag(f, [], CHANNEL.STEREO, "eq"), 0);
    R = createResponse({ ...FLAT, tilt: 6 });
    near(R.laneMag(10, [], CHANNEL.STEREO, "eq"), -3, 0.01);
    near(R.laneMag(30000, [], CHANNEL.STEREO, "eq"), 3, 0.01);
    near(R.laneMag(650, [], CHANNEL.STEREO, "eq"), 0, 1e-9);
    assert.equal(R.laneMag(10, [], CHANNEL.MID, "eq"), 0);
    assert.equal(R.laneMag(10, [], CHANNEL.STEREO, "kas"), 0);
  });

  test("air follows its corner per tone", () => {
    for (const [tone, corner] of [[0, 12000], [1, 20000], [2, 21600]]) {
      R = createResponse({ ...FLAT, airLevel: 50, airTone: tone });
      near(R.laneMag(corner, [], CHANNEL.STEREO, "eq"), 20 * Math.log10(1 + 0.5 * Math.SQRT1_2), 1e-9, `tone ${tone}`);
    }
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

test("slope exponents are half the processor's twice-L table", () => {
  assert.deepEqual([...SLOPE_L], [2, 4, 8, 2, 3, 5, 6, 12, 16, 16].map((v) => v / 2));
});
