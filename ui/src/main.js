// Entry module of the editor page.
import { connectBridge } from "./bridge/bridge.js";
import { startModel } from "./model/startup.js";
import { createScope } from "./view/scope/index.js";
import { createViewState } from "./view/viewState.js";
import { NB } from "./constants.js";

const bridge = await connectBridge(window);
const status = document.getElementById("status");
const model = startModel(bridge, { doc: document, win: window, now: () => performance.now() });

const view = createViewState({ selection: model.selection });
const scope = createScope({ root: document.getElementById("scopeBox"), canvas: document.getElementById("scope"), model, view });
// The page's own writes raise no state notification, so the status line is
// recomputed every frame and written only when its text changes.
function refresh() {
  let on = 0;
  for (let i = 0; i < NB; i++) if (model.band(i).on) on++;
  const v = model.pluginVersion();
  const text = (bridge.standalone ? "STANDALONE" : "PLUG-IN") + " · " + on + " BANDS ON" + (v ? " · VERSION " + v : "");
  if (status.textContent !== text) status.textContent = text;
  // The fourth phase mode wears the dark theme.
  const dark = model.comboIndex(model.globals.phaseMode, 3) === 3;
  if (document.body.classList.contains("quiren") !== dark) document.body.classList.toggle("quiren", dark);
}
function frame() {
  refresh();
  scope.draw();
  requestAnimationFrame(frame);
}
document.body.dataset.ready = "1";
window.__quiren = { model, bridge, view, scope };
requestAnimationFrame(frame);
