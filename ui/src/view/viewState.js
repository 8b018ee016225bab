// The page's view state shared by the scope and the panels: which layer is
// edited (the SAT tab edits the saturation layer), the primary selection and
// the selected set. Selection lives in the page only; nothing here reaches the
// processor. Slots 0…23 are the equaliser bands, 24…47 the saturation bands.
import { NB } from "../constants.js";

export const TABS = ["BAND", "PULTEC", "SAT"];
// The third equaliser band starts selected.
export const INITIAL_SELECTION = 2;

// `selection` (optional): an object { primary, set } kept equal to `sel` and
// `selSet`, for readers outside the view (the model's focus return).
export function createViewState({ selection = null } = {}) {
  const listeners = new Set();
  let contextMenu = null;
  const vs = {
    tab: "BAND",
    sel: INITIAL_SELECTION,
    selSet: new Set([INITIAL_SELECTION]),
    // The ANALYZER switch of the header (page only).
    analyzerOn: true,
    // The value field being typed into (set by the panels); while set, the
    // scope ignores its global keys.
    editing: null,
    // Filled by the panels: rebuilds the lower panel's value fields for a band;
    // the scope calls it when the selected band's values change.
    renderVals: null,
    // Filled by the scope: places the node toolbar (the panels call it on every refresh).
    updateNodeToolbar: () => {},
    // The layer the scope edits: the saturation bands while the SAT tab is open.
    satLayer() { return vs.tab === "SAT"; },
    layerBase() { return vs.tab === "SAT" ? NB : 0; },
    hasSelection() { return vs.selSet.size > 0; },
    // State only (no notification), for use inside a gesture.
    setSingleSelection(i) { vs.sel = i; vs.selSet = new Set([i]); sync(); },
    select(i) { vs.setSingleSelection(i); notify(); },
    setSelection(indices, primary) {
      vs.selSet = new Set(indices);
      if (primary !== undefined) vs.sel = primary;
      else if (!vs.selSet.has(vs.sel) && vs.selSet.size) vs.sel = vs.selSet.values().next().value;
      notify();
    },
    clearSelection() { vs.selSet = new Set(); notify(); },
    setAnalyzerOn(on) { vs.analyzerOn = !!on; notify(); },
    // Switching tabs moves the primary selection to the same slot of the
    // other layer and makes it the only selection.
    setTab(tab) {
      if (!TABS.includes(tab) || tab === vs.tab) return;
      vs.tab = tab;
      const slot = vs.sel % NB;
      vs.setSingleSelection(tab === "SAT" ? slot + NB : slot);
      notify();
    },
    // The band context menu: the scope's right-click on a node (band 0…47,
    // page coordinates) calls it; the menus register what it opens.
    openBandContextMenu(slot, x, y) { if (contextMenu) contextMenu(slot, x, y); },
    setBandContextMenu(fn) { contextMenu = typeof fn === "function" ? fn : null; },
    onChange(fn) { listeners.add(fn); return () => listeners.delete(fn); },
  };
  function sync() {
    if (!selection) return;
    selection.primary = vs.sel;
    selection.set = vs.selSet;
  }
  function notify() { sync(); for (const fn of listeners) fn(vs); }
  sync();
  return vs;
}
