// The built page in headless Chromium for the scope's tests: served over
// http like the editor serves it, standalone (no backend), with a recorder on
// the page's relay traffic and native calls so that tests see what a host
// would see. Also a minimal PNG reader for pixel probes on screenshots.
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { resolve } from "node:path";
import { inflateSync } from "node:zlib";
import { launchChromium } from "../support/chromium.mjs";

const uiDir = new URL("../..", import.meta.url).pathname;
export const pageDir = resolve(process.env.QUIREN_PAGE_DIR || new URL("../../dist", import.meta.url).pathname);

function serve(dir) {
  return new Promise((res) => {
    const server = createServer((req, rsp) => {
      const path = req.url === "/" ? "/index.html" : req.url;
      const files = { "/index.html": [resolve(dir, "index.html"), "text/html"],
        "/juce-frontend.js": [resolve(uiDir, "juce-frontend.js"), "text/javascript"] };
      const hit = files[path];
      if (!hit || !existsSync(hit[0])) { rsp.writeHead(404); rsp.end(); return; }
      rsp.writeHead(200, { "content-type": hit[1] });
      rsp.end(readFileSync(hit[0]));
    });
    server.listen(0, "127.0.0.1", () => res(server));
  });
}

// One browser for a test file; each `open()` is a fresh page.
export async function startBrowser() {
  const server = await serve(pageDir);
  const browser = await launchChromium();
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    async open({ width = 1040, height = 620 } = {}) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width, height });
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(url, { timeout: 20000 });
      await page.waitForFunction(() => window.__quiren && Number(document.getElementById("scope").dataset.frames) > 2, null, { timeout: 20000 });
      await page.evaluate(() => {
        const q = window.__quiren;
        // What reaches the native side: relay messages and native calls.
        window.__rec = [];
        const backend = window.__JUCE__.backend, emit = backend.emitEvent.bind(backend);
        backend.emitEvent = (id, payload) => { window.__rec.push({ id, payload }); return emit(id, payload); };
        const call = q.bridge.callNative.bind(q.bridge);
        q.bridge.callNative = (name, ...args) => { window.__rec.push({ id: "native:" + name, payload: args }); return call(name, ...args); };
        window.__menus = [];
        q.view.setBandContextMenu((slot, x, y) => window.__menus.push({ slot, x, y }));
      });
      return new ScopePage(page, errors);
    },
    async close() { await browser.close(); server.close(); },
  };
}

export class ScopePage {
  constructor(page, errors) { this.page = page; this.errors = errors; }
  eval(fn, arg) { return this.page.evaluate(fn, arg); }
  // Band values as the host would see them: scaled values through the states.
  async setBand(i, v) {
    await this.eval(([i, v]) => {
      const { model } = window.__quiren;
      const s = model.B(i);
      const slider = (st, x) => st.setNormalisedValue(model.scaledToNorm(st, x));
      if ("typeChoice" in v) s.type.setChoiceIndex(v.typeChoice);
      if ("slopeChoice" in v) s.slope.setChoiceIndex(v.slopeChoice);
      if ("chanChoice" in v) s.chan.setChoiceIndex(v.chanChoice);
      if ("f" in v) slider(s.freq, v.f);
      if ("g" in v) slider(s.gain, v.g);
      if ("q" in v) slider(s.q, v.q);
      if ("dynRange" in v) slider(s.dynRange, v.dynRange);
      if ("on" in v) s.on.setValue(v.on);
    }, [i, v]);
  }
  async allOff() {
    await this.eval(() => { const { model } = window.__quiren; for (let i = 0; i < 48; i++) model.B(i).on.setValue(false); });
  }
  async global(name, value) {
    await this.eval(([n, v]) => {
      const { model } = window.__quiren;
      const st = model.globals[n];
      if (typeof v === "boolean") st.setValue(v);
      else if (st.setChoiceIndex && !st.setNormalisedValue) st.setChoiceIndex(v);
      else st.setNormalisedValue(model.scaledToNorm(st, v));
    }, [name, value]);
  }
  // Waits until the scope has drawn what it now shows and come to rest (no
  // glide, no range change, a few quiet frames). The page's own writes raise
  // no notification, so the scope is woken first.
  async settle() {
    const f0 = await this.eval(() => { window.__quiren.scope.wake(); return Number(document.getElementById("scope").dataset.frames); });
    await this.page.waitForFunction((f0) => {
      const s = window.__quiren.scope;
      return Number(document.getElementById("scope").dataset.frames) > f0 + 4 && s.resting && !s.sc.moving;
    }, f0, { timeout: 10000 });
  }
  // Page coordinates of a scope point.
  async toPage(x, y) {
    const r = await this.eval(() => { const b = document.getElementById("scope").getBoundingClientRect(); return { left: b.left, top: b.top }; });
    return { x: r.left + x, y: r.top + y };
  }
  async node(i) { return this.eval((i) => window.__quiren.scope.nodeXY(i), i); }
  async geo() { return this.eval(() => { const g = window.__quiren.scope.sc.geo; return { W: g.W, H: g.H, rv: g.rv, dispR: window.__quiren.scope.dispR }; }); }
  async X(f) { return this.eval((f) => window.__quiren.scope.X(f), f); }
  async Y(g) { return this.eval((g) => window.__quiren.scope.Y(g), g); }
  async band(i) { return this.eval((i) => window.__quiren.model.band(i), i); }
  async clearRec() { await this.eval(() => { window.__rec.length = 0; }); }
  async rec() { return this.eval(() => window.__rec.map((r) => ({ id: r.id, payload: r.payload }))); }
  // Drag-start/drag-end messages per parameter name.
  async gestures() {
    const rec = await this.rec();
    const out = {};
    for (const r of rec) {
      if (!r.id.startsWith("__juce__slider") || !r.payload) continue;
      const t = r.payload.eventType;
      if (t !== "sliderDragStarted" && t !== "sliderDragEnded") continue;
      const name = r.id.slice("__juce__slider".length);
      (out[name] ||= []).push(t === "sliderDragStarted" ? "start" : "end");
    }
    return out;
  }
  async natives(name) { return (await this.rec()).filter((r) => r.id === "native:" + name).map((r) => r.payload); }
  async moveMouse(x, y, steps = 1) { const p = await this.toPage(x, y); await this.page.mouse.move(p.x, p.y, { steps }); }
  // A press at (x0, y0), moves to (x1, y1) in steps, release.
  async drag(x0, y0, x1, y1, { steps = 10, modifiers = [] } = {}) {
    const m = this.page.mouse, k = this.page.keyboard;
    await this.moveMouse(x0, y0);
    await m.down();
    for (const mod of modifiers) await k.down(mod);
    const p1 = await this.toPage(x1, y1);
    await m.move(p1.x, p1.y, { steps });
    await m.up();
    for (const mod of modifiers) await k.up(mod);
  }
  async screenshot() { return decodePng(await this.page.screenshot()); }
  async close() { await this.page.close(); }
}

// PNG (8-bit RGB or RGBA, not interlaced), as Chromium writes screenshots.
export function decodePng(buf) {
  let pos = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), type = buf.toString("ascii", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error("unsupported PNG");
      channels = { 2: 3, 6: 4 }[data[9]];
      if (!channels) throw new Error("unsupported PNG colour type " + data[9]);
    } else if (type === "IDAT") idat.push(data);
    else if (type === "IEND") break;
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = new Uint8Array(width * height * 4);
  let prev = new Uint8Array(stride), cur = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let v = line[i];
      if (f === 1) v += a; else if (f === 2) v += b; else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) { const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c); v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      cur[i] = v & 255;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      out[o] = cur[x * channels]; out[o + 1] = cur[x * channels + 1]; out[o + 2] = cur[x * channels + 2];
      out[o + 3] = channels === 4 ? cur[x * channels + 3] : 255;
    }
    [prev, cur] = [cur, prev];
  }
  return { width, height, px: (x, y) => { const o = (y * width + x) * 4; return [out[o], out[o + 1], out[o + 2]]; } };
}
