// The panels in headless Chromium with real pointer, wheel and key events,
// against a fake native side that holds the parameters: what a control
// gesture makes reach the backend, typed entry, double-click rules, A/B and
// COPY, and the dark theme of the fourth phase mode.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  openPage, value, values, hostSet, mark, gestures, box, dragUp, wheel, click, dblclick, settle, pixel, choiceNorm,
} from "./panels.harness.mjs";

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const Q0 = 0.707;

// Each case: the tab it runs on, preconditions, the gesture, the parameter
// values expected at the backend and the drag-start/drag-end pairs expected
// per slider (0 for a gesture that must not reach the host at all).
const CONTROLS = [
  { name: "OUT knob drag (page curve)", tab: "BAND", set: { output: 0 }, act: (p) => dragUp(p, "#outKnob .kn-dial", 75),
    expect: { output: 36 }, pairs: { output: 1 } },
  { name: "AMOUNT knob fine drag (Shift)", tab: "BAND", set: { amount: 100 }, act: (p) => dragUp(p, "#amtKnob .kn-dial", -30, { shift: true }),
    expect: { amount: 90 }, pairs: { amount: 1 } },
  { name: "OUT knob to the bottom shows -INF dB", tab: "BAND", set: { output: 0 }, act: (p) => dragUp(p, "#outKnob .kn-dial", -90),
    expect: { output: -120 }, pairs: { output: 1 }, shows: ["#outVal", "-INF dB"] },
  { name: "OUT knob double-click sets 0 dB", tab: "BAND", set: { output: -6 }, act: (p) => dblclick(p, "#outKnob .kn-dial"),
    expect: { output: 0 }, pairs: { output: 1 } },
  { name: "AMOUNT knob wheel notch", tab: "BAND", set: { amount: 100 }, act: (p) => wheel(p, "#amtKnob .kn-dial", -100),
    expect: { amount: 102 }, pairs: { amount: 1 } },
  { name: "FREQ field drag", tab: "BAND", set: { b3_freq: 1000 }, act: (p) => dragUp(p, '#selVals .vf[data-key="freq"]', 83),
    expect: { b3_freq: 1000 * Math.pow(3000, 80 / 800) }, pairs: { b3_freq: 1 } },
  { name: "GAIN field 4 px: one pixel's worth", tab: "BAND", set: { b3_gain: 0 }, act: (p) => dragUp(p, '#selVals .vf[data-key="gain"]', 4, { steps: 4 }),
    expect: { b3_gain: 0.2 }, pairs: { b3_gain: 1 } },
  { name: "GAIN field 2 px: nothing", tab: "BAND", set: { b3_gain: 0 }, act: (p) => dragUp(p, '#selVals .vf[data-key="gain"]', 2, { steps: 2 }),
    expect: { b3_gain: 0 }, pairs: { b3_gain: 0 } },
  { name: "Q field fine drag down", tab: "BAND", set: { b3_q: Q0 }, act: (p) => dragUp(p, '#selVals .vf[data-key="q"]', -63, { shift: true }),
    expect: { b3_q: Q0 * Math.pow(1600, -60 / 2400) }, pairs: { b3_q: 1 } },
  { name: "THRESH field drag from AUTO", tab: "BAND", set: { b3_dynThr: 0.6 }, act: (p) => dragUp(p, '#selVals .vf[data-key="thresh"]', -33),
    expect: { b3_dynThr: -6 }, pairs: { b3_dynThr: 1 } },
  { name: "SLOPE field of a cut: 28 px is one step", tab: "BAND", set: { b3_type: choiceNorm(2, 21), b3_slope: 0 },
    act: (p) => dragUp(p, '#selVals .vf[data-key="slope"]', 31), expect: { b3_slope: choiceNorm(1, 10) }, pairs: {} },
  { name: "POWER switches the band", tab: "BAND", set: { b3_on: false }, act: (p) => click(p, "#bandPower"), expect: { b3_on: true }, pairs: {} },
  { name: "channel button MID", tab: "BAND", set: { b3_chan: 0 }, act: (p) => click(p, '#bandChan [data-ch="1"]'),
    expect: { b3_chan: choiceNorm(3, 5) }, pairs: {} },
  { name: "Pultec knob drag", tab: "PULTEC", set: { plLowBoost: 0 }, act: (p) => dragUp(p, "#plLowBoost .kn-dial", 45),
    expect: { plLowBoost: 3 }, pairs: { plLowBoost: 1 } },
  { name: "Pultec knob wheel", tab: "PULTEC", set: { plHighQ: 0 }, act: (p) => wheel(p, "#plHighQ .kn-dial", -100),
    expect: { plHighQ: 0.1 }, pairs: { plHighQ: 1 } },
  { name: "Pultec knob double-click is 0", tab: "PULTEC", set: { plHighAtten: 4 }, act: (p) => dblclick(p, "#plHighAtten .kn-dial"),
    expect: { plHighAtten: 0 }, pairs: { plHighAtten: 1 } },
  { name: "HIGH FREQ lever drag: one position per 24 px", tab: "PULTEC", set: { plHighFreq: 0 }, act: (p) => dragUp(p, "#plHighFreq .lv-face", 50),
    expect: { plHighFreq: choiceNorm(2, 7) }, pairs: {} },
  { name: "LOW FREQ lever label click", tab: "PULTEC", set: { plLowFreq: 0 }, act: (p) => click(p, '#plLowFreq .lv-mark[data-index="2"]'),
    expect: { plLowFreq: choiceNorm(2, 4) }, pairs: {} },
  { name: "ATTEN SEL pill", tab: "PULTEC", set: { plAttenSel: 0 }, act: (p) => click(p, ".plsel .pill >> text=20 KCS"),
    expect: { plAttenSel: 1 }, pairs: {} },
  { name: "UNITY pill", tab: "PULTEC", set: { pultecUnity: false }, act: (p) => click(p, "#plUnity"), expect: { pultecUnity: true }, pairs: {} },
  { name: "PWR switches the Pultec section", tab: "PULTEC", set: { pultec: false }, act: (p) => click(p, "#plPower"), expect: { pultec: true }, pairs: {} },
  { name: "DRY-WET knob drag", tab: "SAT", set: { satMix: 0 }, act: (p) => dragUp(p, "#mixKnob .kn-dial", 30),
    expect: { satMix: 20 }, pairs: { satMix: 1 } },
  { name: "saturation AMOUNT field drag", tab: "SAT", set: { kb3_gain: 0 }, act: (p) => dragUp(p, '#kasVals .vf[data-key="amount"]', 28),
    expect: { kb3_gain: 1 }, pairs: { kb3_gain: 1 } },
  { name: "SAT power on restores the remembered dry-wet", tab: "SAT", set: { satMix: 0 }, act: (p) => click(p, "#satPower"),
    expect: { satMix: 50 }, pairs: { satMix: 1 } },
  { name: "SAT power off at 70 and on again restores 70", tab: "SAT", set: { satMix: 70 },
    act: async (p) => { await click(p, "#satPower"); await click(p, "#satPowerTab"); },
    expect: { satMix: 70 }, pairs: { satMix: 2 } },
  { name: "ANALYZER and the tab row's PULTEC power", tab: "BAND", set: { pultec: true },
    act: async (p) => { await click(p, "#anaBtn"); await click(p, "#plPowerTab"); },
    expect: { pultec: false }, pairs: {}, page: [() => window.__quiren.view.analyzerOn, false] },
];

test("every kind of control brings its value to the backend in one gesture", { timeout: 120000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    for (const c of CONTROLS) {
      await page.evaluate((t) => { window.__quiren.view.setTab(t); }, c.tab);
      for (const [n, v] of Object.entries(c.set)) await hostSet(page, n, v);
      await settle(page);
      const m = await mark(page);
      await c.act(page);
      await settle(page);
      const got = await values(page, Object.keys(c.expect));
      for (const [n, want] of Object.entries(c.expect)) {
        if (typeof want === "boolean") assert.equal(got[n], want, `${c.name}: ${n}`);
        else assert.ok(near(got[n], want, 1e-6), `${c.name}: ${n} = ${got[n]}, expected ${want}`);
      }
      const g = await gestures(page, m);
      for (const [n, pairs] of Object.entries(c.pairs)) {
        const gg = g[n] || { starts: 0, ends: 0, order: "" };
        assert.equal(gg.starts, pairs, `${c.name}: drag starts of ${n} (${gg.order})`);
        assert.equal(gg.ends, pairs, `${c.name}: drag ends of ${n} (${gg.order})`);
        if (pairs) assert.equal(gg.order, "SwE".repeat(pairs), `${c.name}: writes inside the gestures`);
      }
      if (c.shows) assert.equal(await page.locator(c.shows[0]).textContent(), c.shows[1], `${c.name}: shows`);
      if (c.page) assert.equal(await page.evaluate(c.page[0]), c.page[1], `${c.name}: page state`);
    }
    // The 2 px case above reached the host with nothing at all.
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// Typed entry: [field, text, value before, expected value after (null: unchanged)].
const TYPED = [
  ["freq", "2.5k", 1000, 2500],
  ["freq", "12 kHz", 1000, 12000],
  ["freq", "99999", 1000, 30000],
  ["freq", "-5", 1000, 10],
  ["freq", "1e999", 1000, 1999],
  ["freq", "", 1000, null],
  ["freq", "abc", 1000, null],
  ["freq", "nan", 1000, null],
  ["freq", "k", 1000, null],
  ["gain", "+4.5", 0, 4.5],
  ["gain", "-40", 0, -30],
  ["gain", "1e999", 0, 30],
  ["gain", "1.2.3", 0, null],
  ["gain", "letters", 0, null],
  ["q", "0.001", Q0, 0.025],
  ["q", "3", Q0, 3],
  ["q", "Infinity", Q0, null],
  ["thresh", "auto", -20, 0.6],
  ["thresh", "AUTO", -20, 0.6],
  ["thresh", "-100", -20, -90],
  // Above 0 dB clamps to 0 dB, a threshold like any other (AUTO is asked for by name).
  ["thresh", "5", -20, 0],
  ["thresh", "0", -20, 0],
  ["thresh", "-0.5", -20, -0.5],
  ["thresh", "x", -20, null],
];
const PARAM = { freq: "b3_freq", gain: "b3_gain", q: "b3_q", thresh: "b3_dynThr" };

test("typed entry parses, clamps and never writes a bad value", { timeout: 120000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    for (const [key, text, before, after] of TYPED) {
      const name = PARAM[key];
      await hostSet(page, name, before);
      await settle(page);
      const sel = `#selVals .vf[data-key="${key}"]`;
      await dblclick(page, sel);
      const input = page.locator(`${sel} input.vf-input`);
      await input.waitFor({ timeout: 5000 });
      assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.className), "vf-input");
      const m = await mark(page);
      await input.fill(text);
      await page.keyboard.press("Enter");
      await settle(page);
      const v = await value(page, name);
      const label = `${key} "${text}"`;
      assert.ok(Number.isFinite(v), `${label}: non-finite ${v}`);
      if (after === null) assert.equal(v, before, `${label}: changed to ${v}`);
      else assert.ok(near(v, after, 1e-6 * Math.max(1, Math.abs(after))), `${label}: ${v}, expected ${after}`);
      const g = (await gestures(page, m))[name] || { starts: 0, ends: 0, writes: 0 };
      const changed = after !== null && !near(after, before, 1e-6);
      assert.deepEqual([g.starts, g.ends, g.writes > 0], changed ? [1, 1, true] : [0, 0, false], `${label}: gesture`);
      // The field shows the current value again, as text.
      assert.equal(await page.locator(`${sel} input`).count(), 0, `${label}: input left open`);
      const shown = await page.locator(`${sel} .vf-txt`).textContent();
      const expectText = await page.evaluate(([k, i]) => {
        const b = window.__quiren.model.band(i);
        const thr = window.__quiren.model.B(i).dynThr.getScaledValue();
        return { freq: b.f >= 10000 ? (b.f / 1000).toFixed(1) : b.f.toFixed(1), gain: b.g, q: b.q.toFixed(2), thresh: thr > 0.3 ? "AUTO" : thr.toFixed(1) }[k];
      }, [key, 2]);
      if (key !== "gain") assert.equal(shown, expectText, `${label}: field shows ${shown}`);
      else assert.equal(Number(shown.replace("\u2212", "-")), Number(expectText.toFixed(1)), `${label}: field shows ${shown}`);
    }
    // Escape cancels; leaving the input commits.
    await hostSet(page, "b3_freq", 1000);
    await settle(page);
    await dblclick(page, '#selVals .vf[data-key="freq"]');
    await page.locator("#selVals input.vf-input").fill("5000");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await value(page, "b3_freq"), 1000);
    await dblclick(page, '#selVals .vf[data-key="freq"]');
    await page.locator("#selVals input.vf-input").fill("5000");
    await click(page, ".brand");
    await settle(page);
    assert.ok(near(await value(page, "b3_freq"), 5000, 1e-6));
    // Keys typed into a field are the field's: the page's own keys stay quiet.
    await dblclick(page, '#selVals .vf[data-key="gain"]');
    const seen = await page.evaluate(() => { window.__keysSeen = 0; document.addEventListener("keydown", () => window.__keysSeen++); return window.__quiren.view.editing; });
    assert.deepEqual(seen, { index: 2, key: "gain" });
    await page.keyboard.type("3");
    await page.keyboard.press("Backspace");
    assert.equal(await page.evaluate(() => window.__keysSeen), 0);
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => window.__quiren.view.editing), null);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("double-click rules: SLOPE is never typed into, and a drag guards the field for 350 ms", { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    await hostSet(page, "b3_type", choiceNorm(2, 21));
    await hostSet(page, "b3_slope", 0);
    await settle(page);
    await dblclick(page, '#selVals .vf[data-key="slope"]');
    await settle(page);
    assert.equal(await page.locator("#selVals input").count(), 0, "SLOPE opened an input");
    assert.equal(await value(page, "b3_slope"), 0);

    await hostSet(page, "b3_type", 0);
    await settle(page);
    // Drag, then double-click at once: ignored. The same after a pause: typed.
    await dragUp(page, '#selVals .vf[data-key="gain"]', 20);
    await dblclick(page, '#selVals .vf[data-key="gain"]');
    await settle(page);
    assert.equal(await page.locator("#selVals input").count(), 0, "double-click right after a drag opened the input");
    await page.waitForTimeout(400);
    await dblclick(page, '#selVals .vf[data-key="gain"]');
    await page.locator("#selVals input.vf-input").waitFor({ timeout: 5000 });
    await page.keyboard.press("Escape");
    // A drag that did not move past the dead zone does not guard.
    await dragUp(page, '#selVals .vf[data-key="q"]', 2, { steps: 2 });
    await dblclick(page, '#selVals .vf[data-key="q"]');
    await page.locator("#selVals input.vf-input").waitFor({ timeout: 5000 });
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("A/B and COPY through the header keep the model's semantics", { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    await hostSet(page, "b3_gain", 3);
    await settle(page);
    const undoDepth = () => page.evaluate(() => window.__quiren.model.undo.stack.length);
    await click(page, "#abB");
    await settle(page);
    assert.equal(await value(page, "b3_gain"), 3, "switching to an empty B changed the sound");
    assert.ok(await page.locator("#abB.on").count(), "B not lit");
    await dragUp(page, '#selVals .vf[data-key="gain"]', 33); // +6 dB
    await settle(page);
    assert.ok(near(await value(page, "b3_gain"), 9));
    await click(page, "#abA");
    await settle(page);
    assert.ok(near(await value(page, "b3_gain"), 3, 1e-6), "A not restored");
    await click(page, "#abB");
    await settle(page);
    assert.ok(near(await value(page, "b3_gain"), 9), "B not restored");
    // COPY on B: A becomes B, nothing sounds different, no undo step.
    const depth = await undoDepth();
    const m = await mark(page);
    await click(page, "#abCopy");
    await settle(page);
    assert.equal(await undoDepth(), depth);
    assert.equal(((await gestures(page, m)).b3_gain || { writes: 0 }).writes, 0);
    await click(page, "#abA");
    await settle(page);
    assert.ok(near(await value(page, "b3_gain"), 9), "COPY did not copy B into A");
    // Clicking the current slot does nothing.
    const d2 = await undoDepth();
    await click(page, "#abA");
    assert.equal(await undoDepth(), d2);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("phase mode buttons and the dark theme of the fourth mode", { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const scopeBox = await box(page, "#scope");
    const scopePixel = () => pixel(page, Math.round(scopeBox.x + 30), Math.round(scopeBox.y + scopeBox.height - 12));
    const lum = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const lightBg = await bg();
    const lightPx = await scopePixel();
    assert.ok(lum(lightPx) > 230, "light scope pixel " + lightPx);

    await click(page, "#phaseCycle"); // MIN -> NAT
    await settle(page);
    assert.equal(await value(page, "phaseMode"), choiceNorm(1, 4));
    await click(page, "#phaseQrn");
    await settle(page);
    assert.equal(await value(page, "phaseMode"), 1);
    assert.ok(await page.evaluate(() => document.body.classList.contains("quiren")));
    await page.waitForTimeout(450); // the 0.25 s fade
    const darkBg = await bg();
    assert.notEqual(darkBg, lightBg);
    const darkPx = await scopePixel();
    assert.ok(lum(darkPx) < 40, "dark scope pixel " + darkPx);
    assert.equal(await page.locator("#phaseCycle").textContent(), "NAT");
    assert.ok(await page.locator("#phaseCycle.remembered").count(), "remembered mode not dimmed");
    assert.ok(await page.locator("#phaseQrn.on").count());
    // In mode 3 the cycling button goes back instead of advancing.
    await page.focus("#phaseCycle");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await value(page, "phaseMode"), choiceNorm(1, 4));
    assert.ok(!(await page.evaluate(() => document.body.classList.contains("quiren"))));
    await page.waitForTimeout(450);
    assert.equal(await bg(), lightBg);
    // A host change to mode 3 switches the look too.
    await hostSet(page, "phaseMode", 1);
    await settle(page);
    assert.ok(await page.evaluate(() => document.body.classList.contains("quiren")));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("controls keep their place: the phase button's width never moves its neighbours, SAT pickers show every choice", { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    // Each click relabels the phase button (MIN, NAT, LIN, MIN); the header's
    // other controls stay put to the pixel.
    const lefts = () => page.evaluate(() => ["phaseCycle", "anaBtn", "undoBtn", "abA", "presetChip"].map((id) =>
      document.getElementById(id).getBoundingClientRect().left));
    const labels = [], seen = [];
    for (let i = 0; i < 4; i++) {
      labels.push(await page.locator("#phaseCycle").textContent());
      seen.push(await lefts());
      await click(page, "#phaseCycle");
      await settle(page);
    }
    assert.deepEqual(labels, ["MIN", "NAT", "LIN", "MIN"]);
    for (let i = 1; i < seen.length; i++) assert.deepEqual(seen[i], seen[0], `after ${labels[i]}`);

    // At the default size each SAT picker shows all its choices without a scrollbar.
    await page.evaluate(() => window.__quiren.view.setTab("SAT"));
    await settle(page);
    for (const chip of ["#chip-shape", "#chip-color", "#chip-mode", "#chip-quality"]) {
      await click(page, chip);
      await settle(page);
      const fit = await page.evaluate(() => {
        const el = document.getElementById("ctxMenu");
        const r = el.getBoundingClientRect();
        const cut = [...el.querySelectorAll(".cm-choice")].filter((b) => {
          const c = b.getBoundingClientRect();
          return c.top < r.top || c.bottom > r.top + el.clientTop + el.clientHeight + 0.5;
        }).map((b) => b.textContent);
        return { scrolls: el.scrollHeight > el.clientHeight, cut, n: el.querySelectorAll(".cm-choice").length };
      });
      assert.ok(fit.n >= 3, chip + " opened");
      assert.deepEqual({ scrolls: fit.scrolls, cut: fit.cut }, { scrolls: false, cut: [] }, chip);
      await page.keyboard.press("Escape");
      await settle(page);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("level meters: held peak and RMS in dBFS from the editor's event, bars, a clip light that a click resets", { timeout: 60000 }, async () => {
  for (const width of [1040, 780]) {
    const { page, errors, close } = await openPage({ width, height: 560 });
    try {
      const send = (v) => page.evaluate((x) => window.__quiren.bridge.emitFromBackend("meters", x), v);
      const shown = () => page.evaluate(() => Object.fromEntries(["meterInPeak", "meterInRms", "meterOutPeak", "meterOutRms"].map((id) =>
        [id, document.getElementById(id).textContent])));
      const clips = () => page.evaluate(() => ["meterInClip", "meterOutClip"].map((id) => document.getElementById(id).classList.contains("on")));
      await send([-6.02, -8.5, -9.03, -11.2, -3.1, -0.2, -7.4, -5.5, 0, 1]);
      await settle(page);
      assert.deepEqual(await shown(), { meterInPeak: "\u22126.0", meterInRms: "RMS \u22129.0", meterOutPeak: "\u22120.2", meterOutRms: "RMS \u22125.5" }, `at ${width}`);
      assert.deepEqual(await clips(), [false, true]);
      // The bars: RMS fill and peak tick at their share of −60 … 0 dBFS.
      const bars = await page.evaluate(() => [...document.querySelectorAll("#meterIn .mt-bar")].map((b) => {
        const w = b.getBoundingClientRect().width, x0 = b.getBoundingClientRect().left;
        return { rms: b.querySelector(".mt-rms").getBoundingClientRect().width / w, pk: (b.querySelector(".mt-pk").getBoundingClientRect().right - x0) / w };
      }));
      const share = (db) => (db + 60) / 60;
      for (const [i, [pk, rms]] of [[-6.02, -9.03], [-8.5, -11.2]].entries()) {
        assert.ok(Math.abs(bars[i].rms - share(rms)) < 0.02 && Math.abs(bars[i].pk - share(pk)) < 0.03, `bar ${i}: ${JSON.stringify(bars[i])}`);
      }
      // A lower peak stays held; the clip stays lit without new overs, until clicked.
      await send([-20, -20, -23, -23, -20, -20, -23, -23, 0, 0]);
      await settle(page);
      assert.equal((await shown()).meterOutPeak, "\u22120.2");
      assert.deepEqual(await clips(), [false, true]);
      await click(page, "#meterOutClip");
      await settle(page);
      assert.deepEqual(await clips(), [false, false]);
      assert.equal((await shown()).meterOutPeak, "\u221220.0", "a reset lets the held peak go");
      // Malformed payloads change nothing.
      for (const bad of [[1, 2, 3], [-6, -6, -9, -9, -6, -6, -9, -9, 0, 0.5], "x", [-6, -6, -9, -9, -6, -6, -9, NaN, 0, 0]]) await send(bad);
      await settle(page);
      assert.equal((await shown()).meterOutRms, "RMS \u221223.0");
      // Everything in the tab row stays inside the window.
      const right = await page.evaluate(() => Math.max(...[...document.querySelectorAll("#tabs *")].map((e) => e.getBoundingClientRect().right)));
      assert.ok(right <= width, `tab row overflows at ${width}: ${right}`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

test("narrow windows show the short channel labels", { timeout: 60000 }, async () => {
  for (const [width, short] of [[1040, false], [940, true]]) {
    const { page, close } = await openPage({ width, height: 560 });
    try {
      const text = (await page.locator("#bandChan").innerText()).replace(/\s+/g, " ").trim();
      assert.equal(text, short ? "L R ST M S" : "LEFT RIGHT STEREO MID SIDE", `at ${width} px`);
      // Everything in the lower strip stays inside the window.
      const right = await page.evaluate(() => Math.max(...[...document.querySelectorAll("#paneBand *")].map((e) => e.getBoundingClientRect().right)));
      assert.ok(right <= width, `band pane overflows at ${width}: ${right}`);
    } finally {
      await close();
    }
  }
});

test("tabs by click or key: the selection follows to the other layer's slot", { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    const view = () => page.evaluate(() => ({ tab: window.__quiren.view.tab, sel: window.__quiren.view.sel, set: [...window.__quiren.view.selSet] }));
    await page.evaluate(() => window.__quiren.view.setSelection([1, 4], 4));
    await page.focus("#tabSAT");
    await page.keyboard.press("Space");
    await settle(page);
    assert.deepEqual(await view(), { tab: "SAT", sel: 28, set: [28] });
    assert.ok(await page.locator("#paneSat").isVisible() && !(await page.locator("#paneBand").isVisible()));
    assert.equal(await page.locator("#kasVals .vf").count(), 3);
    await page.focus("#tabPULTEC");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.deepEqual(await view(), { tab: "PULTEC", sel: 4, set: [4] });
    await click(page, "#tabBAND");
    await settle(page);
    assert.equal((await view()).tab, "BAND");
    assert.equal(await page.locator("#paneBand .tag").textContent(), "BAND 5");
    // Nothing selected: the band face is hidden.
    await page.evaluate(() => window.__quiren.view.clearSelection());
    await settle(page);
    assert.equal(await page.locator("#paneBand .face").evaluate((e) => getComputedStyle(e).visibility), "hidden");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// Host automation: a parameter changed by the host shows in its control.
// [tab, parameter, value sent by the host, selector, text shown]
const FOLLOWS = [
  ["BAND", "output", -6, "#outVal", "-6.0"],
  ["BAND", "output", -120, "#outVal", "-INF dB"],
  ["BAND", "amount", 150, "#amtVal", "150 %"],
  ["BAND", "b3_gain", -4.2, '#selVals .vf[data-key="gain"] .vf-txt', "\u22124.2"],
  ["BAND", "b3_freq", 2500, '#selVals .vf[data-key="freq"] .vf-txt', "2500.0"],
  ["BAND", "b3_dynThr", -12.5, '#selVals .vf[data-key="thresh"] .vf-txt', "-12.5"],
  ["BAND", "b3_type", choiceNorm(5, 21), "#typeBtn .tb-label", "NOTCH"],
  ["BAND", "b3_chan", choiceNorm(4, 5), "#bandChan .pill.on", "SIDE"],
  ["BAND", "b3_on", true, "#bandPower.on", "POWER"],
  ["BAND", "phaseMode", choiceNorm(2, 4), "#phaseCycle.on", "LIN"],
  ["PULTEC", "plLowBoost", 7.3, "#plLowBoostVal", "7.3"],
  ["PULTEC", "plHighFreq", 1, "#plHighFreqVal", "16 KCS"],
  ["PULTEC", "plAttenSel", 1, "#plAttenSelVal", "20 KCS"],
  ["PULTEC", "pultecUnity", false, "#plVintage.on", "VINTAGE"],
  ["SAT", "satMix", 33, "#mixVal", "33 %"],
  ["SAT", "satMode", 1, "#chip-mode .cv", "DEEP"],
  ["SAT", "satQuality", 0, "#chip-quality .cv", "NORMAL"],
  ["SAT", "kb3_color", choiceNorm(4, 6), "#chip-color .cv", "GRIT"],
  ["SAT", "kb3_q", 2.5, '#kasVals .vf[data-key="q"] .vf-txt', "2.50"],
];

test("every control follows the host's changes", { timeout: 60000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    for (const [tab, name, v, sel, text] of FOLLOWS) {
      await page.evaluate((t) => window.__quiren.view.setTab(t), tab);
      await hostSet(page, name, v);
      await settle(page);
      const shown = (await page.locator(sel).first().innerText()).replace(/\s+/g, " ").trim();
      assert.equal(shown, text, `${name} = ${v}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
