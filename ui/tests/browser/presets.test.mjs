// The PRESET menu in headless Chromium over the fake native side's preset
// store: DEFAULT, the factory presets, then the user's; loading is one undo
// step, the loaded preset is marked and turns MODIFIED when a parameter
// moves; SAVE AS, rename and delete; an unreadable file cannot be chosen.
// Writes a screenshot of the open menu (QUIREN_SCREENSHOT_DIR, else ui/dist/screenshots).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { openPage, values, click, settle, pageDir } from "./panels.harness.mjs";

const FACTORY = [
  { name: "Vocal Presence", set: { b3_on: true, b3_gain: 3, b3_freq: 3500 } },
  { name: "Kick & Bass Carve", set: { b2_on: true, b2_gain: 3, b2_freq: 60 } },
  { name: "Telephone", set: { b1_on: true, b1_freq: 400, b2_on: true, b2_freq: 3200 } },
];

const menuText = (page) => page.evaluate(() => {
  const el = document.getElementById("ctxMenu");
  return getComputedStyle(el).display === "none" ? null : el.innerText.replace(/\s+/g, " ").trim();
});
const current = (page) => page.evaluate(() => [...document.querySelectorAll("#ctxMenu .cur")].map((e) => e.innerText.replace(/\s+/g, " ").trim()));
const openMenu = async (page, wanted) => {
  await click(page, "#presetChip");
  await page.waitForFunction((w) => (document.getElementById("ctxMenu").innerText || "").replace(/\s+/g, " ").includes(w), wanted, { timeout: 10000 });
};
const choose = (page, label) => page.locator("#ctxMenu [data-act]", { hasText: new RegExp("^" + label.replace(/[()*+?.\\[\]^$|]/g, "\\$&") + "( MODIFIED)?$") }).first().click();
const closed = (page) => page.waitForFunction(() => getComputedStyle(document.getElementById("ctxMenu")).display === "none", null, { timeout: 5000 });

test("the preset menu lists, loads, marks, saves, renames and deletes presets", { timeout: 120000 }, async () => {
  const { page, errors, close } = await openPage({ height: 700, fake: { presets: FACTORY, unreadable: ["Broken"] } });
  try {
    await openMenu(page, "FACTORY");
    assert.equal(await menuText(page),
      "PRESET DEFAULT FACTORY Vocal Presence Kick & Bass Carve Telephone USER Broken UNREADABLE DEL SAVE AS… VERSION 1.4.0");
    assert.deepEqual(await current(page), [], "nothing is loaded yet");

    // Loading a factory preset reaches the backend and is one undo step.
    await page.evaluate(() => { window.__quiren.model.undo.lastWriteT = -Infinity; });
    await choose(page, "Vocal Presence");
    await closed(page);
    await settle(page);
    assert.deepEqual(await values(page, ["b3_on", "b3_gain", "b3_freq"]), { b3_on: true, b3_gain: 3, b3_freq: 3500 });
    await openMenu(page, "FACTORY");
    assert.deepEqual(await current(page), ["Vocal Presence"]);
    await page.keyboard.press("Escape");
    await click(page, "#undoBtn");
    await settle(page);
    const undone = await values(page, ["b3_on", "b3_gain"]);
    assert.ok(undone.b3_on === false && Math.abs(undone.b3_gain) < 1e-4, "one UNDO takes the preset back: " + JSON.stringify(undone));

    // Loaded again, then a parameter moves: the menu says MODIFIED.
    await openMenu(page, "FACTORY");
    await choose(page, "Telephone");
    await closed(page);
    await openMenu(page, "FACTORY");
    assert.deepEqual(await current(page), ["Telephone"]);
    await page.keyboard.press("Escape");
    await page.evaluate(() => { const m = window.__quiren.model; m.setSliderScaled(m.B(0).gain, 4); });
    await settle(page);
    await openMenu(page, "MODIFIED");
    assert.deepEqual(await current(page), ["Telephone MODIFIED"]);

    // An unreadable file has no action: clicking it loads nothing.
    const loadsBefore = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === "presetLoad").length);
    await page.locator("#ctxMenu .cm-bad").click();
    assert.ok(await menuText(page), "the menu stays open");
    assert.equal(await page.evaluate(() => window.__fake.calls.filter((c) => c.name === "presetLoad").length), loadsBefore);

    // SAVE AS: a name typed in the page; the new preset is the loaded one.
    await choose(page, "SAVE AS…");
    await page.locator("#ctxMenu .cm-input").fill("My Mix");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#ctxMenu .cur")?.innerText.includes("My Mix"), null, { timeout: 10000 });
    assert.deepEqual(await current(page), ["My Mix"]);
    // The same name again asks before replacing.
    await choose(page, "SAVE AS…");
    await page.locator("#ctxMenu .cm-input").fill("My Mix");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (document.getElementById("ctxMenu").innerText || "").replace(/\s+/g, " ").includes("ENTER REPLACES IT"), null, { timeout: 10000 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (document.getElementById("ctxMenu").innerText || "").replace(/\s+/g, " ").includes('SAVED "My Mix"'), null, { timeout: 10000 });
    await choose(page, "SAVE AS…");
    await page.locator("#ctxMenu .cm-input").fill("Second Take");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (document.getElementById("ctxMenu").innerText || "").replace(/\s+/g, " ").includes("Second Take REN"), null, { timeout: 10000 });
    assert.match(await menuText(page), /USER Broken UNREADABLE DEL My Mix REN DEL Second Take REN DEL SAVE AS…/);

    // The screenshot: factory and user presets in the open menu.
    const dir = process.env.QUIREN_SCREENSHOT_DIR || join(pageDir, "screenshots");
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, "preset-menu.png") });

    // A user preset loads (one undo step like any other).
    await page.evaluate(() => { const m = window.__quiren.model; m.undo.lastWriteT = -Infinity; m.setSliderScaled(m.B(0).gain, -9); });
    await settle(page);
    await choose(page, "My Mix");
    await closed(page);
    await settle(page);
    assert.ok(Math.abs((await values(page, ["b1_gain"])).b1_gain - 4) < 1e-4, "My Mix's b1 gain");

    // Rename, then delete with its confirmation.
    await openMenu(page, "Second Take");
    await page.locator('#ctxMenu [data-act="pren"]').nth(1).click();
    await page.locator("#ctxMenu .cm-input").fill("Final");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (document.getElementById("ctxMenu").innerText || "").replace(/\s+/g, " ").includes("Final REN"), null, { timeout: 10000 });
    await page.locator('#ctxMenu [data-act="pdel"]').nth(1).click();
    assert.match(await menuText(page), /Final REN DELETE\?/);
    await page.locator('#ctxMenu [data-act="pdel"]').nth(1).click();
    await page.waitForFunction(() => !(document.getElementById("ctxMenu").innerText || "").replace(/\s+/g, " ").includes("Final"), null, { timeout: 10000 });
    assert.match(await menuText(page), /USER Broken UNREADABLE DEL My Mix REN DEL SAVE AS…/);

    // DEFAULT is marked once chosen.
    await choose(page, "DEFAULT");
    await closed(page);
    await openMenu(page, "FACTORY");
    assert.deepEqual(await current(page), ["DEFAULT"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
