// Entry module of the editor page.
import { connectBridge } from "./bridge/bridge.js";
import { startModel } from "./model/startup.js";
import { createScope } from "./view/scope/index.js";
import { createViewState } from "./view/viewState.js";
import { NB } from "./constants.js";
import { createPanels } from "./view/panels/panels.js";
import { createMenus } from "./view/menus/menus.js";
import { loadDesigns, designsLoaded } from "./response/response.js";

// The processor's designs (WebAssembly) are ready before the first frame; a
// page whose module cannot load still runs, with flat curves.
const [bridge] = await Promise.all([connectBridge(window), loadDesigns().catch((e) => {
  console.warn("The design module failed to load", e);
  return false;
})]);
const status = document.getElementById("status");
// The selection lives in the view state; the model's focus return reads it
// there. Panels are built after the model: state notifications before that
// have nothing to refresh.
let view = null;
let panels = null;
const model = startModel(bridge, {
  doc: document, win: window, now: () => performance.now(), selectedSet: () => view.selSet,
  renderControls: () => { if (panels) panels.scheduleRender(); },
  onMeters: (v) => { if (panels) panels.meters.apply(v); },
});
view = createViewState({ selection: model.selection });
const scope = createScope({ root: document.getElementById("scopeBox"), canvas: document.getElementById("scope"), model, view });
const menus = createMenus({ model, vs: view, el: document.getElementById("ctxMenu"), onChange: () => panels.renderControls() });
panels = createPanels({ model, vs: view, menus });
// The scope's right-click opens the band context menu.
view.setBandContextMenu(menus.openBandContextMenu);
panels.renderControls();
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
// A fault while drawing one frame must not end the redraw loop: the next
// frame is requested first, and a failing frame is reported once. While the
// scope rests (nothing moved for a few frames) the loop waits for it to wake.
let frameFault = false;
const nextFrame = () => requestAnimationFrame(frame);
function frame() {
  if (scope.resting) scope.whenAwake(nextFrame); else nextFrame();
  try {
    refresh();
    scope.draw();
    panels.frame();
  } catch (e) {
    if (!frameFault) { frameFault = true; console.warn("A frame failed to draw", e); }
  }
}
document.body.dataset.ready = "1";
window.__quiren = { model, bridge, view, scope, designsLoaded, menus, panels, meters: panels.meters };
// The first frame is drawn at once, so the scope has its real size (and the
// panels their values) before the page's first paint.
frame();
