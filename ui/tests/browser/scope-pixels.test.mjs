// Pixel probes on screenshots of the built page: for a table of settings the
// summed curve passes through the pixels that the response models and the
// scope's mappings predict (within 1 px), the selected node sits at its
// mapped position, the dark theme is dark, and an analyzer event draws its
// spectrum where the display mapping puts it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser, decodePng } from "./scope-harness.mjs";
import { createResponse } from "../../src/response/response.js";
import { anaApply, ANA_POINTS } from "../../src/view/scope/motion.js";

const T = { BELL: 0, LOW_CUT: 2 };
const SLOPE_CHOICE = { DB12: 1, DB24: 3 };
const STEREO_CHOICE = 2;

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const record = (i, b) => ({ kas: false, on: true, slope: 0, color: 0, chan: 0, ...b, index: i });

// The page's response-model inputs, read from its states.
async function pageParams(p) {
  return p.eval(() => {
    const m = window.__quiren.model, g = m.globals, sv = (n) => g[n].getScaledValue();
    return {
      amount: sv("amount"), phaseMode: m.comboIndex(g.phaseMode, 3), tilt: sv("tilt"), airLevel: sv("airLevel"),
      airTone: m.comboIndex(g.airTone, 2), satQuality: m.comboIndex(g.satQuality, 2), hostFs: m.hostFs,
      pultec: !!g.pultec.getValue(), pultecUnity: !!g.pultecUnity.getValue(), plLowFreq: m.comboIndex(g.plLowFreq, 3),
      plHighFreq: m.comboIndex(g.plHighFreq, 6), plAttenSel: m.comboIndex(g.plAttenSel, 2), plLowBoost: sv("plLowBoost"),
      plLowAtten: sv("plLowAtten"), plHighBoost: sv("plHighBoost"), plHighQ: sv("plHighQ"), plHighAtten: sv("plHighAtten"),
      satTabOpen: false,
    };
  });
}

// sRGB of a CSS colour as the page's canvas paints it.
const cssRgb = (p, colour) => p.eval((c) => {
  const cv = document.createElement("canvas"); cv.width = cv.height = 1;
  const x = cv.getContext("2d"); x.fillStyle = c; x.fillRect(0, 0, 1, 1);
  return Array.from(x.getImageData(0, 0, 1, 1).data.slice(0, 3));
}, colour);

const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// Centre of the pixels in column x (rows y0 … y1) within `tol` of a colour;
// a pixel row y spans y … y + 1.
function centroid(img, x, y0, y1, rgb, tol) {
  let sum = 0, n = 0;
  for (let y = Math.max(0, y0); y <= Math.min(img.height - 1, y1); y++) {
    if (dist(img.px(x, y), rgb) <= tol) { sum += y + 0.5; n++; }
  }
  return n ? sum / n : NaN;
}

const CASES = [
  { name: "+12 dB bell at 1 kHz", bands: [[0, { typeChoice: T.BELL, type: 0, f: 1000, g: 12, q: 1, slopeChoice: SLOPE_CHOICE.DB12 }]],
    probes: [150, 300, 600, 1600, 3000, 6000], pultec: false },
  { name: "24 dB/oct low cut at 100 Hz", bands: [[0, { typeChoice: T.LOW_CUT, type: 3, f: 100, g: 0, q: 1, slopeChoice: SLOPE_CHOICE.DB24, slope: 1 }]],
    probes: [120, 150, 200, 400, 1000], pultec: false },
  { name: "Pultec boost (the standalone settings)", bands: [], probes: [20, 40, 60, 150, 500, 3000, 12000], pultec: true },
  { name: "dark theme, matched −6 dB bell at 300 Hz", bands: [[0, { typeChoice: T.BELL, type: 0, f: 300, g: -6, q: 2, slopeChoice: SLOPE_CHOICE.DB12 }]],
    probes: [100, 200, 450, 700, 2000], pultec: false, phaseMode: 3 },
];

test("the summed curve and the selected node sit on their mapped pixels", { timeout: 120000 }, async () => {
  for (const c of CASES) {
    const p = await browser.open();
    try {
      await p.allOff();
      await p.global("pultec", c.pultec);
      if (c.phaseMode !== undefined) await p.eval((m) => window.__quiren.model.globals.phaseMode.setChoiceIndex(m), c.phaseMode);
      for (const [i, b] of c.bands) await p.setBand(i, { ...b, chanChoice: STEREO_CHOICE, on: true });
      await p.eval(() => window.__quiren.view.clearSelection());
      await p.settle();
      const params = await pageParams(p);
      const { laneMag, nodeCurveDb } = createResponse(params);
      const bands = c.bands.map(([i, b]) => record(i, b));
      const { W, H } = await p.geo();
      const box = await p.page.locator("#scope").boundingBox();
      const theme = await p.eval(() => ({ dark: document.body.classList.contains("quiren") }));
      assert.equal(theme.dark, c.phaseMode === 3, c.name + " theme class");
      const accent = await cssRgb(p, "oklch(0.55 0.2 30)");
      const img = await p.screenshot();
      const bg = img.px(Math.round(box.x + 5), Math.round(box.y + H * 0.3));
      const lum = (bg[0] + bg[1] + bg[2]) / 3;
      assert.ok(c.phaseMode === 3 ? lum < 50 : lum > 240, `${c.name}: background ${bg}`);
      for (const f0 of c.probes) {
        // The curve's value at the centre of the pixel column nearest f0.
        const px = Math.round(box.x + (await p.X(f0)));
        const f = await p.eval((x) => window.__quiren.scope.Fof(x), px + 0.5 - box.x);
        const g = laneMag(f, bands, 0, "eq");
        const y = await p.Y(g);
        assert.ok(y > 4 && y < H - 4, `${c.name}: probe ${f} Hz on screen`);
        const found = centroid(img, px, Math.round(box.y + y - 12), Math.round(box.y + y + 12), accent, 60);
        assert.ok(Math.abs(found - (box.y + y)) <= 1, `${c.name}: ${f} Hz at ${g.toFixed(2)} dB expected y ${(box.y + y).toFixed(1)}, found ${found}`);
      }
      if (!bands.length) continue;
      // The node, selected: a filled disc at the mapped position.
      await p.eval(() => window.__quiren.view.select(0));
      await p.settle();
      const img2 = await p.screenshot();
      const nodeDb = nodeCurveDb(0, [...bands, ...Array.from({ length: 47 }, (_, j) => ({ on: false, kas: j >= 23 }))], bands[0].f, bands[0].g, bands[0].q);
      const rv = (await p.geo()).rv;
      const nx = box.x + (await p.X(bands[0].f)), ny = box.y + (await p.Y(Math.max(-rv, Math.min(rv, nodeDb))));
      const colour = img2.px(Math.floor(nx), Math.floor(ny));
      assert.ok(dist(colour, accent) < 40, `${c.name}: node centre colour ${colour} vs ${accent}`);
      // The disc's extent along both axes is centred on the mapped point.
      const cy = centroid(img2, Math.floor(nx), Math.round(ny - 9), Math.round(ny + 9), accent, 40);
      let sx = 0, n = 0;
      for (let x = Math.round(nx - 9); x <= Math.round(nx + 9); x++) if (dist(img2.px(x, Math.floor(ny)), accent) < 40) { sx += x + 0.5; n++; }
      assert.ok(Math.abs(cy - ny) <= 1 && Math.abs(sx / n - nx) <= 1, `${c.name}: node at (${nx.toFixed(1)}, ${ny.toFixed(1)}), disc centre (${(sx / n).toFixed(1)}, ${cy.toFixed(1)})`);
      assert.deepEqual(p.errors, [], c.name);
    } finally { await p.close(); }
  }
});

test("an analyzer event draws the spectrum where the mapping puts it; the processor's floor draws nothing", { timeout: 60000 }, async () => {
  const p = await browser.open();
  try {
    await p.allOff();
    await p.global("pultec", false);
    await p.eval(() => window.__quiren.view.clearSelection());
    await p.settle();
    const { W, H } = await p.geo();
    const box = await p.page.locator("#scope").boundingBox();
    const i = 150, x = Math.round(box.x + (W * i) / (ANA_POINTS - 1));
    const darkestGray = (img) => {
      let best = 255, at = -1;
      for (let y = Math.round(box.y + 2); y < Math.round(box.y + H / 2 - 4); y++) {
        const [r, g, b] = img.px(x, y);
        if (Math.max(r, g, b) - Math.min(r, g, b) > 6) continue; // coloured: a curve, not the spectrum
        if (r < best) { best = r; at = y + 0.5; }
      }
      return { best, at };
    };
    const send = (values) => p.eval((v) => window.__quiren.bridge.emitFromBackend("analyzer", v), values);

    await send(new Array(ANA_POINTS).fill(-80));
    await p.settle();
    assert.ok(darkestGray(await p.screenshot()).best > 235, "a floor-only spectrum draws nothing");

    const values = new Array(ANA_POINTS).fill(-80);
    for (let k = 135; k <= 165; k++) values[k] = -30;
    await send(values);
    await p.settle();
    const target = new Float64Array(ANA_POINTS);
    anaApply(values, target);
    const expectY = box.y + H - ((target[i] + 90) / 98) * H * 0.94;
    const d = darkestGray(await p.screenshot());
    assert.ok(d.best < 225, "the outline is drawn: " + d.best);
    assert.ok(Math.abs(d.at - expectY) <= 1, `outline at ${d.at}, expected ${expectY.toFixed(1)}`);

    // ANALYZER off: nothing drawn, though events keep arriving.
    await p.eval(() => window.__quiren.view.setAnalyzerOn(false));
    await send(values);
    await p.settle();
    assert.ok(darkestGray(await p.screenshot()).best > 235, "analyzer off draws nothing");
  } finally { await p.close(); }
});

test("at a device pixel ratio of 2 the canvas has twice the pixels and the curve stays on its mapped points", { timeout: 60000 }, async () => {
  const p = await browser.open();
  try {
    const cdp = await p.page.context().newCDPSession(p.page);
    await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1040, height: 620, deviceScaleFactor: 2, mobile: false });
    await p.allOff();
    await p.global("pultec", false);
    await p.setBand(0, { typeChoice: T.BELL, slopeChoice: SLOPE_CHOICE.DB12, chanChoice: STEREO_CHOICE, f: 1000, g: 12, q: 1, on: true });
    await p.eval(() => window.__quiren.view.clearSelection());
    await p.settle();
    const { W, H } = await p.geo();
    const size = await p.eval(() => { const c = document.getElementById("scope"); return [c.width, c.height, window.devicePixelRatio]; });
    assert.deepEqual(size, [Math.round(W * 2), Math.round(H * 2), 2]);
    const { laneMag } = createResponse(await pageParams(p));
    const bands = [record(0, { type: 0, f: 1000, g: 12, q: 1 })];
    const box = await p.page.locator("#scope").boundingBox();
    const accent = await cssRgb(p, "oklch(0.55 0.2 30)");
    const shot = await cdp.send("Page.captureScreenshot", { format: "png" });
    const img = decodePng(Buffer.from(shot.data, "base64"));
    assert.equal(img.width, 2080, "screenshot in device pixels");
    for (const f0 of [150, 400, 2500, 6000]) {
      const px = Math.round(2 * (box.x + (await p.X(f0))));
      const f = await p.eval((x) => window.__quiren.scope.Fof(x), (px + 0.5) / 2 - box.x);
      const y = 2 * (box.y + (await p.Y(laneMag(f, bands, 0, "eq"))));
      const found = centroid(img, px, Math.round(y - 20), Math.round(y + 20), accent, 60);
      assert.ok(Math.abs(found - y) <= 2, `${f0} Hz: expected device y ${y.toFixed(1)}, found ${found}`);
    }
  } finally { await p.close(); }
});

// Above half the host's rate there is no signal to shape: the scope shades
// that range and every curve ends at its edge. At 96 kHz the edge (48 kHz)
// lies beyond the scope's 30 kHz, so nothing is shaded.
test("the range above the host's Nyquist frequency is shaded and the curves stop at it", { timeout: 60000 }, async () => {
  const p = await browser.open();
  try {
    await p.allOff();
    await p.global("pultec", false);
    // A high cut and a saturation band: lane sums, single-band curves and the
    // dashed saturation curve all reach the top of the range.
    await p.setBand(0, { typeChoice: 4, slopeChoice: SLOPE_CHOICE.DB12, chanChoice: STEREO_CHOICE, f: 8000, g: 0, q: 0.7, on: true });
    await p.eval(() => window.__quiren.view.clearSelection());
    const box = await p.page.locator("#scope").boundingBox();
    for (const [fs, shaded] of [[48000, true], [44100, true], [96000, false], [48000, true]]) {
      await p.eval((v) => window.__quiren.model.acceptHostFs(v), fs);
      await p.settle();
      const { W, H } = await p.geo();
      const edge = shaded ? await p.X(fs / 2) : W;
      const ends = await p.eval(() => window.__quiren.scope.sc.scene.items.map((it) => it.xs[it.xs.length - 1]));
      assert.ok(ends.length >= 2, "curves drawn");
      for (const x of ends) assert.ok(Math.abs(x - edge) < 1e-9, `${fs} Hz: a curve ends at ${x}, the edge is at ${edge}`);
      // Grid-layer pixels in an empty row (away from curves and labels):
      // just inside and just beyond the edge.
      const img = await p.screenshot();
      const y = Math.round(box.y + H * 0.25);
      const inside = img.px(Math.round(box.x + Math.min(edge, W) - 12), y);
      const beyond = img.px(Math.round(box.x + W - 3), y);
      const lum = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
      if (shaded) assert.ok(lum(inside) - lum(beyond) > 4, `${fs} Hz: shade ${beyond} against ${inside}`);
      else assert.ok(Math.abs(lum(inside) - lum(beyond)) < 1, `${fs} Hz: no shade, ${beyond} against ${inside}`);
    }
  } finally { await p.close(); }
});

// The input and output spectra read apart (the input blue, the
// output grey), and the right edge carries the analyzer's dBFS ticks while
// the analyzer is on.
test("input and output spectra look different; the dBFS scale shows with the analyzer", { timeout: 60000 }, async () => {
  const p = await browser.open();
  try {
    await p.allOff();
    await p.global("pultec", false);
    await p.eval(() => window.__quiren.view.clearSelection());
    await p.settle();
    const { W, H } = await p.geo();
    const box = await p.page.locator("#scope").boundingBox();
    const i = 150, x = Math.round(box.x + (W * i) / (ANA_POINTS - 1));
    const values = new Array(ANA_POINTS).fill(-80);
    for (let k = 135; k <= 165; k++) values[k] = -30;
    const floor = new Array(ANA_POINTS).fill(-80);
    // The most saturated darkest pixel of the outline in the column.
    const outline = (img) => {
      let best = null;
      // Above the 0 dB line (the flat lane curve) with room for its stroke.
      for (let y = Math.round(box.y + 2); y < Math.round(box.y + H / 2 - 6); y++) {
        const px = img.px(x, y);
        if (!best || px[0] + px[1] + px[2] < best[0] + best[1] + best[2]) best = px;
      }
      return best;
    };
    const looks = {};
    for (const [name, pre, post] of [["input", values, floor], ["output", floor, values]]) {
      await p.eval(([a, b]) => { window.__quiren.bridge.emitFromBackend("analyzerPre", a); window.__quiren.bridge.emitFromBackend("analyzer", b); }, [pre, post]);
      await p.page.waitForFunction(() => !window.__quiren.scope.sc.moving, null, { timeout: 20000 });
      await p.settle();
      looks[name] = outline(await p.screenshot());
    }
    const [ir, , ib] = looks.input, [or, , ob] = looks.output;
    assert.ok(ib - ir >= 40, "input outline is blue: " + looks.input);
    assert.ok(Math.abs(ob - or) <= 8 && or < 200, "output outline is grey: " + looks.output);

    // A tick of the dBFS scale at the right edge, on with the analyzer only.
    const { analyzerAxisLayout } = await import("../../src/view/scope/render.js");
    const tick = analyzerAxisLayout({ W, H }).ticks.find((t) => t.db === -40);
    const edgePixel = async () => (await p.screenshot()).px(Math.round(box.x + W - 2), Math.floor(box.y + tick.y));
    const on = await edgePixel();
    await p.eval(() => window.__quiren.view.setAnalyzerOn(false));
    await p.settle();
    const off = await edgePixel();
    assert.ok(off[0] - on[0] >= 30, `tick at the right edge: ${on} with the analyzer, ${off} without`);
  } finally { await p.close(); }
});
