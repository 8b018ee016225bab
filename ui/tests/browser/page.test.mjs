// Loads the built page in headless Chromium without any backend and checks
// that it starts in standalone mode, seeds its states and draws.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { resolve } from "node:path";
import { launchChromium } from "../support/chromium.mjs";

const uiDir = new URL("../..", import.meta.url).pathname;
const pageDir = resolve(process.env.QUIREN_PAGE_DIR || new URL("../../dist", import.meta.url).pathname);

// The editor's helper serves the page with this policy; the page must run
// under it (its design module is WebAssembly).
const helperSource = readFileSync(resolve(uiDir, "../webview-helper/main.cpp"), "utf8");
const cspMatch = /kContentSecurityPolicy\s*=\s*((?:"[^"]*"\s*)+);/.exec(helperSource);
const CSP = cspMatch ? cspMatch[1].match(/"([^"]*)"/g).map((q) => q.slice(1, -1)).join("") : null;

function serve(dir) {
  return new Promise((res) => {
    const server = createServer((req, rsp) => {
      const path = req.url === "/" ? "/index.html" : req.url;
      // The bridge scripts are served when they exist, as the editor does;
      // without a backend the page must run either way.
      const files = { "/index.html": [resolve(dir, "index.html"), "text/html"],
        "/juce-frontend.js": [resolve(uiDir, "juce-frontend.js"), "text/javascript"],
        "/check_native_interop.js": [resolve(uiDir, "check_native_interop.js"), "text/javascript"] };
      const hit = files[path];
      if (!hit || !existsSync(hit[0])) { rsp.writeHead(404); rsp.end(); return; }
      rsp.writeHead(200, { "content-type": hit[1], ...(CSP ? { "content-security-policy": CSP.replace(/juce:/g, "'self'") } : {}) });
      rsp.end(readFileSync(hit[0]));
    });
    server.listen(0, "127.0.0.1", () => res(server));
  });
}

// Served over http like the editor's resource provider (bridge scripts
// available), and opened as a file (module imports blocked: the page must fall
// back to its own state API).
for (const via of ["http", "file"]) test(`built page starts standalone without errors (${via})`, { timeout: 90000 }, async () => {
  assert.ok(existsSync(resolve(pageDir, "index.html")), "page not built in " + pageDir);
  const server = await serve(pageDir);
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => {
      if (m.type() !== "error") return;
      // A missing bridge script is expected in a plain browser.
      if (/\/juce-frontend\.js$|\/check_native_interop\.js$/.test((m.location() || {}).url || "")) return;
      if (via === "file" && /juce-frontend\.js/.test(m.text())) return;
      errors.push(m.text());
    });
    const url = via === "http" ? `http://127.0.0.1:${server.address().port}/` : "file://" + resolve(pageDir, "index.html");
    await page.goto(url, { timeout: 20000 });
    await page.waitForFunction(() => Number(document.getElementById("scope").dataset.frames) > 3, null, { timeout: 20000 });
    const s = await page.evaluate(() => {
      const { model, bridge } = window.__quiren;
      const designsLoaded = window.__quiren.designsLoaded();
      return {
        title: document.title, lang: document.documentElement.lang, standalone: bridge.standalone,
        b1: model.band(0), b5: model.band(4), sliders: model.sliders.size, toggles: model.toggles.size,
        combos: model.combos.size, output: model.globals.output.getScaledValue(),
        peak: Number(document.getElementById("scope").dataset.peakDb), status: document.getElementById("status").textContent,
        designsLoaded,
      };
    });
    assert.deepEqual(errors, []);
    assert.ok(CSP, "the helper's content security policy was found");
    assert.equal(s.designsLoaded, true, "the design module runs under the helper's policy");
    assert.equal(s.title, "QUIREN EQ");
    assert.equal(s.lang, "ja");
    assert.equal(s.standalone, true);
    assert.equal(s.sliders + s.toggles + s.combos, 527);
    assert.deepEqual([s.sliders, s.toggles, s.combos], [250, 77, 200]);
    assert.deepEqual({ type: s.b1.type, f: s.b1.f, g: s.b1.g, q: s.b1.q, on: s.b1.on }, { type: 1, f: 62, g: 4.6, q: 0.72, on: false });
    assert.deepEqual({ type: s.b5.type, chan: s.b5.chan }, { type: 5, chan: 2 });
    assert.equal(s.output, -1.5);
    // Seeding switches the Pultec section on with boost settings: the curve is not flat.
    assert.ok(s.peak > 1, "stereo curve peak " + s.peak);
    assert.match(s.status, /^STANDALONE/);
  } finally {
    await browser.close();
    server.close();
  }
});
