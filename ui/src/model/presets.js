// The preset menu's data from the native side, checked before the page uses
// it: a list that is not what the editor sends is no list at all (the menu
// then shows DEFAULT only), never half of one.
export const MAX_PRESETS = 1000;
export const MAX_NAME = 128;

const isName = (s) => typeof s === "string" && s.length > 0 && s.length <= MAX_NAME;

export function validPresetList(v) {
  if (!v || typeof v !== "object" || !Array.isArray(v.factory) || !Array.isArray(v.user)) return null;
  if (v.factory.length > MAX_PRESETS || v.user.length > MAX_PRESETS) return null;
  if (!v.factory.every(isName)) return null;
  const user = [];
  for (const u of v.user) {
    if (!u || typeof u !== "object" || !isName(u.name) || typeof u.readable !== "boolean") return null;
    user.push({ name: u.name, readable: u.readable, reason: typeof u.reason === "string" ? u.reason.slice(0, MAX_NAME) : "" });
  }
  const c = v.current && typeof v.current === "object" ? v.current : {};
  const kind = ["default", "factory", "user"].includes(c.kind) ? c.kind : "";
  const current = { kind, name: kind && typeof c.name === "string" ? c.name : "", modified: kind !== "" && c.modified === true };
  return { factory: [...v.factory], user, current };
}

// A save, rename or delete answer: { ok, name, error }.
export function validStoreResult(v) {
  if (!v || typeof v !== "object" || typeof v.ok !== "boolean") return { ok: false, name: "", error: "no answer" };
  return { ok: v.ok, name: typeof v.name === "string" ? v.name : "", error: typeof v.error === "string" ? v.error : "" };
}
