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

// How long a return that found the document without focus waits for it.
export const FOCUS_WAIT_MS = 1000;

export function createFocusReturn({ doc, model, setTimer = setTimeout, clearTimer = clearTimeout }) {
  let pending = null;
  let afterPointer = false;
  let win = null;
  let waiting = null;
  function keepsKeys() {
    const sel = model.selected();
    if (sel.size <= 1) return false;
    for (const i of sel) if (model.band(i).on) return true;
    return false;
  }
  function run() {
    const pointer = afterPointer;
    pending = null;
    afterPointer = false;
    if (doc.hidden) return;
    if (typeof doc.hasFocus === "function" && !doc.hasFocus()) {
      if (pointer) awaitFocus();
      return;
    }
    if (keepsKeys()) return;
    if (isTextEntry(doc.activeElement)) return;
    model.bridge.callNative("returnFocusToHost");
  }
  // The click that gives the page focus can be released before the focus
  // arrives: the embedder hands it over asynchronously, so the page may see
  // the release first. A return after a pointer release waits a moment for
  // the focus and runs then; without it, the host would stay without keys
  // until the next click. Other triggers never wait: focus leaving the page
  // is no reason to take it back when it returns.
  function awaitFocus() {
    if (!win || waiting !== null) return;
    const onFocus = () => { stopWaiting(); scheduleFocusReturn(); };
    waiting = { onFocus, expiry: setTimer(() => stopWaiting(), FOCUS_WAIT_MS) };
    win.addEventListener("focus", onFocus, true);
  }
  function stopWaiting() {
    if (waiting === null) return;
    win.removeEventListener("focus", waiting.onFocus, true);
    clearTimer(waiting.expiry);
    waiting = null;
  }
  function scheduleFocusReturn() {
    if (pending !== null) return;
    pending = setTimer(run, 0);
  }
  function scheduleAfterPointer() {
    afterPointer = true;
    scheduleFocusReturn();
  }
  function cancel() {
    if (pending !== null) { clearTimer(pending); pending = null; }
    afterPointer = false;
    stopWaiting();
  }
  function install(w) {
    win = w;
    doc.addEventListener("pointerup", scheduleAfterPointer, true);
    doc.addEventListener("pointercancel", scheduleAfterPointer, true);
    doc.addEventListener("focusout", scheduleFocusReturn, true);
    win.addEventListener("pagehide", (e) => { if (!e || !e.persisted) cancel(); });
  }
  return { scheduleFocusReturn, cancel, install, get pending() { return pending !== null; } };
}
