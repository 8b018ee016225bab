// The scope's mouse, wheel and key handling in the built page (standalone, in
// headless Chromium), driven by real input events. What the host would see
// is read from the page's relay traffic: values, drag-start/drag-end pairs
// and native calls.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./scope-harness.mjs";

// Choice indices (display order of the processor's choice lists).
const T = { BELL: 0, LOW_SHELF: 1, LOW_CUT: 2, HIGH_SHELF: 3, HIGH_CUT: 4 };
const TYPE = { BELL: 0, LOW_SHELF: 1, HIGH_SHELF: 2, LOW_CUT: 3, HIGH_CUT: 4 };
const SLOPE_CHOICE = { DB6: 0, DB12: 1, DB18: 2, BRICKWALL: 9 };
const STEREO = 2;

const near = (a, b, rel, msg) => assert.ok(Math.abs(a / b - 1) <= rel, `${msg}: ${a} vs ${b}`);
const nearAbs = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} vs ${b}`);
const pair = ["start", "end"];

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// A fresh page with every band off and the Pultec section off (a flat curve).
async function flatPage() {
  const p = await browser.open();
  await p.allOff();
  await p.global("pultec", false);
  await p.settle();
  return p;
}
const bell = (f, g, q = 1) => ({ typeChoice: T.BELL, slopeChoice: SLOPE_CHOICE.DB12, chanChoice: STEREO, f, g, q, on: true });

test("double-click creates a band at the pointer's frequency, gain 0, one gesture per value, one undo step", { timeout: 120000 }, async () => {
  const cases = [
    { name: "bell mid-scope", tab: "BAND", xFrac: 0.5, gainAt: 0, slot: 0, type: TYPE.BELL },
    { name: "bell above the curve keeps gain 0", tab: "BAND", xFrac: 0.4, gainAt: 4, slot: 0, type: TYPE.BELL },
    { name: "low cut below 12 %", tab: "BAND", xFrac: 0.05, gainAt: 0, slot: 0, type: TYPE.LOW_CUT },
    { name: "high cut above 88 %", tab: "BAND", xFrac: 0.95, gainAt: 0, slot: 0, type: TYPE.HIGH_CUT },
    { name: "saturation low shelf below 12 %", tab: "SAT", xFrac: 0.05, gainAt: 0, slot: 24, type: TYPE.LOW_SHELF },
    { name: "saturation bell", tab: "SAT", xFrac: 0.5, gainAt: 0, slot: 24, type: TYPE.BELL },
  ];
  for (const c of cases) {
    const p = await flatPage();
    try {
      await p.eval((tab) => window.__quiren.view.setTab(tab), c.tab);
      const { W } = await p.geo();
      const x = Math.round(c.xFrac * W), y = await p.Y(c.gainAt);
      const fExpected = Math.min(c.slot >= 24 ? 20000 : 30000, Math.max(c.slot >= 24 ? 20 : 10, await p.eval((x) => window.__quiren.scope.Fof(x), x)));
      await p.clearRec();
      const at = await p.toPage(x, y);
      await p.page.mouse.dblclick(at.x, at.y);
      const b = await p.band(c.slot);
      assert.equal(b.on, true, c.name);
      assert.equal(b.type, c.type, c.name);
      near(b.f, fExpected, 2e-3, c.name + " frequency");
      assert.equal(b.g, 0, c.name + " gain");
      nearAbs(b.q, 1, 1e-6, c.name + " Q");
      const sel = await p.eval(() => ({ sel: window.__quiren.view.sel, set: [...window.__quiren.view.selSet] }));
      assert.deepEqual(sel, { sel: c.slot, set: [c.slot] }, c.name + " selection");
      const g = await p.gestures();
      const prefix = c.slot >= 24 ? "kb1_" : "b1_";
      for (const k of ["freq", "gain", "q"]) assert.deepEqual(g[prefix + k], pair, `${c.name} ${k} gesture`);
      if (c.slot < 24) assert.deepEqual(g.b1_dynRange, pair, c.name + " dynamics defaults");
      // The whole creation is one undo step.
      const undone = await p.eval((slot) => { const m = window.__quiren.model; m.undo.lastWriteT -= 1000; m.undoStep(); return m.band(slot); }, c.slot);
      assert.equal(undone.on, false, c.name + " undo");
    } finally { await p.close(); }
  }
});

test("node drags: frequency and gain follow the mappings, Shift is fine, Control and Alt are Q; one gesture each, one undo step", { timeout: 120000 }, async () => {
  const cases = [
    { name: "plain", dx: 120, dy: -40, mods: [], fine: 1, q: false },
    { name: "shift", dx: 120, dy: -40, mods: ["Shift"], fine: 0.25, q: false },
    { name: "control: Q, down narrows a boost", dx: 30, dy: 50, mods: ["Control"], fine: 1, q: true },
    { name: "control + shift: fine Q", dx: 0, dy: 50, mods: ["Control", "Shift"], fine: 0.25, q: true },
  ];
  for (const c of cases) {
    const p = await flatPage();
    try {
      await p.setBand(2, bell(1000, 3, 1));
      await p.settle();
      const n = await p.node(2);
      const { W, H, dispR } = await p.geo();
      await p.clearRec();
      const k = p.page.keyboard;
      for (const m of c.mods) await k.down(m);
      await p.drag(n.x, n.y, n.x + c.dx, n.y + c.dy, { steps: 12 });
      for (const m of c.mods) await k.up(m);
      const b = await p.band(2);
      const g = await p.gestures();
      if (c.q) {
        near(b.q, Math.exp(c.dy * 0.012 * c.fine), 1e-3, c.name + " Q");
        near(b.f, 1000, 1e-9, c.name + " frequency unchanged");
        nearAbs(b.g, 3, 1e-9, c.name + " gain unchanged");
        assert.deepEqual(g, { b3_freq: pair, b3_gain: pair, b3_q: pair }, c.name + " gestures");
      } else {
        near(b.f, 1000 * Math.pow(3000, (c.dx * c.fine) / W), 1e-3, c.name + " frequency");
        nearAbs(b.g, 3 - (c.dy * c.fine * dispR) / (H / 2 - 20), 0.01, c.name + " gain");
        nearAbs(b.q, 1, 1e-9, c.name + " Q unchanged");
        assert.deepEqual(g, { b3_freq: pair, b3_gain: pair }, c.name + " gestures");
      }
      const undone = await p.eval(() => { const m = window.__quiren.model; m.undo.lastWriteT -= 1000; m.undoStep(); return m.band(2); });
      near(undone.f, 1000, 1e-6, c.name + " undo frequency");
      nearAbs(undone.g, 3, 1e-6, c.name + " undo gain");
      nearAbs(undone.q, 1, 1e-6, c.name + " undo Q");
    } finally { await p.close(); }
  }
});

test("holding Alt during a drag switches to Q; releasing it resumes frequency without a jump", { timeout: 60000 }, async () => {
  const p = await flatPage();
  try {
    await p.setBand(2, bell(1000, 3, 1));
    await p.settle();
    const n = await p.node(2);
    const { W } = await p.geo();
    await p.clearRec();
    const m = p.page.mouse, k = p.page.keyboard;
    await p.moveMouse(n.x, n.y);
    await m.down();
    await p.moveMouse(n.x + 60, n.y, 6);
    await k.down("Alt");
    await p.moveMouse(n.x + 60, n.y + 40, 8); // the first move only takes the new reference
    await k.up("Alt");
    await p.moveMouse(n.x + 120, n.y + 40, 6);
    await m.up();
    const b = await p.band(2);
    near(b.f, 1000 * Math.pow(3000, 120 / W), 1e-3, "frequency");
    nearAbs(b.g, 3, 1e-9, "gain untouched by the vertical Q travel");
    near(b.q, Math.exp(35 * 0.012), 1e-3, "Q from the travel after the first move");
    assert.deepEqual(await p.gestures(), { b3_freq: pair, b3_gain: pair, b3_q: pair });
  } finally { await p.close(); }
});

test("the wheel over a node steps its Q, each notch one gesture", { timeout: 60000 }, async () => {
  const cases = [
    { name: "up", dy: -100, shift: false, factor: 1.08 },
    { name: "down", dy: 100, shift: false, factor: 0.93 },
    { name: "shift up", dy: -100, shift: true, factor: Math.pow(1.08, 0.25) },
  ];
  const p = await flatPage();
  try {
    for (const c of cases) {
      await p.setBand(2, bell(1000, 3, 2));
      await p.settle();
      const n = await p.node(2);
      await p.moveMouse(n.x, n.y);
      await p.clearRec();
      if (c.shift) await p.page.keyboard.down("Shift");
      await p.page.mouse.wheel(0, c.dy);
      await p.page.waitForFunction((q) => Math.abs(window.__quiren.model.band(2).q - q) > 1e-9, 2, { timeout: 5000 });
      if (c.shift) await p.page.keyboard.up("Shift");
      near((await p.band(2)).q, 2 * c.factor, 1e-6, c.name);
      assert.deepEqual(await p.gestures(), { b3_q: pair }, c.name);
    }
  } finally { await p.close(); }
});

// Four bells in a row; their nodes sit on the summed curve.
async function fourBands(p) {
  const set = [[0, 100, 3], [1, 300, -3], [2, 1000, 4], [3, 3000, -2]];
  for (const [i, f, g] of set) await p.setBand(i, bell(f, g, 2));
  await p.settle();
}
const selection = (p) => p.eval(() => ({ sel: window.__quiren.view.sel, set: [...window.__quiren.view.selSet].sort((a, b) => a - b) }));

test("rubber band selects the nodes inside it; a group drag keeps the members' offsets", { timeout: 60000 }, async () => {
  const p = await flatPage();
  try {
    await fourBands(p);
    const top = await p.Y(5.5), bottom = await p.Y(-5.5);
    await p.drag(await p.X(180), top, await p.X(1600), bottom);
    assert.deepEqual(await selection(p), { sel: 1, set: [1, 2] });

    const { W, H, dispR } = await p.geo();
    const n = await p.node(2);
    await p.clearRec();
    await p.drag(n.x, n.y, n.x + 80, n.y - 30, { steps: 8 });
    const r = Math.pow(3000, 80 / W), d = (30 * dispR) / (H / 2 - 20);
    const [b2, b3, b1, b4] = [await p.band(1), await p.band(2), await p.band(0), await p.band(3)];
    near(b3.f, 1000 * r, 1e-3, "dragged frequency");
    near(b2.f, 300 * r, 1e-3, "member frequency");
    nearAbs(b3.g, 4 + d, 0.01, "dragged gain");
    nearAbs(b2.g, -3 + d, 0.01, "member gain");
    for (const [b, f, g] of [[b1, 100, 3], [b4, 3000, -2]]) { near(b.f, f, 1e-9, "outside the group"); nearAbs(b.g, g, 1e-9, "outside the group"); }
    assert.deepEqual(await p.gestures(), { b3_freq: pair, b3_gain: pair, b2_freq: pair, b2_gain: pair });
    assert.deepEqual(await selection(p), { sel: 2, set: [1, 2] });

    // A rubber band around nothing keeps the selection; a click on empty space clears it.
    await p.drag(await p.X(12), top, await p.X(20), top + 30);
    assert.deepEqual((await selection(p)).set, [1, 2]);
    await p.drag(await p.X(20), top, await p.X(20), top);
    assert.deepEqual((await selection(p)).set, []);
  } finally { await p.close(); }
});

test("Delete switches off every selected band; other keys with a multi-selection clear it", { timeout: 60000 }, async () => {
  const p = await flatPage();
  try {
    await fourBands(p);
    await p.drag(await p.X(20), await p.Y(5.5), await p.X(1600), await p.Y(-5.5));
    assert.deepEqual((await selection(p)).set, [0, 1, 2]);
    await p.page.keyboard.press("Delete");
    const on = await p.eval(() => [0, 1, 2, 3].map((i) => window.__quiren.model.band(i).on));
    assert.deepEqual(on, [false, false, false, true]);
    // The BAND panel shows the primary band's new state, so its POWER button
    // is the one click that switches it back on (not a second "off").
    await p.settle();
    const shown = () => p.eval(() => ({
      power: document.getElementById("bandPower").classList.contains("on"),
      status: document.getElementById("status").textContent.split(" · ")[1],
    }));
    assert.deepEqual(await shown(), { power: false, status: "1 BANDS ON" }, "after Delete");
    const primary = (await selection(p)).sel;
    await p.page.click("#bandPower");
    assert.equal((await p.band(primary)).on, true, "POWER after Delete switches the band on");
    await p.settle();
    assert.deepEqual(await shown(), { power: true, status: "2 BANDS ON" }, "after POWER");

    await fourBands(p);
    await p.drag(await p.X(20), await p.Y(5.5), await p.X(1600), await p.Y(-5.5));
    await p.page.keyboard.press("Shift");
    assert.deepEqual((await selection(p)).set, [0, 1, 2], "a modifier alone keeps it");
    await p.page.keyboard.press("a");
    assert.deepEqual((await selection(p)).set, [], "another key clears it");
  } finally { await p.close(); }
});

test("Alt shortcuts on a node: off, type cycle, slope cycle", { timeout: 60000 }, async () => {
  const cases = [
    { name: "Alt: off", mods: ["Alt"], band: bell(1000, 3), expect: (b) => b.on === false },
    { name: "Alt+Control: bell to low shelf", mods: ["Alt", "Control"], band: bell(1000, 3), expect: (b) => b.on && b.type === TYPE.LOW_SHELF },
    { name: "Alt+Control: high cut back to bell", mods: ["Alt", "Control"], band: { ...bell(1000, 0), typeChoice: T.HIGH_CUT }, expect: (b) => b.type === TYPE.BELL },
    { name: "Alt+Shift: bell 12 to 18 dB/oct", mods: ["Alt", "Shift"], band: bell(1000, 3), expect: (b) => b.slope === 4 },
    { name: "Alt+Shift: low cut brickwall to 6 dB/oct", mods: ["Alt", "Shift"], band: { ...bell(300, 0), typeChoice: T.LOW_CUT, slopeChoice: SLOPE_CHOICE.BRICKWALL }, expect: (b) => b.type === TYPE.LOW_CUT && b.slope === 3 },
    { name: "Alt+Shift: a shelf keeps its slope", mods: ["Alt", "Shift"], band: { ...bell(1000, 3), typeChoice: T.HIGH_SHELF }, expect: (b) => b.slope === 0 },
  ];
  for (const c of cases) {
    const p = await flatPage();
    try {
      await p.eval(() => window.__quiren.view.clearSelection());
      await p.setBand(2, c.band);
      await p.settle();
      const n = await p.node(2);
      const at = await p.toPage(n.x, n.y);
      for (const m of c.mods) await p.page.keyboard.down(m);
      await p.page.mouse.click(at.x, at.y);
      for (const m of c.mods) await p.page.keyboard.up(m);
      const b = await p.band(2);
      assert.ok(c.expect(b), c.name + ": " + JSON.stringify(b));
      assert.deepEqual(await selection(p), { sel: 2, set: [2] }, c.name + " selects the band");
    } finally { await p.close(); }
  }
});

test("hold-to-solo calls soloBand with the band and −1 on release or when the SAT tab opens", { timeout: 60000 }, async () => {
  for (const ending of ["release", "SAT tab"]) {
    const p = await flatPage();
    try {
      await p.setBand(2, bell(1000, 3, 1));
      await p.settle();
      const n = await p.node(2);
      await p.moveMouse(n.x + 10, n.y + 10);
      await p.page.waitForFunction(() => !document.querySelector(".node-toolbar").hidden, null, { timeout: 5000 });
      const box = await p.page.locator(".nt-solo").boundingBox();
      await p.clearRec();
      await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await p.page.mouse.down();
      assert.deepEqual(await p.natives("soloBand"), [[2]], ending);
      await p.page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2, { steps: 4 });
      near((await p.band(2)).f, 1000 * Math.pow(3000, 40 / 800), 1e-3, ending + " frequency while held");
      if (ending === "release") await p.page.mouse.up();
      else await p.eval(() => window.__quiren.view.setTab("SAT"));
      assert.deepEqual(await p.natives("soloBand"), [[2], [-1]], ending);
      const g = await p.gestures();
      assert.deepEqual(g, { b3_freq: pair, b3_q: pair }, ending + " gestures");
      if (ending !== "release") await p.page.mouse.up();
      assert.deepEqual(await p.natives("soloBand"), [[2], [-1]], ending + ": nothing more after the release");
    } finally { await p.close(); }
  }
});

test("the SAT tab edits the saturation layer and refuses a sixth band", { timeout: 60000 }, async () => {
  const p = await flatPage();
  try {
    await p.setBand(2, bell(1000, 4, 1));
    for (let i = 0; i < 5; i++) await p.setBand(24 + i, { typeChoice: T.BELL, f: 60 * Math.pow(3, i), g: 3, q: 1, on: true });
    await p.eval(() => window.__quiren.view.setTab("SAT"));
    await p.settle();
    const { W } = await p.geo();
    const kasOn = () => p.eval(() => { let n = 0; for (let i = 24; i < 48; i++) if (window.__quiren.model.band(i).on) n++; return n; });
    // Five on: no add handle, no double-click creation.
    const x = Math.round(0.93 * W);
    const onCurve = (x) => p.eval((x) => window.__quiren.scope.Y(window.__quiren.scope.editCurveAt(x)), x);
    let y = await onCurve(x);
    await p.moveMouse(x, y);
    assert.equal(await p.eval(() => window.__quiren.scope.ix.hoverHandle()), null, "no add handle");
    const at = await p.toPage(x, y);
    await p.page.mouse.dblclick(at.x, at.y);
    assert.equal(await kasOn(), 5, "no sixth saturation band");
    // The equaliser node is not a target here: pressing on it does not drag it.
    const eqNode = await p.node(2);
    await p.drag(eqNode.x, eqNode.y, eqNode.x + 60, eqNode.y);
    near((await p.band(2)).f, 1000, 1e-9, "equaliser band untouched");
    // A saturation node is.
    const kn = await p.node(26);
    await p.drag(kn.x, kn.y, kn.x + 50, kn.y);
    near((await p.band(26)).f, 540 * Math.pow(1000, 50 / W), 1e-3, "saturation band dragged over its own range");
    // With four on, the add handle returns.
    await p.setBand(28, { on: false });
    await p.settle();
    y = await onCurve(x);
    await p.moveMouse(x - 5, y);
    await p.moveMouse(x, y);
    assert.notEqual(await p.eval(() => window.__quiren.scope.ix.hoverHandle()), null, "add handle with four bands on");
  } finally { await p.close(); }
});

test("right-click on a node opens the band menu for it; the browser's own menu never opens", { timeout: 60000 }, async () => {
  const p = await flatPage();
  try {
    await fourBands(p);
    await p.eval(() => { window.__ctx = []; window.addEventListener("contextmenu", (e) => window.__ctx.push(e.defaultPrevented)); });
    const n = await p.node(3);
    const at = await p.toPage(n.x, n.y);
    await p.page.mouse.click(at.x, at.y, { button: "right" });
    const empty = await p.toPage(await p.X(20), await p.Y(5.5));
    await p.page.mouse.click(empty.x, empty.y, { button: "right" });
    const r = await p.eval(() => ({ menus: window.__menus, ctx: window.__ctx }));
    assert.deepEqual(r.menus.map((m) => m.slot), [3]);
    assert.ok(Math.abs(r.menus[0].x - at.x) < 1 && Math.abs(r.menus[0].y - at.y) < 1, "menu at the pointer");
    assert.deepEqual(r.ctx, [true, true]);
    assert.deepEqual(await selection(p), { sel: 3, set: [3] });
  } finally { await p.close(); }
});

test("node toolbar: the range pill drags the dynamic range (and Q with Control), its wheel steps Q, double-click resets; delete switches off only its band", { timeout: 60000 }, async () => {
  const p = await flatPage();
  try {
    await fourBands(p);
    await p.setBand(2, { dynRange: 0 });
    await p.eval(() => window.__quiren.model.B(2).dynOn.setValue(false));
    await p.settle();
    const showFor = async (i) => {
      const n = await p.node(i);
      await p.moveMouse(n.x + 6, n.y + 6);
      await p.page.waitForFunction((i) => window.__quiren.scope.toolbar.band === i, i, { timeout: 5000 });
    };
    await showFor(2);
    const pill = await p.page.locator(".nt-dyn").boundingBox();
    const cx = pill.x + pill.width / 2, cy = pill.y + pill.height / 2;
    await p.clearRec();
    await p.page.mouse.move(cx, cy);
    await p.page.mouse.down();
    await p.page.mouse.move(cx, cy - 30, { steps: 5 });
    await p.page.mouse.up();
    const after = await p.eval(() => { const s = window.__quiren.model.B(2); return { range: s.dynRange.getScaledValue(), dynOn: s.dynOn.getValue(), text: document.querySelector(".nt-dyn").textContent }; });
    nearAbs(after.range, 6, 1e-6, "0.2 dB per pixel, up is positive");
    assert.equal(after.dynOn, true, "a range switches the band's dynamics on");
    const g = await p.gestures();
    for (const k of ["b3_dynRange", "b3_q", "b3_freq"]) assert.deepEqual(g[k], pair, k);

    const centre = async (sel) => { const b = await p.page.locator(sel).boundingBox(); return [b.x + b.width / 2, b.y + b.height / 2]; };
    await showFor(2); // the pointer left the bar: it hid
    await p.page.mouse.move(...(await centre(".nt-dyn")));
    await p.page.mouse.wheel(0, -100);
    await p.page.waitForFunction(() => Math.abs(window.__quiren.model.band(2).q - 2) > 1e-9, null, { timeout: 5000 });
    near((await p.band(2)).q, 2 * 1.08, 1e-6, "pill wheel");
    // With Control the vertical travel is Q, as in a node drag (down narrows a boost).
    const [px, py] = await centre(".nt-dyn");
    await p.page.keyboard.down("Control");
    await p.page.mouse.move(px, py);
    await p.page.mouse.down();
    await p.page.mouse.move(px, py + 20, { steps: 4 });
    await p.page.mouse.up();
    await p.page.keyboard.up("Control");
    near((await p.band(2)).q, 2 * 1.08 * Math.exp(20 * 0.012), 1e-6, "pill Q drag");
    nearAbs(await p.eval(() => window.__quiren.model.B(2).dynRange.getScaledValue()), 6, 1e-6, "the range stays");
    await showFor(2);
    await p.settle();
    await p.page.mouse.dblclick(...(await centre(".nt-dyn")));
    nearAbs(await p.eval(() => window.__quiren.model.B(2).dynRange.getScaledValue()), 0, 1e-9, "double-click resets the range");

    // Delete on a band outside a multi-selection switches off that band only.
    await p.eval(() => window.__quiren.view.setSelection([0, 1], 0));
    await showFor(3);
    const del = await p.page.locator(".nt-del").boundingBox();
    await p.page.mouse.click(del.x + del.width / 2, del.y + del.height / 2);
    const on = await p.eval(() => [0, 1, 2, 3].map((i) => window.__quiren.model.band(i).on));
    assert.deepEqual(on, [true, true, true, false]);
  } finally { await p.close(); }
});
