// The popup menus in headless Chromium: each opens inside the window at the
// page's edges, closes by each rule, and its action is undone by one UNDO.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, values, hostSet, box, click, settle, choiceNorm } from "./panels.harness.mjs";

const EDGE = 8;
const menuBox = (page) => page.evaluate(() => {
  const el = document.getElementById("ctxMenu");
  if (getComputedStyle(el).display === "none") return null;
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, right: r.right, bottom: r.bottom, text: el.innerText.replace(/\s+/g, " ").trim(), mode: window.__quiren.menus.state.cmMode };
});
const expanded = (page) => page.evaluate(() => [...document.querySelectorAll('[aria-expanded="true"], .open')].map((e) => e.id));

function assertInside(m, W, H, what) {
  assert.ok(m, what + ": menu not open");
  assert.ok(m.x >= EDGE - 0.5 && m.y >= EDGE - 0.5 && m.right <= W - EDGE + 0.5 && m.bottom <= H - EDGE + 0.5,
    `${what}: menu ${JSON.stringify(m)} not 8 px inside ${W} x ${H}`);
}

// The anchored menus: how to get to the opener and how the menu hangs from it.
const ANCHORED = [
  { mode: "preset", tab: "BAND", opener: "#presetChip", below: true, text: /^PRESET DEFAULT VERSION 1\.4\.0$/ },
  { mode: "type", tab: "BAND", opener: "#typeBtn", below: false, text: /^EQ · TYPE BELL LOW SHELF LOW CUT HIGH SHELF HIGH CUT NOTCH BAND PASS TILT SHELF FLAT TILT$/ },
  { mode: "shape", tab: "SAT", opener: "#chip-shape", below: false, text: /^SHAPE BELL LS HS$/ },
  { mode: "color", tab: "SAT", opener: "#chip-color", below: false, text: /^TEXTURE CLEAN WARM GLOW SILK GRIT EDGE$/ },
  { mode: "mode", tab: "SAT", opener: "#chip-mode", below: false, text: /^DEPTH SOFT MID DEEP$/ },
  { mode: "quality", tab: "SAT", opener: "#chip-quality", below: false, text: /^OS NORMAL GOOD BEST$/ },
];

test("each anchored menu opens inside the window, hanging from its opener", { timeout: 90000 }, async () => {
  // A roomy window and a narrow, short one that pushes menus against the edges.
  for (const [W, H] of [[1040, 620], [720, 330]]) {
    const { page, errors, close } = await openPage({ width: W, height: H });
    try {
      for (const m of ANCHORED) {
        await page.evaluate((t) => window.__quiren.view.setTab(t), m.tab);
        await settle(page);
        await click(page, m.opener);
        await settle(page);
        const mb = await menuBox(page);
        assertInside(mb, W, H, `${m.mode} at ${W} x ${H}`);
        assert.equal(mb.mode, m.mode);
        assert.match(mb.text, m.text);
        const a = await box(page, m.opener);
        // Centred on the opener unless clamped; 8 px below (preset) or above it unless clamped.
        const cx = (mb.x + mb.right) / 2, ax = a.x + a.width / 2;
        if (mb.x > EDGE + 0.5 && mb.right < W - EDGE - 0.5) assert.ok(Math.abs(cx - ax) <= 1, `${m.mode}: not centred (${cx} vs ${ax})`);
        if (m.below) { if (mb.bottom < H - EDGE - 0.5) assert.ok(Math.abs(mb.y - (a.y + a.height + EDGE)) <= 1, `${m.mode}: not 8 px below`); }
        else if (mb.y > EDGE + 0.5) assert.ok(Math.abs(mb.bottom - (a.y - EDGE)) <= 1, `${m.mode}: not 8 px above (${mb.bottom} vs ${a.y})`);
        assert.deepEqual(await expanded(page), [m.opener.slice(1)], `${m.mode}: opener not marked expanded`);
        await page.keyboard.press("Escape");
      }
      // The context menu at the pointer, at each corner of the window.
      for (const [x, y] of [[2, 2], [W - 3, 2], [2, H - 3], [W - 3, H - 3]]) {
        await page.evaluate(([px, py]) => window.__quiren.view.openBandContextMenu(2, px, py), [x, y]);
        const mb = await menuBox(page);
        assertInside(mb, W, H, `context at ${x},${y} in ${W} x ${H}`);
        if (x < W / 2 && mb.bottom < H - EDGE - 0.5) assert.equal(mb.y, Math.max(EDGE, y), "top left corner not at the pointer");
        await page.keyboard.press("Escape");
      }
      // An anchored menu follows a resize.
      await page.evaluate(() => window.__quiren.view.setTab("BAND"));
      await click(page, "#typeBtn");
      await page.setViewportSize({ width: W - 200, height: H });
      await settle(page);
      assertInside(await menuBox(page), W - 200, H, "type picker after resize");
      await page.keyboard.press("Escape");
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
});

// Closing rules, for every menu: Escape, a press outside, a second click on
// the opener (anchored menus), choosing an item. None but choosing changes a
// parameter.
const RULES = ["escape", "outside", "opener", "choose"];
const CHOOSE = { preset: "DEFAULT", type: "NOTCH", shape: "HS", color: "GRIT", mode: "DEEP", quality: "BEST", context: "SIDE" };

test("every menu closes by each closing rule, and only choosing acts", { timeout: 120000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    const watched = ["b3_type", "b3_chan", "kb3_type", "kb3_color", "satMode", "satQuality", "output"];
    for (const m of [...ANCHORED, { mode: "context", tab: "BAND" }]) {
      for (const rule of RULES) {
        if (rule === "opener" && m.mode === "context") continue;
        await page.evaluate((t) => window.__quiren.view.setTab(t), m.tab);
        await hostSet(page, "output", -3);
        await settle(page);
        if (m.mode === "context") await page.evaluate(() => window.__quiren.view.openBandContextMenu(2, 300, 150));
        else await click(page, m.opener);
        await settle(page);
        assert.ok(await menuBox(page), `${m.mode}/${rule}: did not open`);
        const before = await values(page, watched);
        if (rule === "escape") await page.keyboard.press("Escape");
        else if (rule === "outside") await page.mouse.click(5, 200);
        else if (rule === "opener") await click(page, m.opener);
        else await page.locator("#ctxMenu [data-act]", { hasText: new RegExp("^" + CHOOSE[m.mode] + "$") }).first().click();
        await settle(page);
        assert.equal(await menuBox(page), null, `${m.mode}/${rule}: still open`);
        assert.deepEqual(await expanded(page), [], `${m.mode}/${rule}: opener still marked`);
        const after = await values(page, watched);
        if (rule !== "choose") assert.deepEqual(after, before, `${m.mode}/${rule}: closing changed something`);
        else assert.notDeepEqual(after, before, `${m.mode}: choosing did nothing`);
      }
    }
    // A click inside the menu outside any item does nothing and keeps it open.
    await click(page, "#presetChip");
    await page.locator("#ctxMenu .cm-head").click();
    assert.ok(await menuBox(page));
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// Actions: open, choose, check the backend, one UNDO restores it.
const ACTIONS = [
  { name: "DEFAULT", tab: "BAND", set: { b3_gain: 6, output: -3, b3_on: true }, open: (p) => click(p, "#presetChip"), item: "DEFAULT",
    expect: { b3_gain: 0, output: 0, b3_on: false } },
  { name: "type picker", tab: "BAND", set: { b3_type: 0 }, open: (p) => click(p, "#typeBtn"), item: "LOW SHELF", expect: { b3_type: choiceNorm(1, 21) } },
  { name: "SHAPE", tab: "SAT", set: { kb3_type: 0 }, open: (p) => click(p, "#chip-shape"), item: "LS", expect: { kb3_type: choiceNorm(1, 21) } },
  { name: "TEXTURE", tab: "SAT", set: { kb3_color: 0 }, open: (p) => click(p, "#chip-color"), item: "SILK", expect: { kb3_color: choiceNorm(3, 6) } },
  { name: "DEPTH", tab: "SAT", set: { satMode: 0 }, open: (p) => click(p, "#chip-mode"), item: "DEEP", expect: { satMode: 1 } },
  { name: "OS", tab: "SAT", set: { satQuality: 0 }, open: (p) => click(p, "#chip-quality"), item: "BEST", expect: { satQuality: 1 } },
  { name: "context: BELL SLOPE BRICKWALL", tab: "BAND", set: { b3_type: 0, b3_slope: 0, b3_on: true },
    open: (p) => p.evaluate(() => window.__quiren.view.openBandContextMenu(2, 400, 100)), item: "BRICKWALL", expect: { b3_slope: 1 } },
  { name: "context: type", tab: "BAND", set: { b3_type: 0, b3_on: true },
    open: (p) => p.evaluate(() => window.__quiren.view.openBandContextMenu(2, 400, 100)), item: "HIGH CUT", expect: { b3_type: choiceNorm(4, 21) } },
  { name: "context: cut SLOPE", tab: "BAND", set: { b3_type: choiceNorm(2, 21), b3_slope: 0, b3_on: true },
    open: (p) => p.evaluate(() => window.__quiren.view.openBandContextMenu(2, 400, 100)), item: "48 dB", expect: { b3_slope: choiceNorm(6, 10) } },
  { name: "context: channel", tab: "BAND", set: { b3_chan: 0, b3_on: true },
    open: (p) => p.evaluate(() => window.__quiren.view.openBandContextMenu(2, 400, 100)), item: "MID", expect: { b3_chan: choiceNorm(3, 5) } },
  { name: "context: saturation TEXTURE", tab: "SAT", set: { kb3_color: 0, kb3_on: true },
    open: (p) => p.evaluate(() => window.__quiren.view.openBandContextMenu(26, 400, 100)), item: "EDGE", expect: { kb3_color: 1 } },
  { name: "the scope's right-click on a node", tab: "BAND", set: { b3_on: true, b3_chan: 0 },
    open: async (p) => {
      // The node has come to rest where it is drawn.
      await p.waitForFunction(() => window.__quiren.model.band(2).on && !window.__quiren.scope.sc.moving, null, { timeout: 10000 });
      const c = await box(p, "#scope");
      const n = await p.evaluate(() => window.__quiren.scope.nodeXY(2));
      await p.mouse.click(c.x + n.x, c.y + n.y, { button: "right" });
    }, item: "SIDE", expect: { b3_chan: choiceNorm(4, 5) } },
  { name: "context: BAND OFF", tab: "BAND", set: { b3_on: true },
    open: (p) => p.evaluate(() => window.__quiren.view.openBandContextMenu(2, 400, 100)), item: "BAND OFF", expect: { b3_on: false } },
  { name: "type button right-click: BANDS OFF (3)", tab: "BAND",
    set: { b1_on: true, b2_on: true, b3_on: true, b4_on: true },
    before: (p) => p.evaluate(() => window.__quiren.view.setSelection([0, 1, 2], 2)),
    open: (p) => click(p, "#typeBtn", { button: "right" }), item: "BANDS OFF (3)", expect: { b1_on: false, b2_on: false, b3_on: false, b4_on: true } },
];

test("each menu's action reaches the backend and one UNDO takes it back", { timeout: 120000 }, async () => {
  const { page, errors, close } = await openPage();
  try {
    for (const a of ACTIONS) {
      await page.evaluate((t) => { window.__quiren.view.setTab(t); window.__quiren.view.select(t === "SAT" ? 26 : 2); }, a.tab);
      for (const [n, v] of Object.entries(a.set)) await hostSet(page, n, v);
      if (a.before) await a.before(page);
      // The action starts an undo step of its own, as after a pause.
      await page.evaluate(() => { window.__quiren.model.undo.lastWriteT = -Infinity; });
      await settle(page);
      const names = Object.keys(a.expect);
      const before = await values(page, [...names, ...Object.keys(a.set)]);
      await a.open(page);
      await settle(page);
      await page.locator("#ctxMenu [data-act]", { hasText: new RegExp("^" + a.item.replace(/[()]/g, "\\$&") + "$") }).first().click();
      await page.waitForFunction(() => getComputedStyle(document.getElementById("ctxMenu")).display === "none", null, { timeout: 5000 });
      await settle(page);
      assert.deepEqual(await values(page, names), a.expect, a.name);
      await click(page, "#undoBtn");
      await settle(page);
      const restored = await values(page, Object.keys(before));
      for (const [n, v] of Object.entries(before)) assert.ok(Math.abs(restored[n] - v) < 1e-6 || restored[n] === v, `${a.name}: UNDO left ${n} = ${restored[n]}, was ${v}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
