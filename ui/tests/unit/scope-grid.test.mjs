// The grid bitmap is kept while its layout's key stays the same, so the key
// must hold everything the grid painter draws from: two ranges with one key
// paint the same calls. The labels' baselines sit on whole device pixels,
// within half a device pixel of where the range puts them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { makeGeometry, glideRange, gridGains } from "../../src/view/scope/geometry.js";
import { gridLayout, drawGrid } from "../../src/view/scope/render.js";

// A 2D context that writes down every call and property set.
function recorder() {
  const log = [];
  return new Proxy({ log }, {
    get: (t, k) => (k === "log" ? log : (...a) => log.push([k, ...a])),
    set: (t, k, v) => { log.push(["=" + String(k), v]); return true; },
  });
}
const theme = { minor: "m", zero: "z", text: "t" };

test("one key, one painting; labels on whole device pixels", () => {
  for (const d of [1, 1.25, 2]) {
    for (const [from, to] of [[6, 12], [12, 6], [3, 30], [30, 6]]) {
      const seen = new Map();
      let rv = from, steps = 0;
      while (steps++ < 200) {
        const geo = makeGeometry(1020, 440, rv);
        const layout = gridLayout(geo, to, d);
        const ctx = recorder();
        drawGrid(ctx, geo, layout, theme);
        const calls = JSON.stringify(ctx.log);
        if (seen.has(layout.key)) assert.equal(calls, seen.get(layout.key), `range ${rv}, dpr ${d}: same key, other painting`);
        else seen.set(layout.key, calls);
        gridGains(to).forEach((g, i) => {
          const y = layout.labels[i] * d;
          assert.equal(y, Math.round(y), `label ${g} at dpr ${d} on a device pixel`);
          assert.ok(Math.abs(layout.labels[i] - (geo.Y(g) - 3)) <= 0.5 / d + 1e-9, `label ${g} within half a device pixel`);
        });
        if (rv === to) break;
        rv = glideRange(rv, to);
      }
      assert.ok(seen.size < steps, `${from} → ${to} at dpr ${d}: ${seen.size} paintings for ${steps} frames`);
    }
  }
});

test("a line moving by a whole pixel changes the key", () => {
  const a = gridLayout(makeGeometry(1020, 440, 6), 6), b = gridLayout(makeGeometry(1020, 440, 6.2), 6);
  assert.notDeepEqual(a.lines, b.lines);
  assert.notEqual(a.key, b.key);
  assert.notEqual(gridLayout(makeGeometry(1020, 440, 6), 12).key, a.key, "the range's labels are part of the key");
});
