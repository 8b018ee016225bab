// Time to evaluate the stereo lane at 1040 points (one scope width) with all
// 24 equaliser bands on: mixed types, 96 dB/oct shelves and cuts, plus tilt,
// air and the Pultec section. Band records are rebuilt every frame, as the
// scope does, so per-frame design lookups are included.
import { performance } from "node:perf_hooks";
import { TYPE, SLOPE, CHANNEL, defFreq, NB } from "../src/constants.js";
import { laneMag, laneCurve, laneBands, setResponseParams } from "../src/response/response.js";

const POINTS = 1040;
const MIX = [
  [TYPE.LOW_CUT, SLOPE.DB96], [TYPE.LOW_SHELF, SLOPE.DB96], [TYPE.BELL, SLOPE.DB12], [TYPE.BELL, SLOPE.DB48],
  [TYPE.HIGH_SHELF, SLOPE.DB96], [TYPE.HIGH_CUT, SLOPE.DB96], [TYPE.NOTCH, SLOPE.DB12], [TYPE.PUNCH_BELL, SLOPE.DB12],
  [TYPE.TILT_SHELF, SLOPE.DB12], [TYPE.BAND_PASS, SLOPE.DB12], [TYPE.HIGH_CUT, SLOPE.BRICKWALL], [TYPE.LOW_SHELF, SLOPE.DB12],
];

function frameBands(frame) {
  const bands = [];
  for (let i = 0; i < NB; i++) {
    const [type, slope] = MIX[i % MIX.length];
    bands.push({ kas: false, on: true, type, slope, f: defFreq[i], g: ((i % 7) - 3) * 2.5 + 0.01 * (frame % 2), q: 0.5 + (i % 5) * 0.6, color: 0, chan: CHANNEL.STEREO });
  }
  for (let i = 0; i < NB; i++) bands.push({ kas: true, on: false, type: TYPE.BELL, slope: 0, f: defFreq[i], g: 0, q: 1, color: 0, chan: CHANNEL.STEREO });
  return bands;
}

setResponseParams({
  amount: 100, phaseMode: 0, tilt: 1.5, airLevel: 30, airTone: 1, satQuality: 1, hostFs: 48000,
  pultec: true, pultecUnity: true, plLowFreq: 1, plHighFreq: 5, plAttenSel: 1,
  plLowBoost: 5.5, plLowAtten: 2, plHighBoost: 4.2, plHighQ: 0, plHighAtten: 1.5,
});

const freqs = Float64Array.from({ length: POINTS }, (_, x) => 10 * Math.pow(3000, x / (POINTS - 1)));
let sink = 0;
const out = new Float64Array(POINTS);
const variants = {
  // the scope's path: the whole grid per band
  laneCurve(k) {
    const bands = frameBands(k);
    laneCurve(freqs, bands, CHANNEL.STEREO, "eq", laneBands(bands, CHANNEL.STEREO, "eq"), out);
    sink += out[k % POINTS];
  },
  // point by point through laneMag
  laneMag(k) {
    const bands = frameBands(k);
    const list = laneBands(bands, CHANNEL.STEREO, "eq");
    for (let x = 0; x < POINTS; x++) sink += laneMag(freqs[x], bands, CHANNEL.STEREO, "eq", list);
  },
};

for (const [name, frame] of Object.entries(variants)) {
  for (let k = 0; k < 200; k++) frame(k); // warm-up (JIT, design caches)
  const times = [];
  for (let k = 0; k < 1000; k++) {
    const t0 = performance.now();
    frame(k);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const pct = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  process.stdout.write(`${name}: stereo lane, ${POINTS} points, ${NB} bands on: median ${pct(0.5).toFixed(3)} ms, `
    + `mean ${mean.toFixed(3)} ms, p95 ${pct(0.95).toFixed(3)} ms\n`);
}
process.stdout.write(`(node ${process.version}; checksum ${sink.toExponential(3)})\n`);
