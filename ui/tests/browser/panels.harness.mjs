// Shared by the panel and menu browser tests: the built page served over
// http with the bridge scripts, and a fake native side in the page (the one
// the unit tests use, bundled for the browser) that holds every parameter's
// value and records every relay message the page sends.
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { resolve, join } from "node:path";
import { inflateSync } from "node:zlib";
import { launchChromium } from "../support/chromium.mjs";

const uiDir = new URL("../..", import.meta.url).pathname;
export const pageDir = resolve(process.env.QUIREN_PAGE_DIR || join(uiDir, "dist"));

function serve(dir) {
  return new Promise((res) => {
    const server = createServer((req, rsp) => {
      const path = req.url === "/" ? "/index.html" : req.url.split("?")[0];
      const files = { "/index.html": [resolve(dir, "index.html"), "text/html"],
        "/juce-frontend.js": [resolve(uiDir, "juce-frontend.js"), "text/javascript"],
        "/check_native_interop.js": [resolve(uiDir, "check_native_interop.js"), "text/javascript"] };
      const hit = files[path];
      if (!hit || !existsSync(hit[0])) { rsp.writeHead(404); rsp.end(); return; }
      rsp.writeHead(200, { "content-type": hit[1] });
      rsp.end(readFileSync(hit[0]));
    });
    server.listen(0, "127.0.0.1", () => res(server));
  });
}

// The fake native side for the browser: the editor's own relay table
// (tests/fixtures/editor-relays.json, exported from the editor), values held
// per parameter, natives answered, every page message recorded.
function browserFake(relays, opts = {}) {
  const params = new Map();
  for (const [name, start, end, skew, interval, def] of relays.sliders) params.set(name, { kind: "slider", start, end, skew, interval, def });
  for (const [name, def] of relays.toggles) params.set(name, { kind: "toggle", def });
  for (const [name, count, def] of relays.comboBoxes) params.set(name, { kind: "combo", count, def });
  const defaultOf = (p) => (p.kind === "combo" ? (p.count > 1 ? p.def / (p.count - 1) : 0) : p.def);
  const values = new Map([...params].map(([n, p]) => [n, defaultOf(p)]));
  const sent = [], calls = [];
  const listeners = new Map();
  const prefixOf = { slider: "__juce__slider", toggle: "__juce__toggle", combo: "__juce__comboBox" };
  const emitByBackend = (id, payload) => { for (const fn of [...(listeners.get(id) || new Map()).values()]) fn(payload); };
  const toPage = (name, payload) => emitByBackend(prefixOf[params.get(name).kind] + name, payload);
  const sendProps = (name) => {
    const p = params.get(name);
    if (p.kind === "slider") toPage(name, { eventType: "propertiesChanged", start: p.start, end: p.end, skew: p.skew, interval: p.interval, name, label: "", numSteps: 0, parameterIndex: 0 });
    if (p.kind === "combo") toPage(name, { eventType: "propertiesChanged", name, parameterIndex: 0, choices: Array.from({ length: p.count }, (_, i) => "c" + i) });
  };
  const sendValue = (name) => toPage(name, { eventType: "valueChanged", value: values.get(name) });
  const natives = {
    getHostFs: () => 44100, returnFocusToHost: () => "queued", soloBand: () => "ok",
    setPultecOpen: () => "ok", resizeTo: () => "ok",
    presetDefault: () => { for (const [n, p] of params) { values.set(n, defaultOf(p)); sendValue(n); } return true; },
  };
  // With opts.presets: the preset functions over an in-page store (factory
  // presets as parameter changes from the defaults, user presets as saved values).
  const store = { factory: opts.presets || [], user: new Map(opts.unreadable ? opts.unreadable.map((n) => [n, null]) : []), loaded: null };
  if (opts.presets) {
    const snap = () => JSON.stringify([...values]);
    const install = (set) => { for (const [n, p] of params) { values.set(n, set.has(n) ? set.get(n) : defaultOf(p)); sendValue(n); } };
    const remember = (kind, name) => { store.loaded = { kind, name, at: snap() }; };
    const result = (ok, name, error = "") => ({ ok, name, error });
    const presetDefault = natives.presetDefault;
    Object.assign(natives, {
      // As the editor's: DEFAULT is then the loaded preset.
      presetDefault: () => { const r = presetDefault(); remember("default", "DEFAULT"); return r; },
      presetList: () => ({
        factory: store.factory.map((f) => f.name),
        user: [...store.user].sort(([a], [b]) => a.localeCompare(b)).map(([name, v]) => ({ name, readable: v !== null, reason: v === null ? "damaged" : "" })),
        current: store.loaded ? { kind: store.loaded.kind, name: store.loaded.name, modified: snap() !== store.loaded.at } : { kind: "", name: "", modified: false },
      }),
      presetLoad: (kind, name) => {
        if (kind === "default") install(new Map());
        else if (kind === "factory") { const f = store.factory.find((x) => x.name === name); if (!f) return false; install(new Map(Object.entries(f.set))); }
        else if (kind === "user") { const u = store.user.get(name); if (!u) return false; install(new Map(u)); }
        else return false;
        remember(kind, kind === "default" ? "DEFAULT" : name);
        return true;
      },
      presetSave: (name, overwrite) => {
        const clean = String(name).replace(/[\/\\]/g, "-").trim();
        if (!clean) return result(false, "", "a preset needs a name");
        if (store.user.has(clean) && !overwrite) return result(false, clean, "exists");
        store.user.set(clean, [...values]);
        remember("user", clean);
        return result(true, clean);
      },
      presetRename: (from, to) => {
        if (!store.user.has(from)) return result(false, "", "no such preset");
        if (store.user.has(to)) return result(false, to, "exists");
        store.user.set(to, store.user.get(from)); store.user.delete(from);
        if (store.loaded && store.loaded.kind === "user" && store.loaded.name === from) store.loaded.name = to;
        return result(true, to);
      },
      presetDelete: (name) => (store.user.delete(name) ? result(true, name) : result(false, "", "no such preset")),
    });
  }
  function nativeSide(eventId, payload) {
    if (eventId === "__juce__invoke") {
      calls.push(payload);
      queueMicrotask(() => {
        const fn = natives[payload.name];
        if (fn) emitByBackend("__juce__complete", { promiseId: payload.resultId, result: fn(...(payload.params || [])) });
      });
      return;
    }
    for (const [kind, prefix] of Object.entries(prefixOf)) {
      if (!eventId.startsWith(prefix)) continue;
      const name = eventId.slice(prefix.length);
      if (!params.has(name) || params.get(name).kind !== kind) return;
      sent.push({ name, payload });
      // A real backend answers later, never inside the state's constructor.
      if (payload.eventType === "requestInitialUpdate") queueMicrotask(() => { sendProps(name); sendValue(name); });
      else if (payload.eventType === "valueChanged") values.set(name, payload.value);
      return;
    }
  }
  let nextId = 0;
  const backend = {
    addEventListener(id, fn) { if (!listeners.has(id)) listeners.set(id, new Map()); const k = nextId++; listeners.get(id).set(k, fn); return [id, k]; },
    removeEventListener([id, k]) { const m = listeners.get(id); if (m) m.delete(k); },
    emitEvent: nativeSide,
    emitByBackend,
  };
  window.__JUCE__ = {
    backend,
    initialisationData: {
      __juce__platform: ["linux"], pluginVersion: ["1.4.0"], __juce__functions: Object.keys(natives),
      __juce__sliders: relays.sliders.map((r) => r[0]), __juce__toggles: relays.toggles.map((r) => r[0]),
      __juce__comboBoxes: relays.comboBoxes.map((r) => r[0]),
    },
  };
  window.__fake = { values, params, sent, calls, store, hostSet(name, v) { values.set(name, v); sendValue(name); } };
}
const fakeNativeScript = (opts) =>
  `(${browserFake.toString()})(${readFileSync(join(uiDir, "tests", "fixtures", "editor-relays.json"), "utf8")}, ${JSON.stringify(opts || {})});`;

// Opens the page at a size; `backend` true puts the fake native side under
// it, `fake` passes options to it (presets).
export async function openPage({ width = 1040, height = 620, backend = true, fake = {} } = {}) {
  if (!existsSync(resolve(pageDir, "index.html"))) throw new Error("page not built in " + pageDir);
  const server = await serve(pageDir);
  const browser = await launchChromium();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (backend) await page.addInitScript({ content: fakeNativeScript(fake) });
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { timeout: 20000 });
  await page.waitForFunction(() => document.body.dataset.ready === "1" && Number(document.getElementById("scope").dataset.frames) > 2,
    null, { timeout: 20000 });
  return {
    page, errors,
    async close() { await browser.close(); server.close(); },
  };
}

// ---- page-side probes ---------------------------------------------------------
export const value = (page, name) => page.evaluate((n) => window.__fake.values.get(n), name);
export const values = (page, names) => page.evaluate((ns) => Object.fromEntries(ns.map((n) => [n, window.__fake.values.get(n)])), names);
export const hostSet = (page, name, v) => page.evaluate(([n, x]) => { window.__fake.hostSet(n, x); }, [name, v]);
export const mark = (page) => page.evaluate(() => window.__fake.sent.length);
// Drag-start/drag-end messages per parameter since a mark, and every
// value the page sent.
export const gestures = (page, since) => page.evaluate((from) => {
  const out = {};
  for (const { name, payload } of window.__fake.sent.slice(from)) {
    const g = out[name] || (out[name] = { starts: 0, ends: 0, writes: 0, order: "" });
    if (payload.eventType === "sliderDragStarted") { g.starts++; g.order += "S"; }
    else if (payload.eventType === "sliderDragEnded") { g.ends++; g.order += "E"; }
    else if (payload.eventType === "valueChanged") { g.writes++; if (!g.order.endsWith("w")) g.order += "w"; }
  }
  return out;
}, since);

export async function box(page, selector) {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error("not visible: " + selector);
  return b;
}
const centre = (b) => [b.x + b.width / 2, b.y + b.height / 2];

// A vertical drag: press at the element's centre, move up by `up` pixels in
// steps, release. Shift held throughout when asked.
export async function dragUp(page, selector, up, { shift = false, steps = 8 } = {}) {
  const [x, y] = centre(await box(page, selector));
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(x, y - (up * i) / steps);
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}
export async function wheel(page, selector, deltaY) {
  const [x, y] = centre(await box(page, selector));
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, deltaY);
}
export async function click(page, selector, opts = {}) {
  const [x, y] = centre(await box(page, selector));
  await page.mouse.click(x, y, opts);
}
export async function dblclick(page, selector) {
  const [x, y] = centre(await box(page, selector));
  await page.mouse.dblclick(x, y);
}
// Lets the page's event handlers and the fake's answers run.
export const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

// One pixel of the screen as [r, g, b], from a 1 x 1 PNG screenshot.
export async function pixel(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  let off = 8, idat = [], colorType = 0;
  while (off < png.length) {
    const len = png.readUInt32BE(off), type = png.toString("ascii", off + 4, off + 8);
    const data = png.subarray(off + 8, off + 8 + len);
    if (type === "IHDR") colorType = data[9];
    if (type === "IDAT") idat.push(data);
    off += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  if (colorType !== 2 && colorType !== 6) throw new Error("unexpected PNG colour type " + colorType);
  return [raw[1], raw[2], raw[3]]; // byte 0 is the row's filter (none for one pixel)
}

export const choiceNorm = (index, count) => index / (count - 1);
