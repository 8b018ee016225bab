// Hands keyboard focus back to the host after mouse work in the page, so the
// host keeps receiving its key commands.
const NON_TEXT_INPUTS = new Set(["range", "checkbox", "radio", "button", "submit", "reset", "color", "file"]);

export function isTextEntry(el) {
  if (!el) return false;
  const tag = String(el.tagName || "").toUpperCase();
  if (tag === "INPUT") return !NON_TEXT_INPUTS.has(String(el.type || "text").toLowerCase());
  if (tag === "TEXTAREA") return true;
  return !!el.isContentEditable;
}

export function createFocusReturn({ doc, model, setTimer = setTimeout, clearTimer = clearTimeout }) {
  let pending = null;
  function keepsKeys() {
    const sel = model.selection.set;
    if (sel.size <= 1) return false;
    for (const i of sel) if (model.band(i).on) return true;
    return false;
  }
  function run() {
    pending = null;
    if (doc.hidden) return;
    if (typeof doc.hasFocus === "function" && !doc.hasFocus()) return;
    if (keepsKeys()) return;
    if (isTextEntry(doc.activeElement)) return;
    model.bridge.callNative("returnFocusToHost");
  }
  function scheduleFocusReturn() {
    if (pending !== null) return;
    pending = setTimer(run, 0);
  }
  function cancel() {
    if (pending !== null) { clearTimer(pending); pending = null; }
  }
  function install(win) {
    doc.addEventListener("pointerup", scheduleFocusReturn, true);
    doc.addEventListener("pointercancel", scheduleFocusReturn, true);
    doc.addEventListener("focusout", scheduleFocusReturn, true);
    win.addEventListener("pagehide", (e) => { if (!e || !e.persisted) cancel(); });
  }
  return { scheduleFocusReturn, cancel, install, get pending() { return pending !== null; } };
}
