// The scope's pure parts: mappings, display range and AUTO, spectrum input,
// dynamics movement, band glides, texts and the scene's AUTO inputs.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { TYPE, SLOPE, CHANNEL, NB } from "../../src/constants.js";
import {
  makeGeometry, pixelSize, nextDispMode, chipText, autoRange, glideRange, gainLabel, gridGains, samplePositions,
} from "../../src/view/scope/geometry.js";
import { anaApply, anaStep, acceptBandDyn, dynStep, dynReleaseFactor, glideBand, ANA_POINTS } from "../../src/view/scope/motion.js";
import { noteName, readoutLines, dynPillText } from "../../src/view/scope/readout.js";
import { fieldsFor, editText } from "../../src/view/panels/format.js";
import { analyzerAxisLayout, anaY, ANA_TILT_TEXT } from "../../src/view/scope/render.js";
import { withAlpha } from "../../src/view/scope/theme.js";
import { buildScene } from "../../src/view/scope/scene.js";
import { createViewState } from "../../src/view/viewState.js";
import { createResponse } from "../../src/response/response.js";

const near = (a, b, tol, msg = "") => assert.ok(Math.abs(a - b) <= tol, `${msg} ${a} vs ${b}`);

describe("geometry", () => {
  test("mappings: 10 Hz and 30 kHz at the edges, ±range 20 px inside, Fof inverts X and clamps", () => {
    const g = makeGeometry(1040, 456, 12);
    near(g.X(10), 0, 1e-12); near(g.X(30000), 1040, 1e-9); near(g.X(Math.sqrt(10 * 30000)), 520, 1e-9);
    near(g.Y(12), 20, 1e-12); near(g.Y(-12), 436, 1e-12); near(g.Y(0), 228, 1e-12);
    for (const f of [10, 47, 1000, 29999]) near(g.Fof(g.X(f)), f, f * 1e-12);
    assert.equal(g.Fof(-5), 10); assert.equal(g.Fof(2000), 30000);
    near(g.Gof(g.Y(7.3)), 7.3, 1e-12);
  });
  test("pixel buffer by device pixel ratio, 1 when unknown", () => {
    assert.deepEqual(pixelSize(1040, 456.5, 2), { d: 2, pw: 2080, ph: 913 });
    assert.deepEqual(pixelSize(100, 50, undefined), { d: 1, pw: 100, ph: 50 });
    assert.deepEqual(pixelSize(100, 50, 1.25), { d: 1.25, pw: 125, ph: 63 });
  });
  test("the range chip cycles AUTO → 3 → 6 → 12 → 30 → AUTO (at 6)", () => {
    let m = "auto";
    const seen = [];
    for (let i = 0; i < 5; i++) { const n = nextDispMode(m); m = n.dispMode; seen.push(chipText(m, n.dispR) + "/" + n.dispR); }
    assert.deepEqual(seen, ["±3/3", "±6/6", "±12/12", "±30/30", "AUTO/6"]);
  });
  test("AUTO: flat settles at 6, +7 dB widens to 12 at once, +5 returns to 6, +5.6 stays at 12, never 3", () => {
    assert.equal(autoRange(0, 6), 6);
    assert.equal(autoRange(7, 6), 12);
    assert.equal(autoRange(5, 12), 6);
    assert.equal(autoRange(5.6, 12), 12);
    assert.equal(autoRange(11.9, 12), 30);
    assert.equal(autoRange(0.5, 3), 6);
    assert.equal(autoRange(40, 12), 30);
  });
  test("the drawn range glides by a quarter and snaps within 0.01", () => {
    assert.equal(glideRange(6, 12), 7.5);
    assert.equal(glideRange(11.995, 12), 12);
  });
  test("grid labels and sample positions", () => {
    assert.deepEqual(gridGains(3).map(gainLabel), ["+3", "+1.5", "0", "-1.5", "-3"]);
    assert.deepEqual(gridGains(30).map(gainLabel), ["+30", "+15", "0", "-15", "-30"]);
    assert.deepEqual(Array.from(samplePositions(7, 2)), [0, 2, 4, 6, 7]);
    assert.deepEqual(Array.from(samplePositions(6, 2)), [0, 2, 4, 6]);
  });
});

describe("motion", () => {
  test("spectrum input: floor values are −90, the tilt is +4.5 dB/oct about 1 kHz, neighbours smooth, short arrays pad", () => {
    const t = new Float64Array(ANA_POINTS).fill(-90);
    assert.equal(anaApply("nope", t), false);
    const v = new Array(120).fill(-80);
    v[60] = -20; v[61] = NaN;
    assert.equal(anaApply(v, t), true);
    const f60 = 10 * Math.pow(3000, 60.5 / 120);
    const raw60 = -20 + 4.5 * Math.log2(f60 / 1000);
    near(t[60], 0.25 * -90 + 0.5 * raw60 + 0.25 * -90, 1e-9);
    near(t[59], 0.25 * -90 + 0.5 * -90 + 0.25 * raw60, 1e-9);
    assert.equal(t[200], -90);
    assert.equal(anaApply(v, t), false, "the same event changes nothing");
  });
  test("drawn spectrum: rises by half the gap, falls by at most 0.55 dB", () => {
    const d = Float64Array.from([-90, -20]), t = Float64Array.from([-50, -60]);
    assert.equal(anaStep(d, t), true);
    assert.deepEqual(Array.from(d), [-70, -20.55]);
  });
  test("bandDyn: short payloads ignored; non-finite values replaced", () => {
    const vis = new Float64Array(48);
    assert.equal(acceptBandDyn(new Array(47).fill(1), vis), false);
    const p = new Array(48).fill(2); p[0] = NaN; p[30] = Infinity;
    assert.equal(acceptBandDyn(p, vis), true);
    assert.equal(vis[0], 0); assert.equal(vis[30], -90); assert.equal(vis[1], 2);
  });
  test("dynamics display: instant attack and sign change, 66 ms half-life release", () => {
    const disp = new Float64Array(NB), vis = new Float64Array(2 * NB), on = new Uint8Array(NB).fill(1);
    disp[0] = -3; vis[0] = 2;
    dynStep(disp, vis, on, dynReleaseFactor(16));
    assert.equal(disp[0], 2);
    disp[0] = -6; vis[0] = 0;
    dynStep(disp, vis, on, dynReleaseFactor(66));
    near(disp[0], -3, 1e-12);
    dynStep(disp, vis, on, dynReleaseFactor(66));
    near(disp[0], -1.5, 1e-12);
    vis[1] = 5; on[1] = 0;
    dynStep(disp, vis, on, 1);
    assert.equal(disp[1], 0, "dynamics off shows nothing");
  });
  test("band glide: first value and bands that are off take the target at once; moves glide by 0.45 and settle", () => {
    const d = { init: false, f: 0, g: 0, q: 0 };
    glideBand(d, { f: 1000, g: 3, q: 1 }, true);
    assert.deepEqual(d, { init: true, f: 1000, g: 3, q: 1 });
    glideBand(d, { f: 4000, g: 5, q: 4 }, true);
    near(d.f, 1000 * Math.pow(4, 0.45), 1e-9); near(d.g, 3.9, 1e-12); near(d.q, Math.pow(4, 0.45), 1e-12);
    glideBand(d, { f: 200, g: 0, q: 1 }, false);
    assert.deepEqual([d.f, d.g, d.q], [200, 0, 1]);
    let frames = 0;
    while (glideBand(d, { f: 9000, g: -7, q: 3 }, true)) frames++;
    assert.ok(frames > 5 && frames < 60, "settles after " + frames + " frames");
    assert.deepEqual([d.f, d.g, d.q], [9000, -7, 3]);
  });
});

describe("texts", () => {
  test("note names with cents", () => {
    assert.equal(noteName(440), "A4 +0¢");
    assert.equal(noteName(261.6256), "C4 +0¢");
    assert.equal(noteName(960), "B5 \u221249¢");
  });
  test("read-out lines by band kind", () => {
    const b = { kas: false, type: TYPE.BELL, slope: SLOPE.DB12, chan: CHANNEL.STEREO, f: 1000, g: -4.94, q: 1.1, color: 0 };
    assert.deepEqual(readoutLines(b), ["BELL · STEREO", { freq: "1000.0 Hz · ", note: "B5 +21¢" }, "\u22124.9 dB · Q 1.10"]);
    assert.equal(readoutLines({ ...b, slope: SLOPE.DB48 })[0], "BELL 48 · STEREO");
    assert.equal(readoutLines({ ...b, type: TYPE.LOW_CUT, slope: SLOPE.DB24, chan: CHANNEL.MID })[0], "LOW CUT 24 dB/OCT · MID");
    assert.equal(readoutLines({ ...b, type: TYPE.HIGH_CUT, slope: SLOPE.BRICKWALL })[0], "HIGH CUT BRICKWALL · STEREO");
    assert.equal(readoutLines({ ...b, kas: true, color: 2 })[0], "SAT BELL · GLOW · STEREO");
    assert.equal(readoutLines({ ...b, type: TYPE.PASSIVE_LO, g: 5, q: 12 })[2], "BST +5.0 · ATT 10.0");
    assert.equal(readoutLines({ ...b, g: 0.01 })[2], "0.0 dB · Q 1.10");
    assert.equal(readoutLines({ ...b, g: 6 })[2], "+6.0 dB · Q 1.10");
  });
  // The read-out, the panel's field and the text typing starts from agree:
  // kHz from 10 kHz on, Q to two decimals, and no "-0.0" for what reads as zero.
  test("frequency, Q and gain texts: scope read-out, panel field and typed-entry start", () => {
    const b = { kas: false, type: TYPE.BELL, slope: SLOPE.DB12, chan: CHANNEL.STEREO, f: 1000, g: 0, q: 1, color: 0 };
    const field = (band, key) => fieldsFor(band, -20).find((x) => x.key === key);
    const cases = [
      // [band values, read-out freq, panel freq text + unit, read-out line 3, edit texts]
      [{ f: 20103.2 }, "20.1 kHz · ", "20.1 kHz", "0.0 dB · Q 1.00", { freq: "20103.2", gain: "0.0", q: "1.00" }],
      [{ f: 10000 }, "10.0 kHz · ", "10.0 kHz", "0.0 dB · Q 1.00", { freq: "10000.0" }],
      [{ f: 9999.9 }, "9999.9 Hz · ", "9999.9 Hz", "0.0 dB · Q 1.00", { freq: "9999.9" }],
      [{ f: 31.25, q: 1.4714 }, "31.3 Hz · ", "31.3 Hz", "0.0 dB · Q 1.47", { q: "1.47" }],
      [{ g: -0.04 }, "1000.0 Hz · ", "1000.0 Hz", "0.0 dB · Q 1.00", { gain: "0.0" }],
      [{ g: -0.06, q: 0.1 }, "1000.0 Hz · ", "1000.0 Hz", "\u22120.1 dB · Q 0.10", { gain: "-0.1", q: "0.10" }],
      [{ g: 0.04 }, "1000.0 Hz · ", "1000.0 Hz", "0.0 dB · Q 1.00", { gain: "0.0" }],
    ];
    for (const [over, readFreq, panelFreq, line3, edits] of cases) {
      const band = { ...b, ...over }, name = JSON.stringify(over);
      const lines = readoutLines(band);
      assert.equal(lines[1].freq, readFreq, name + " read-out");
      const f = field(band, "freq");
      assert.equal(f.text + " " + f.unit, panelFreq, name + " panel");
      assert.equal(lines[2], line3, name + " line 3");
      for (const [key, text] of Object.entries(edits)) assert.equal(editText(key, band, -20), text, name + " edit " + key);
    }
    assert.equal(editText("thresh", b, -0.02), "0.0", "threshold near 0");
  });
  test("range pill and colours with alpha", () => {
    assert.deepEqual([dynPillText(0), dynPillText(3.25), dynPillText(-6)], ["DYN ±0.0 dB", "DYN +3.3 dB", "DYN \u22126.0 dB"]);
    assert.equal(withAlpha("oklch(0.55 0.2 30)", 0.32), "oklch(0.55 0.2 30 / 0.32)");
    assert.equal(withAlpha("oklch(0.55 0.2 30)", 1), "oklch(0.55 0.2 30)");
  });
});

describe("scene: what AUTO sees", () => {
  const FLAT = { amount: 100, phaseMode: 0, tilt: 0, airLevel: 0, airTone: 1, satQuality: 1, hostFs: 48000, satTabOpen: false, pultec: false };
  const bands = (over = {}) => Array.from({ length: 2 * NB }, (_, i) => ({
    index: i, kas: i >= NB, on: false, type: TYPE.BELL, f: 1000, g: 0, q: 1, slope: SLOPE.DB12, color: 0, chan: CHANNEL.STEREO, ...(over[i] || {}),
  }));
  const grid = (W) => { const mk = (s) => { const x = samplePositions(W, s); const g = makeGeometry(W, 400, 6); return { x, f: x.map(g.Fof) }; }; return { px: mk(1), px2: mk(2), px8: mk(8) }; };
  const scene = (b, extra = {}) => buildScene({ bands: b, dynBands: b, dynDisp: new Float64Array(NB), motion: false, ranges: new Float64Array(NB),
    satLayer: false, sel: 0, hasSel: true, response: createResponse(FLAT), amount: 100, pultecOn: false, grid: grid(520), theme: { accent: "a", kaki: "k", verm: "v" }, ...extra });
  test("a bell's gain, cuts and notches only while dynamics move", () => {
    assert.equal(autoRange(scene(bands()).need, 6), 6);
    near(scene(bands({ 0: { on: true, g: 7 } })).need, 7, 1e-6);
    const cut = bands({ 0: { on: true, type: TYPE.HIGH_CUT, f: 2000, slope: SLOPE.DB24 } });
    assert.ok(scene(cut).need < 0.5, "a high cut alone: " + scene(cut).need);
    const dyn = new Float64Array(NB); dyn[0] = -1;
    const moving = cut.map((b) => ({ ...b }));
    assert.ok(scene(cut, { motion: true, dynDisp: dyn, dynBands: moving }).need > 20, "the moving lane's skirt counts");
  });
  test("amount scales the band gains AUTO adds", () => {
    near(scene(bands({ 0: { on: true, g: 10 } }), { amount: 50, response: createResponse({ ...FLAT, amount: 50 }) }).need, 5, 1e-6);
  });
});

test("view state: band 3 starts selected and the selection is mirrored for the focus return", () => {
  const selection = { primary: 0, set: new Set() };
  const vs = createViewState({ selection });
  assert.equal(vs.sel, 2);
  assert.deepEqual([...selection.set], [2]);
  vs.setSelection([4, 5], 5);
  assert.deepEqual([selection.primary, [...selection.set]], [5, [4, 5]]);
  vs.setTab("SAT");
  assert.deepEqual([vs.sel, [...vs.selSet]], [29, [29]]);
  const calls = [];
  vs.openBandContextMenu(3, 1, 2);
  vs.setBandContextMenu((...a) => calls.push(a));
  vs.openBandContextMenu(3, 1, 2);
  assert.deepEqual(calls, [[3, 1, 2]]);
});

describe("gestures", () => {
  test("the model hears one drag for overlapping slider gestures, so A/B during them joins the edit", async () => {
    const { createGestures } = await import("../../src/view/scope/interaction.js");
    const calls = [];
    const model = { beginDrag: () => calls.push("begin"), endDrag: () => calls.push("end") };
    const state = (name) => ({ sliderDragStarted: () => calls.push(name + "+"), sliderDragEnded: () => calls.push(name + "-") });
    const g = createGestures(model), f = state("f"), gain = state("g");
    g.begin(f);
    g.begin(gain);
    g.begin(f); // already open: nothing
    g.end(f);
    g.end(gain);
    g.end(gain); // already closed: nothing
    g.single(f, () => calls.push("write"));
    assert.deepEqual(calls, ["begin", "f+", "g+", "f-", "g-", "end", "f+", "write", "f-"]);
  });
});

describe("analyzer scale", () => {
  // A flat spectrum at each labelled level: at the point holding 1 kHz (where
  // the display tilt is zero) the drawn outline lies on the label's tick.
  test("each dBFS tick lies where a spectrum of that level is drawn at 1 kHz; the tilt is the display's", () => {
    for (const [W, H] of [[1040, 456], [1592, 760]]) {
      const lay = analyzerAxisLayout({ W, H });
      assert.deepEqual(lay.ticks.map((t) => t.text), ["0", "-20", "-40", "-60", "-80"]);
      const j = Math.floor((240 * Math.log10(1000 / 10)) / Math.log10(3000)); // the point whose range holds 1 kHz
      assert.ok(lay.x > W - 30 && lay.x < W, "right edge");
      for (const t of lay.ticks) {
        // Ticks lie on whole pixels (their centres): within a pixel.
        near(t.y, anaY(t.db, H), 1, `${W}x${H} ${t.text} dBFS tick`);
        if (t.db <= -80) continue; // the processor's floor: nothing is drawn there
        const target = new Float64Array(ANA_POINTS);
        anaApply(new Array(ANA_POINTS).fill(t.db), target);
        // In dB: the level under the tick against the level drawn, within a
        // pixel of rounding and the tilt across the point's own width (its
        // centre is at 1017 Hz: 0.11 dB).
        const dbAt = (y) => ((H - y) / (0.94 * H)) * 98 - 90, pxDb = 98 / (0.94 * H);
        near(dbAt(t.y), target[j], pxDb + 0.12, `${W}x${H} ${t.text} dBFS spectrum`);
      }
      // The tilt the text states is the one the display applies: one octave
      // up from 1 kHz raises a flat spectrum by that much.
      const slope = Number(ANA_TILT_TEXT.match(/^\+([\d.]+) dB\/OCT @ 1 kHz$/)[1]);
      const target = new Float64Array(ANA_POINTS);
      anaApply(new Array(ANA_POINTS).fill(-50), target);
      const k = (i) => 10 * Math.pow(3000, (i + 0.5) / 240);
      const a = 100, b = a + Math.round(240 / Math.log2(3000)); // about one octave apart
      near((target[b] - target[a]) / Math.log2(k(b) / k(a)), slope, 1e-9, "tilt per octave");
    }
  });
});
