// Entry module of the editor page.
import { connectBridge } from "./bridge/bridge.js";
import { startModel } from "./model/startup.js";
import { createScope } from "./view/scope.js";
import { NB } from "./constants.js";

const bridge = await connectBridge(window);
const status = document.getElementById("status");
const model = startModel(bridge, { doc: document, win: window, now: () => performance.now() });

const scope = createScope(document.getElementById("scope"), model);
// The page's own writes raise no state notification, so the status line is
// recomputed every frame and written only when its text changes.
function refresh() {
  let on = 0;
  for (let i = 0; i < NB; i++) if (model.band(i).on) on++;
  const v = model.pluginVersion();
  const text = (bridge.standalone ? "STANDALONE" : "PLUG-IN") + " · " + on + " BANDS ON" + (v ? " · VERSION " + v : "");
  if (status.textContent !== text) status.textContent = text;
}
// A fault while drawing one frame must not end the redraw loop: the next
// frame is requested first, and a failing frame is reported once.
let frameFault = false;
function frame() {
  requestAnimationFrame(frame);
  try {
    refresh();
    scope.draw();
  } catch (e) {
    if (!frameFault) { frameFault = true; console.warn("A frame failed to draw", e); }
  }
}
document.body.dataset.ready = "1";
window.__quiren = { model, bridge };
requestAnimationFrame(frame);
