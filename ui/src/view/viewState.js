// The page's view state shared by the scope and the panels: which layer is
// edited (the SAT tab edits the saturation layer), the primary selection and
// the selected set. Selection lives in the page only; nothing here reaches the
// processor. Slots 0…23 are the equaliser bands, 24…47 the saturation bands.
import { NB } from "../constants.js";

export const TABS = ["BAND", "PULTEC", "SAT"];

export function createViewState() {
  const listeners = new Set();
  const vs = {
    tab: "BAND",
    sel: 0,
    selSet: new Set([0]),
    // The layer the scope edits: the saturation bands while the SAT tab is open.
    satLayer() { return vs.tab === "SAT"; },
    layerBase() { return vs.tab === "SAT" ? NB : 0; },
    hasSelection() { return vs.selSet.size > 0; },
    // State only (no notification), for use inside a gesture.
    setSingleSelection(i) { vs.sel = i; vs.selSet = new Set([i]); },
    select(i) { vs.setSingleSelection(i); notify(); },
    setSelection(indices, primary) {
      vs.selSet = new Set(indices);
      if (primary !== undefined) vs.sel = primary;
      else if (!vs.selSet.has(vs.sel) && vs.selSet.size) vs.sel = vs.selSet.values().next().value;
      notify();
    },
    clearSelection() { vs.selSet = new Set(); notify(); },
    // Switching tabs moves the primary selection to the same slot of the
    // other layer and makes it the only selection.
    setTab(tab) {
      if (!TABS.includes(tab) || tab === vs.tab) return;
      vs.tab = tab;
      const slot = vs.sel % NB;
      vs.setSingleSelection(tab === "SAT" ? slot + NB : slot);
      notify();
    },
    onChange(fn) { listeners.add(fn); return () => listeners.delete(fn); },
  };
  function notify() { for (const fn of listeners) fn(vs); }
  return vs;
}
