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

  function openPresetMenu(anchor) {
    const v = model.pluginVersion();
    let html = '<div class="cm-head">PRESET</div>' + item("preset", "default", "DEFAULT", false);
    if (v) html += `<div class="cm-sep"></div><div class="cm-hdr cm-version">VERSION ${esc(v)}</div>`;
    show("preset", -1, anchor, "cm-preset", html);
  }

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
    if (kind === "preset") { model.presetDefault(closeMenu); onChange(); return; }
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
    state: st, isOpen, isOpenFrom, openPresetMenu, openMenu, openChoiceMenu, closeMenu, placeMenu,
    openBandContextMenu: (slot, x, y) => openMenu(slot, x, y, false, null),
  };
}
