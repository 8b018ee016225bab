// A minimal scope: grid and the summed stereo response, redrawn every frame.
import { CHANNEL, FMIN, FMAX } from "../constants.js";
import { createResponse, laneBands, paramsFromModel } from "../response/response.js";

const LOG_SPAN = Math.log10(FMAX / FMIN);

export function createScope(canvas, model) {
  const ctx = canvas.getContext("2d");
  let dispR = 12;
  let freqs = new Float64Array(0), curve = new Float64Array(0), gridW = -1, inputsKey = "";
  const X = (W, f) => (W * Math.log10(f / FMIN)) / LOG_SPAN;
  const Fof = (W, x) => FMIN * Math.pow(FMAX / FMIN, Math.min(W, Math.max(0, x)) / W);
  const Y = (H, g) => H / 2 - (g / dispR) * (H / 2 - 20);

  function draw() {
    const W = canvas.clientWidth || 1040, H = canvas.clientHeight || 360;
    const d = globalThis.devicePixelRatio || 1;
    const pw = Math.round(W * d), ph = Math.round(H * d);
    if (canvas.width !== pw || canvas.height !== ph) { canvas.width = pw; canvas.height = ph; }
    ctx.setTransform(d, 0, 0, d, 0, 0);
    ctx.clearRect(0, 0, W, H);
    ctx.lineWidth = 1;
    ctx.strokeStyle = "rgba(0,0,0,.05)";
    for (const f of [10, 30, 100, 300, 1000, 3000, 10000, 30000]) {
      ctx.beginPath(); ctx.moveTo(X(W, f), 0); ctx.lineTo(X(W, f), H); ctx.stroke();
    }
    ctx.strokeStyle = "rgba(0,0,0,.28)";
    ctx.beginPath(); ctx.moveTo(0, Y(H, 0)); ctx.lineTo(W, Y(H, 0)); ctx.stroke();

    const p = paramsFromModel(model);
    const response = createResponse(p);
    const bands = model.allBands();
    const list = laneBands(bands, CHANNEL.STEREO, "eq");
    ctx.strokeStyle = "oklch(0.55 0.2 30)";
    ctx.lineWidth = 2.6;
    if (gridW !== W) {
      gridW = W;
      freqs = Float64Array.from({ length: Math.floor(W) + 1 }, (_, x) => Fof(W, x));
      curve = new Float64Array(freqs.length);
      inputsKey = "";
    }
    // This placeholder scope has no smoothing, so the curve is recomputed only
    // when its inputs change; frames in between redraw the cached curve.
    const key = JSON.stringify([p, list]);
    if (key !== inputsKey) {
      inputsKey = key;
      response.laneCurve(freqs, bands, CHANNEL.STEREO, "eq", list, curve);
      canvas.dataset.evaluations = String((Number(canvas.dataset.evaluations) || 0) + 1);
    }
    ctx.beginPath();
    let peak = 0;
    for (let x = 0; x < freqs.length; x++) {
      const g = curve[x];
      peak = Math.max(peak, Math.abs(g));
      const y = Math.min(H, Math.max(0, Y(H, g)));
      if (x === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    }
    ctx.stroke();
    canvas.dataset.peakDb = peak.toFixed(2);
    canvas.dataset.frames = String((Number(canvas.dataset.frames) || 0) + 1);
  }
  return { draw };
}
