// Start-up order of the page: states and curves, standalone detection and
// seeding, listeners and events, then the first refresh and the redraw loop.
import { createModel } from "./model.js";
import { seedStandalone } from "./seed.js";
import { createFocusReturn } from "./focus.js";

export function startModel(bridge, { doc, win, now, renderControls = () => {}, onAnalyzer = () => {}, onAnalyzerPre = () => {}, onBandDyn = () => {} } = {}) {
  const model = createModel(bridge, { now });
  if (bridge.standalone) seedStandalone(model);

  let focus = null;
  if (doc && win) {
    focus = createFocusReturn({ doc, model });
    focus.install(win);
  }
  model.scheduleFocusReturn = focus ? focus.scheduleFocusReturn : () => {};
  model.onChange(renderControls);
  bridge.addEventListener("analyzer", onAnalyzer);
  bridge.addEventListener("analyzerPre", onAnalyzerPre);
  bridge.addEventListener("bandDyn", onBandDyn);
  if (!bridge.standalone) {
    bridge.addEventListener("hostFs", (v) => model.acceptHostFs(v));
    bridge.callNative("getHostFs").then((v) => model.acceptHostFs(v));
  }
  return model;
}
