// The scope keeps the curves that did not change as a bitmap and strokes only
// the rest. After every step of a sequence of edits (real pointer drags of
// one node and then another, edits of a band that is not dragged, a band
// switched off, a type change, a hover, undo, a new display range) the
// canvas holds exactly the pixels of painting every curve again, each
// outline traced afresh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBrowser } from "./scope-harness.mjs";

const T = { BELL: 0, LOW_SHELF: 1 };
const SLOPE_CHOICE = { DB12: 1 };
const CHAN = { LEFT: 0, STEREO: 2 };

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const bell = (f, g, chanChoice = CHAN.STEREO) => ({ typeChoice: T.BELL, slopeChoice: SLOPE_CHOICE.DB12, chanChoice, f, g, q: 1, on: true });

// Keeps the scope canvas's pixels in the page under `slot` (they stay there:
// carrying two million values to the test per step would take minutes) and
// returns how many curves its last painting took from the kept bitmap.
const keepCanvas = (p, slot) => p.eval((slot) => {
  const c = document.getElementById("scope");
  (window.__canvasSlots ??= {})[slot] = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  return window.__quiren.scope.curveCache.reused;
}, slot);
// How many channel values of the two kept canvases differ (-1: sizes differ).
const differingValues = (p) => p.eval(() => {
  const { kept, full } = window.__canvasSlots;
  if (kept.length !== full.length || kept.length === 0) return -1;
  let n = 0;
  for (let i = 0; i < kept.length; i++) if (kept[i] !== full[i]) n++;
  return n;
});

async function sameAsFullPaint(p, step) {
  const reused = await keepCanvas(p, "kept");
  await p.eval(() => { window.__quiren.scope.curveCache.enabled = false; });
  await p.settle();
  const fullReused = await keepCanvas(p, "full");
  await p.eval(() => { window.__quiren.scope.curveCache.enabled = true; });
  await p.settle();
  assert.equal(fullReused, 0, step + ": the reference paints every curve");
  const differing = await differingValues(p);
  assert.equal(differing, 0, `${step}: ${differing} channel values differ from painting every curve`);
  return reused;
}

test("a drag strokes only what moved, and every frame equals painting every curve", { timeout: 180000 }, async () => {
  const p = await browser.open();
  try {
    await p.allOff();
    await p.global("pultec", false);
    const setting = [[0, bell(60, 3)], [1, bell(200, -2.5)], [2, bell(700, 2)], [3, bell(2500, -2)], [4, bell(8000, 3)],
      [5, bell(400, 2, CHAN.LEFT)]];
    for (const [i, b] of setting) await p.setBand(i, b);
    await p.eval(() => window.__quiren.view.select(2));
    await p.settle();
    await sameAsFullPaint(p, "the setting");
    const reused = [];
    // Horizontal drags keep the gains (and so the AUTO range) where they are.
    const dragNode = async (i, dx, steps = 12) => {
      const n = await p.node(i);
      await p.drag(n.x, n.y, n.x + dx, n.y, { steps });
      await p.settle();
    };
    const steps = [
      ["drag of band 3", () => dragNode(2, 90)],
      ["drag of band 3 back", () => dragNode(2, -140)],
      ["drag of band 5", () => dragNode(4, -60)],
      ["gain of band 1, not dragged", () => p.setBand(0, { g: -1.5 })],
      ["band 2 off", () => p.setBand(1, { on: false })],
      ["band 2 on again", () => p.setBand(1, { on: true })],
      ["band 4 becomes a low shelf", () => p.setBand(3, { typeChoice: T.LOW_SHELF })],
      ["the left band's frequency", () => p.setBand(5, { f: 900 })],
      ["a hover over the scope", () => p.moveMouse(30, 30, 5)],
      ["undo of the last drag", () => p.eval(() => { const m = window.__quiren.model; m.undo.lastWriteT -= 1000; m.undoStep(); })],
      ["drag of band 3 after the undo", () => dragNode(2, 50)],
      // Unchanged curves under a new mapping: nothing drawn before may be reused.
      ["the display range set to 3 dB", () => p.eval(() => document.querySelector(".scope-range").click())],
      ["drag of band 5 at that range", () => dragNode(4, 40)],
    ];
    for (const [name, run] of steps) {
      await run();
      await p.settle();
      reused.push([name, await sameAsFullPaint(p, name)]);
    }
    // The kept bitmap was really used: a drag's last frames take the curves
    // drawn below the dragged one from it.
    for (const [name, n] of reused.filter(([name]) => name.startsWith("drag"))) assert.ok(n > 0, name + " reused " + n);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
