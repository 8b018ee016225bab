// Start-up order of the page: states and curves, standalone detection and
// seeding, listeners and events, then the first refresh and the redraw loop.
import { createModel } from "./model.js";
import { seedStandalone } from "./seed.js";

export function startModel(bridge, { doc = null, win = null, now, selectedSet, renderControls = () => {}, onAnalyzer = () => {}, onAnalyzerPre = () => {}, onBandDyn = () => {}, onMeters = () => {} } = {}) {
  const model = createModel(bridge, { now, doc, win, selectedSet });
  if (bridge.standalone) seedStandalone(model);
  model.onChange(renderControls);
  bridge.addEventListener("analyzer", onAnalyzer);
  bridge.addEventListener("analyzerPre", onAnalyzerPre);
  bridge.addEventListener("bandDyn", onBandDyn);
  bridge.addEventListener("meters", (v) => onMeters(v));
  if (!bridge.standalone) {
    bridge.addEventListener("hostFs", (v) => model.acceptHostFs(v));
    bridge.callNative("getHostFs").then((v) => model.acceptHostFs(v));
  }
  return model;
}
