// The page's one popup element, `ctxMenu`, serving every menu: the preset
// menu, the type picker, the SAT choice pickers and the band context menu.
import {
  NB, TYPE, TYPES, TYPE_GROUPS, SLOPE_CHOICES, SLOPE_TEXT, SLOPE, CHANNEL_CHOICES, CHANNEL_TEXT,
  KSHAPES, KSHAPE_TYPES, KCOLORS, KMODES, KQUALITIES,
} from "../../constants.js";

const EDGE = 8;
const CHOICE_KINDS = {
  shape: { head: "SHAPE", labels: KSHAPES },
  color: { head: "TEXTURE", labels: KCOLORS },
  mode: { head: "DEPTH", labels: KMODES },
  quality: { head: "OS", labels: KQUALITIES },
};

const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
const item = (act, v, label, cur, cls = "cm-item") =>
  `<button type="button" class="${cls}${cur ? " cur" : ""}" data-act="${act}" data-v="${v}" role="menuitem">${esc(label)}</button>`;
const slopeLabel = (v) => (v === SLOPE.BRICKWALL ? "BRICKWALL" : SLOPE_TEXT[v] + " dB");

// The family a type belongs to: 1 for PUNCH types, 2 for BRIT types, else 0.
export function typeFamily(type) {
  if (type === TYPE.PUNCH_BELL || type === TYPE.PUNCH_LS || type === TYPE.PUNCH_HS) return 1;
  if (type === TYPE.BRIT_HP || type === TYPE.BRIT_LS || type === TYPE.BRIT_BELL) return 2;
  return 0;
}

export function createMenus({ model, vs, el, win = window, onChange = () => {} }) {
  const st = { cmMode: "", cmBand: -1, cmAnchor: null };
  el.setAttribute("role", "menu");

  const isOpen = () => el.style.display === "block";
  const isOpenFrom = (anchor, mode) => isOpen() && st.cmAnchor === anchor && (!mode || st.cmMode === mode);

  function closeMenu() {
    el.style.display = "none";
    el.className = "";
    el.textContent = "";
    st.cmMode = "";
    st.cmBand = -1;
    st.cmAnchor = null;
    for (const a of document.querySelectorAll('[aria-expanded="true"]')) {
      a.setAttribute("aria-expanded", "false");
      a.classList.remove("open");
    }
  }

  function placeMenu(anchor, x, y) {
    const w = el.offsetWidth, hgt = el.offsetHeight;
    const W = win.innerWidth, H = win.innerHeight;
    let left, top;
    if (anchor) {
      const r = anchor.getBoundingClientRect();
      left = r.left + r.width / 2 - w / 2;
      top = st.cmMode === "preset" ? r.bottom + EDGE : r.top - EDGE - hgt;
      anchor.setAttribute("aria-expanded", "true");
      anchor.classList.add("open");
    } else {
      left = x;
      top = y;
    }
    left = Math.max(EDGE, Math.min(left, W - w - EDGE));
    top = Math.max(EDGE, Math.min(top, H - hgt - EDGE));
    el.style.left = Math.round(left) + "px";
    el.style.top = Math.round(top) + "px";
  }

  function show(mode, band, anchor, cls, html, x = 0, y = 0) {
    closeMenu();
    st.cmMode = mode;
    st.cmBand = band;
    st.cmAnchor = anchor || null;
    el.className = cls;
    el.innerHTML = html;
    el.style.display = "block";
    placeMenu(anchor, x, y);
  }

  // ---- the preset menu ------------------------------------------------------
  // DEFAULT, the factory presets, then the user's; the one loaded carries the
  // dot, and "MODIFIED" once a parameter has moved since. The list comes from
  // the native side each time the menu opens (the last one is shown until the
  // answer arrives); without an answer the menu holds DEFAULT only.
  const pm = { list: null, edit: null, confirmDelete: -1, message: "", seq: 0 };

  const presetMark = (kind, name) => {
    const c = pm.list && pm.list.current;
    if (!c || c.kind !== kind || (kind !== "default" && c.name !== name)) return { cur: false, tag: "" };
    return { cur: true, tag: c.modified ? ' <span class="cm-mod">MODIFIED</span>' : "" };
  };
  const presetItem = (act, v, label, kind, name, extra = "") => {
    const m = presetMark(kind, name);
    return `<button type="button" class="cm-item${m.cur ? " cur" : ""}${extra}" data-act="${act}" data-v="${v}" role="menuitem">${esc(label)}${m.tag}</button>`;
  };
  const input = (mode, value) =>
    `<input class="cm-input" data-edit="${mode}" maxlength="64" spellcheck="false" aria-label="${mode === "save" ? "preset name" : "new name"}" value="${esc(value)}">`;

  function presetHtml() {
    const v = model.pluginVersion();
    let html = '<div class="cm-head">PRESET</div>' + presetItem("preset", "default", "DEFAULT", "default", "DEFAULT");
    const L = pm.list;
    if (L) {
      if (L.factory.length) {
        html += '<div class="cm-sep"></div><div class="cm-hdr">FACTORY</div>' +
          L.factory.map((n, i) => presetItem("pf", i, n, "factory", n)).join("");
      }
      html += '<div class="cm-sep"></div><div class="cm-hdr">USER</div>';
      if (!L.user.length) html += '<div class="cm-note">NO USER PRESETS YET</div>';
      L.user.forEach((u, i) => {
        const del = `<button type="button" class="cm-mini${pm.confirmDelete === i ? " warn" : ""}" data-act="pdel" data-v="${i}" title="delete">${pm.confirmDelete === i ? "DELETE?" : "DEL"}</button>`;
        if (pm.edit && pm.edit.mode === "rename" && pm.edit.index === i) html += `<div class="cm-urow">${input("rename", pm.edit.value)}</div>`;
        else if (u.readable) {
          html += `<div class="cm-urow">${presetItem("pu", i, u.name, "user", u.name)}<button type="button" class="cm-mini" data-act="pren" data-v="${i}" title="rename">REN</button>${del}</div>`;
        } else {
          html += `<div class="cm-urow"><span class="cm-item cm-bad" title="${esc(u.reason)}">${esc(u.name)} <span class="cm-mod">UNREADABLE</span></span>${del}</div>`;
        }
      });
      html += pm.edit && pm.edit.mode === "save" ? `<div class="cm-urow">${input("save", pm.edit.value)}</div>`
        : item("psave", 0, "SAVE AS…", false, "cm-item cm-save");
      if (pm.message) html += `<div class="cm-note cm-msg">${esc(pm.message)}</div>`;
    }
    if (v) html += `<div class="cm-sep"></div><div class="cm-hdr cm-version">VERSION ${esc(v)}</div>`;
    return html;
  }

  function renderPreset() {
    if (!(isOpen() && st.cmMode === "preset")) return;
    el.innerHTML = presetHtml();
    placeMenu(st.cmAnchor, 0, 0);
    const field = el.querySelector(".cm-input");
    if (field) { field.focus(); field.setSelectionRange(field.value.length, field.value.length); }
  }

  // Asks for the list again; a late answer for an older request is dropped.
  function refreshPresets() {
    const seq = ++pm.seq;
    return Promise.resolve(model.presetList ? model.presetList() : null).then((list) => {
      if (seq !== pm.seq || !list) return;
      pm.list = list;
      renderPreset();
    });
  }

  function openPresetMenu(anchor) {
    pm.edit = null;
    pm.confirmDelete = -1;
    pm.message = "";
    show("preset", -1, anchor, "cm-preset", presetHtml());
    refreshPresets();
  }

  function commitEdit(field) {
    const e = pm.edit;
    if (!e) return;
    const value = field.value;
    if (e.mode === "save") {
      const overwrite = e.confirm === value;
      model.presetSave(value, overwrite).then((r) => {
        if (r.ok) { pm.edit = null; pm.message = `SAVED "${r.name}"`; refreshPresets(); renderPreset(); return; }
        if (r.error === "exists") { pm.edit = { mode: "save", value, confirm: value }; pm.message = `"${r.name}" EXISTS: ENTER REPLACES IT`; }
        else pm.message = (r.error || "NOT SAVED").toUpperCase();
        renderPreset();
      });
    } else {
      const from = pm.list.user[e.index].name;
      model.presetRename(from, value).then((r) => {
        pm.message = r.ok ? "" : (r.error === "exists" ? `"${r.name}" EXISTS` : (r.error || "NOT RENAMED").toUpperCase());
        if (r.ok) pm.edit = null;
        refreshPresets();
        renderPreset();
      });
    }
  }

  // Preset actions; true when the action was one of them.
  function presetAct(kind, v) {
    const L = pm.list;
    switch (kind) {
      case "preset": model.presetDefault(closeMenu); onChange(); return true;
      case "pf": if (L && L.factory[v] !== undefined) { model.presetLoad("factory", L.factory[v], closeMenu); onChange(); } return true;
      case "pu": if (L && L.user[v] && L.user[v].readable) { model.presetLoad("user", L.user[v].name, closeMenu); onChange(); } return true;
      case "psave": {
        const c = L && L.current;
        pm.edit = { mode: "save", value: c && c.kind === "user" ? c.name : "" };
        pm.confirmDelete = -1; pm.message = "";
        renderPreset();
        return true;
      }
      case "pren": if (L && L.user[v]) { pm.edit = { mode: "rename", index: v, value: L.user[v].name }; pm.confirmDelete = -1; pm.message = ""; renderPreset(); } return true;
      case "pdel":
        if (!L || !L.user[v]) return true;
        if (pm.confirmDelete !== v) { pm.confirmDelete = v; pm.edit = null; renderPreset(); return true; }
        pm.confirmDelete = -1;
        model.presetDelete(L.user[v].name).then((r) => { pm.message = r.ok ? "" : (r.error || "NOT DELETED").toUpperCase(); refreshPresets(); renderPreset(); });
        return true;
      default: return false;
    }
  }

  el.addEventListener("keydown", (e) => {
    const field = e.target.closest && e.target.closest(".cm-input");
    if (!field || e.key !== "Enter") return;
    e.preventDefault();
    commitEdit(field);
  });
  el.addEventListener("input", (e) => {
    if (pm.edit && e.target.classList && e.target.classList.contains("cm-input")) pm.edit.value = e.target.value;
  });

  function typeItems(b) {
    return TYPE_GROUPS.map((g) => g.types.map((t) => item("type", t, TYPES[t], t === b.type)).join(""));
  }

  // openMenu(band, x, y, typeOnly, anchor): the band context menu at x, y, or
  // with typeOnly the type picker under the anchor.
  function openMenu(band, x, y, typeOnly = false, anchor = null) {
    if (!(band >= 0 && band < 2 * NB)) return;
    const b = model.band(band);
    if (typeOnly) {
      const fam = typeFamily(b.type);
      const many = TYPE_GROUPS.length > 1;
      const sections = typeItems(b).map((items, gi) =>
        `<div class="cm-group${gi === fam ? " fam" : ""}">${many ? `<div class="cm-hdr">${esc(TYPE_GROUPS[gi].name)}</div>` : ""}${items}</div>`);
      show("type", band, anchor, "cm-picker cm-type", '<div class="cm-phead">EQ · TYPE</div>' + sections.join(""));
      return;
    }
    let html = "";
    if (b.kas) {
      html += '<div class="cm-hdr">TEXTURE</div>' + KCOLORS.map((c, i) => item("color", i, c, i === b.color)).join("") + '<div class="cm-sep"></div>';
    }
    html += '<div class="cm-hdr">CHANNEL</div><div class="cm-row">' +
      CHANNEL_CHOICES.map((c, i) => item("chan", i, CHANNEL_TEXT[c], c === b.chan, "cm-btn")).join("") + "</div>";
    if (!b.kas) {
      typeItems(b).forEach((items, gi) => { html += `<div class="cm-hdr">${esc(TYPE_GROUPS[gi].name)}</div>` + items; });
      const slopeHead = b.type === TYPE.LOW_CUT || b.type === TYPE.HIGH_CUT ? "SLOPE" : b.type === TYPE.BELL ? "BELL SLOPE" : "";
      if (slopeHead) {
        html += `<div class="cm-sep"></div><div class="cm-hdr">${slopeHead}</div><div class="cm-row cm-wrap">` +
          SLOPE_CHOICES.map((v, i) => item("slope", i, slopeLabel(v), v === b.slope, "cm-btn")).join("") + "</div>";
      }
    }
    const n = multiOn(band);
    html += '<div class="cm-sep"></div>' + item("off", 0, n > 1 ? `BANDS OFF (${n})` : "BAND OFF", false, "cm-item cm-off");
    show("context", band, null, "cm-context", html, x, y);
  }

  // The number of selected bands that are on, when `band` is part of a
  // multi-selection; 0 otherwise.
  function multiOn(band) {
    if (!(vs.selSet.size > 1 && vs.selSet.has(band))) return 0;
    let n = 0;
    for (const i of vs.selSet) if (model.band(i).on) n++;
    return n;
  }

  function openChoiceMenu(kind, anchor) {
    const k = CHOICE_KINDS[kind];
    if (!k) return;
    const slot = (vs.sel % NB) + NB;
    const cur = currentChoice(kind, slot);
    const grid = k.labels.map((l, i) => item(kind, i, l, i === cur, "cm-choice")).join("");
    show(kind, kind === "shape" || kind === "color" ? slot : -1, anchor, "cm-picker cm-choices",
      `<div class="cm-phead">${k.head}</div><div class="cm-grid">${grid}</div>`);
  }

  function currentChoice(kind, slot) {
    const b = model.band(slot);
    if (kind === "shape") return Math.max(0, KSHAPE_TYPES.indexOf(b.type));
    if (kind === "color") return b.color;
    if (kind === "mode") return model.comboIndex(model.globals.satMode, KMODES.length - 1);
    return model.comboIndex(model.globals.satQuality, KQUALITIES.length - 1);
  }

  function makePrimary(i) {
    if (vs.selSet.has(i)) vs.setSelection([...vs.selSet], i);
    else vs.select(i);
  }

  function act(kind, v) {
    const band = st.cmBand;
    const mode = st.cmMode;
    if (mode === "preset") { presetAct(kind, v); return; }
    if (kind === "mode" || kind === "quality") {
      model.setCombo(kind === "mode" ? model.globals.satMode : model.globals.satQuality, v);
    } else {
      if (band < 0) return;
      const s = model.B(band);
      switch (kind) {
        case "shape": model.setBandType(band, KSHAPE_TYPES[v]); vs.select(band); break;
        case "color":
          model.setCombo(s.color, v);
          if (mode === "context") makePrimary(band); else vs.select(band);
          break;
        case "chan": model.setCombo(s.chan, v); makePrimary(band); break;
        case "type": model.setBandType(band, v); makePrimary(band); break;
        case "slope": model.setCombo(s.slope, v); break;
        case "off": {
          if (vs.selSet.size > 1 && vs.selSet.has(band)) {
            for (const i of vs.selSet) if (model.band(i).on) model.setBandOn(i, false);
          } else model.setBandOn(band, false);
          break;
        }
        default: return;
      }
    }
    closeMenu();
    onChange();
  }

  el.addEventListener("click", (e) => {
    const b = e.target.closest("[data-act]");
    if (!b || !el.contains(b)) return;
    act(b.dataset.act, Number.isNaN(Number(b.dataset.v)) ? b.dataset.v : Number(b.dataset.v));
  });
  el.addEventListener("contextmenu", (e) => e.preventDefault());
  // Seen before any other handler: a press outside the menu and its anchor closes it.
  win.addEventListener("pointerdown", (e) => {
    if (!isOpen()) return;
    if (el.contains(e.target)) return;
    if (st.cmAnchor && st.cmAnchor.contains(e.target)) return;
    closeMenu();
  }, true);
  win.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || !isOpen()) return;
    e.preventDefault();
    e.stopPropagation();
    closeMenu();
  }, true);
  win.addEventListener("resize", () => { if (isOpen() && st.cmAnchor) placeMenu(st.cmAnchor, 0, 0); });
  closeMenu();

  return {
    state: st, presets: pm, refreshPresets, isOpen, isOpenFrom, openPresetMenu, openMenu, openChoiceMenu, closeMenu, placeMenu,
    openBandContextMenu: (slot, x, y) => openMenu(slot, x, y, false, null),
  };
}
