// Loads the page's bridge script (ui/juce-frontend.js, the one implementation
// of the front-end API) against a given `window.__JUCE__`. Each call gives a
// fresh module instance, since the script keeps one registry of states per
// page, and a test page is one fake native side.
let instances = 0;
const scriptUrl = new URL("../../juce-frontend.js", import.meta.url).href;

export async function loadFrontend(juceGlobal) {
  globalThis.window = globalThis.window || globalThis;
  globalThis.window.__JUCE__ = juceGlobal;
  return import(scriptUrl + "?instance=" + ++instances);
}
