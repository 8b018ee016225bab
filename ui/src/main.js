// Entry module of the editor page.
import { connectBridge } from "./bridge/bridge.js";
import { startModel } from "./model/startup.js";
import { createScope } from "./view/scope.js";
import { NB } from "./constants.js";
import { createViewState } from "./view/viewState.js";
import { createPanels } from "./view/panels/panels.js";
import { createMenus } from "./view/menus/menus.js";

const bridge = await connectBridge(window);
const status = document.getElementById("status");
// Panels are built after the model; state notifications before that have
// nothing to refresh.
let panels = null;
const model = startModel(bridge, {
  doc: document, win: window, now: () => performance.now(),
  renderControls: () => { if (panels) panels.scheduleRender(); },
});

// The selection lives in the view state; the model's focus handling reads it
// through model.selection.
const vs = createViewState();
vs.setSingleSelection(model.selection.primary);
Object.defineProperties(model.selection, {
  primary: { get: () => vs.sel, set: (v) => { vs.sel = v; }, configurable: true },
  set: { get: () => vs.selSet, set: (v) => { vs.selSet = v; }, configurable: true },
});
const menus = createMenus({ model, vs, el: document.getElementById("ctxMenu"), onChange: () => panels.renderControls() });
panels = createPanels({ model, vs, menus });
// The scope's right-click opens the band context menu through this.
const openBandContextMenu = menus.openBandContextMenu;
panels.renderControls();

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
function frame() {
  refresh();
  scope.draw();
  panels.frame();
  requestAnimationFrame(frame);
}
document.body.dataset.ready = "1";
window.__quiren = { model, bridge, vs, menus, panels, openBandContextMenu };
requestAnimationFrame(frame);
