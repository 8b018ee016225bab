import { loadDesigns, createResponse, bandMag } from "../src/response/response.js";
await loadDesigns();
const b = { kas: false, on: true, type: 0, f: 1000, g: 6, q: 1, slope: 0, color: 0, chan: 0 };
for (const mode of [0, 1, 2, 3]) {
  const R = createResponse({ phaseMode: mode, hostFs: 48000 });
  console.log(mode, [100, 500, 1000, 2000, 20000, 30000].map((f) => R.bandMag(b, f).toFixed(3)).join(" "));
}
const R = createResponse({ phaseMode: 0, tilt: 6, airLevel: 100, airTone: 1, hostFs: 48000 });
console.log("masters", [10, 650, 1000, 12000, 23000].map((f) => R.laneMag(f, [], 0, "eq").toFixed(3)).join(" "));
const R3 = createResponse({ phaseMode: 2, tilt: 6, hostFs: 48000, pultec: true, pultecUnity: true, plLowBoost: 5 });
console.log("masters m2", [10, 650, 1000, 12000, 23000].map((f) => R3.laneMag(f, [], 0, "eq").toFixed(3)).join(" "));
const freqs = Float64Array.from({ length: 1040 }, (_, i) => 10 * Math.pow(3000, i / 1039));
const bands = Array.from({ length: 24 }, (_, i) => ({ kas: false, on: true, type: i % 5, f: 30 * Math.pow(1.3, i), g: (i % 7) - 3, q: 0.7 + (i % 4), slope: i % 10, color: 0, chan: 0 }));
for (const mode of [0, 1, 2, 3]) {
  const R = createResponse({ phaseMode: mode, hostFs: 48000 });
  let t0 = performance.now(); const out = R.laneCurve(freqs, bands, 0, "eq"); let t1 = performance.now();
  for (let k = 0; k < 10; k++) { bands[3] = { ...bands[3], g: k }; R.laneCurve(freqs, bands, 0, "eq", null, out); }
  let t2 = performance.now();
  // point evaluation equals grid evaluation
  let maxd = 0; for (let i = 0; i < 1040; i += 37) maxd = Math.max(maxd, Math.abs(out[i] - R.laneMag(freqs[i], bands, 0, "eq")));
  console.log("mode", mode, "first", (t1 - t0).toFixed(2), "ms; one band edited", ((t2 - t1) / 10).toFixed(2), "ms; grid vs point", maxd.toExponential(2));
}
