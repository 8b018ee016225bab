// Frame cost of the stereo lane at 1040 points (one scope width) with all 24
// equaliser bands on (mixed types, 96 dB/oct shelves and cuts) plus tilt, air
// and the Pultec section, in each phase mode, through the processor's own
// designs (WebAssembly). Two cases per mode: a drag (one band's gain changes
// every frame, the others keep their records, as the scope's smoothing
// leaves them) and a full re-evaluation (every band new, as after a preset
// or an A/B switch).
import { performance } from "node:perf_hooks";
import { TYPE, SLOPE, CHANNEL, defFreq, NB } from "../src/constants.js";
import { createResponse, laneBands, loadDesigns } from "../src/response/response.js";
import { WASM_SIZE } from "#gen/design-wasm.js";

await loadDesigns();
const POINTS = 1040;
const MIX = [
  [TYPE.LOW_CUT, SLOPE.DB96], [TYPE.LOW_SHELF, SLOPE.DB96], [TYPE.BELL, SLOPE.DB12], [TYPE.BELL, SLOPE.DB48],
  [TYPE.HIGH_SHELF, SLOPE.DB96], [TYPE.HIGH_CUT, SLOPE.DB96], [TYPE.NOTCH, SLOPE.DB12], [TYPE.PUNCH_BELL, SLOPE.DB12],
  [TYPE.TILT_SHELF, SLOPE.DB12], [TYPE.BAND_PASS, SLOPE.DB12], [TYPE.HIGH_CUT, SLOPE.BRICKWALL], [TYPE.LOW_SHELF, SLOPE.DB12],
];
const band = (i, frame) => {
  const [type, slope] = MIX[i % MIX.length];
  return { kas: false, on: true, type, slope, f: defFreq[i], g: ((i % 7) - 3) * 2.5 + 0.01 * frame, q: 0.5 + (i % 5) * 0.6, color: 0, chan: CHANNEL.STEREO };
};
const freqs = Float64Array.from({ length: POINTS }, (_, x) => 10 * Math.pow(3000, x / (POINTS - 1)));
const out = new Float64Array(POINTS);
let sink = 0;

for (let mode = 0; mode < 4; mode++) {
  const R = createResponse({
    amount: 100, phaseMode: mode, tilt: 1.5, airLevel: 30, airTone: 1, satQuality: 1, hostFs: 48000,
    pultec: true, pultecUnity: true, plLowFreq: 1, plHighFreq: 5, plAttenSel: 1,
    plLowBoost: 5.5, plLowAtten: 2, plHighBoost: 4.2, plHighQ: 0, plHighAtten: 1.5,
  });
  const steady = Array.from({ length: NB }, (_, i) => band(i, 0));
  const cases = {
    drag: (k) => { const bands = steady.slice(); bands[7] = band(7, k + 1); return bands; },
    full: (k) => Array.from({ length: NB }, (_, i) => band(i, k + 1)),
  };
  for (const [name, make] of Object.entries(cases)) {
    const frames = name === "full" ? 60 : 400;
    for (let k = 0; k < 20; k++) R.laneCurve(freqs, make(k), CHANNEL.STEREO, "eq", null, out); // warm-up
    const times = [];
    for (let k = 0; k < frames; k++) {
      const bands = make(1000 + k);
      const t0 = performance.now();
      R.laneCurve(freqs, bands, CHANNEL.STEREO, "eq", laneBands(bands, CHANNEL.STEREO, "eq"), out);
      times.push(performance.now() - t0);
      sink += out[k % POINTS];
    }
    times.sort((a, b) => a - b);
    const pct = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
    process.stdout.write(`mode ${mode} ${name}: stereo lane, ${POINTS} points, ${NB} bands: median ${pct(0.5).toFixed(3)} ms, p95 ${pct(0.95).toFixed(3)} ms\n`);
  }
}
process.stdout.write(`(node ${process.version}; design module ${WASM_SIZE} bytes; checksum ${sink.toExponential(3)})\n`);
