// The controls around the scope: the header strip and the lower strip with
// its BAND, PULTEC and SAT tabs; `renderControls` brings all of them up to
// date from the states.
import {
  NB, TYPES, TYPE_GROUPS, CHANNEL_CHOICES, CHANNEL_TEXT, CHCOL, KSHAPES, KSHAPE_TYPES, KCOLORS, KMODES,
  KQUALITIES, PHASE_LABELS,
} from "../../constants.js";
import { knob, makePlKnob, makeLever, writeOnce } from "./controls.js";
import { fmtOutput, fmtPercent } from "./format.js";
import { createValueFields } from "./valueFields.js";
import { createMeters } from "./meters.js";

const QRN_MODE = 3;
const CHANNEL_SHORT = { LEFT: "L", RIGHT: "R", STEREO: "ST", MID: "M", SIDE: "S" };
const ATTEN_SEL = ["5 KCS", "10 KCS", "20 KCS"];
const UNITY_TIP = "UNITY: engaging Pultec never changes the level · VINTAGE: authentic tube-amp stage (+1.1 dB, as the original circuit)";

const $ = (id) => document.getElementById(id);
function h(tag, cls, text, attrs) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  if (attrs) for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (tag === "button") e.type = "button";
  return e;
}
const setText = (el, t) => { if (el.textContent !== t) el.textContent = t; };
const lit = (el, on) => el.classList.toggle("on", !!on);

// Buttons act on Enter or Space like a click (the native button does), and
// never keep the focus after a mouse click, so the host gets its keys back.
function button(cls, text, onClick, attrs) {
  const b = h("button", cls, text, attrs);
  b.addEventListener("click", (e) => onClick(e, b));
  return b;
}

function channelSegment(id, onPick) {
  const seg = h("div", "seg chseg", null, { id });
  const btns = CHANNEL_CHOICES.map((c, i) => {
    const name = CHANNEL_TEXT[c];
    const b = button("pill ch", null, () => onPick(i), { "data-ch": String(c), title: name });
    b.append(h("span", "lg", name), h("span", "sh", CHANNEL_SHORT[name] || name));
    seg.append(b);
    return b;
  });
  return {
    el: seg,
    render(chan) {
      btns.forEach((b, i) => {
        const on = CHANNEL_CHOICES[i] === chan;
        lit(b, on);
        b.style.setProperty("--chc", CHCOL[CHANNEL_CHOICES[i]]);
      });
    },
  };
}

export function createPanels({ model, vs, menus, now = () => performance.now() }) {
  const g = model.globals;
  const page = { lastPhase: 0, stageWetMemory: Number.isFinite(model.rememberedSatMix) ? model.rememberedSatMix : 50 };
  const refresh = () => renderControls();
  const vf = createValueFields({ model, vs, now, onChange: refresh });
  const eqSlot = () => vs.sel % NB;
  const satSlot = () => (vs.sel % NB) + NB;
  const toggleMenu = (anchor, mode, open) => {
    if (menus.isOpenFrom(anchor, mode)) menus.closeMenu();
    else open();
  };

  // ---- header ---------------------------------------------------------------
  const hdr = $("hdr");
  const brand = h("div", "brand");
  brand.append(h("i", "sq"), h("span", "", "QUIREN"), h("b", "", "EQ"));
  const phaseSeg = h("div", "seg phase", null, { title: "Phase mode" });
  const phaseCycle = button("pill", "MIN", () => {
    const m = phaseMode();
    const next = m === QRN_MODE ? page.lastPhase : (m + 1) % 3;
    page.lastPhase = next;
    model.setCombo(g.phaseMode, next);
    refresh();
  }, { id: "phaseCycle" });
  const phaseQrn = button("pill", "QRN", () => {
    const m = phaseMode();
    if (m === QRN_MODE) model.setCombo(g.phaseMode, page.lastPhase);
    else { page.lastPhase = m; model.setCombo(g.phaseMode, QRN_MODE); }
    refresh();
  }, { id: "phaseQrn" });
  phaseSeg.append(phaseCycle, phaseQrn);
  const anaBtn = button("pill", "ANALYZER", () => vs.setAnalyzerOn(!vs.analyzerOn), { id: "anaBtn" });
  const undoBtn = button("pill", "UNDO", () => { model.undoStep(); refresh(); }, { id: "undoBtn" });
  const abSeg = h("div", "seg ab");
  const abA = button("pill", "A", () => { model.abSelect("A"); refresh(); }, { id: "abA" });
  const abB = button("pill", "B", () => { model.abSelect("B"); refresh(); }, { id: "abB" });
  const abCopy = button("pill", "COPY", () => { model.abCopy(); refresh(); }, { id: "abCopy" });
  abSeg.append(abA, abB, abCopy);
  const presetChip = button("chip", "PRESET", (e, b) => toggleMenu(b, "preset", () => menus.openPresetMenu(b)),
    { id: "presetChip", "aria-haspopup": "menu", "aria-expanded": "false" });
  const outKnob = knob("outKnob", "outVal", g.output, model,
    { label: "OUT", min: -120, max: 36, def: 0, curve: true, fmt: fmtOutput, onChange: refresh });
  const amtKnob = knob("amtKnob", "amtVal", g.amount, model,
    { label: "AMOUNT", min: 0, max: 200, def: 100, curve: false, fmt: fmtPercent, onChange: refresh });
  hdr.append(brand, phaseSeg, anaBtn, undoBtn, abSeg, presetChip, h("div", "spacer"), outKnob.el, amtKnob.el);

  // ---- tab row ----------------------------------------------------------------
  const tabs = $("tabs");
  const tabBtns = {};
  for (const [tab, label] of [["BAND", "BAND"], ["PULTEC", "PULTEC"], ["SAT", "SAT"]]) {
    const b = button("tab" + (tab === "SAT" ? " sat" : ""), label, () => { vs.setTab(tab); refresh(); },
      { id: "tab" + tab, role: "tab" });
    tabBtns[tab] = b;
    tabs.append(b);
  }
  const tail = h("div", "tabtail");
  const plPowerTab = button("pwr", "PULTEC", () => togglePultec(), { id: "plPowerTab", title: "PULTEC power" });
  const satPowerTab = button("pwr sat", "SAT", () => toggleStage(), { id: "satPowerTab", title: "SAT power" });
  const status = $("status");
  if (status) tail.append(status);
  tail.append(plPowerTab, satPowerTab);
  tabs.append(tail);
  const meters = createMeters({ parent: tabs, before: tail, now });

  // ---- BAND pane ----------------------------------------------------------------
  const paneBand = $("paneBand");
  const bandFace = h("div", "face");
  const bandTag = h("div", "tag");
  const bandPower = button("pill pwrpill", "POWER", () => { const i = eqSlot(); model.setBandOn(i, !model.band(i).on); refresh(); },
    { id: "bandPower" });
  const typeBtn = button("typebtn", null, (e, b) => toggleMenu(b, "type", () => menus.openMenu(eqSlot(), 0, 0, true, b)),
    { id: "typeBtn", "aria-haspopup": "menu", "aria-expanded": "false" });
  const typeGroup = h("span", "tb-group");
  const typeLabel = h("span", "tb-label");
  typeBtn.append(h("span", "tb-head", "TYPE"), typeGroup, typeLabel);
  typeBtn.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    // Like a right-click on the node: a multi-selection holding the band stays.
    const i = eqSlot();
    if (vs.selSet.has(i)) vs.setSelection([...vs.selSet], i);
    else vs.select(i);
    menus.openMenu(i, e.clientX, e.clientY, false, null);
  });
  const selVals = h("div", "vals", null, { id: "selVals" });
  const bandChan = channelSegment("bandChan", (ci) => { model.setCombo(model.B(eqSlot()).chan, ci); refresh(); });
  const left = h("div", "col");
  left.append(bandTag, bandPower);
  bandFace.append(left, typeBtn, selVals, bandChan.el);
  paneBand.append(bandFace);

  // ---- PULTEC pane --------------------------------------------------------------------
  const panePultec = $("panePultec");
  const plTitle = h("div", "col pltitle");
  const plPower = button("pill pwrpill", "PWR", () => togglePultec(), { id: "plPower" });
  plTitle.append(h("div", "title", "PULTEC"), h("div", "sub", "EQP-1A · GLOBAL"), plPower);
  const lowFreq = makeLever("plLowFreq", g.plLowFreq, model, { label: "LOW FREQ", labels: ["20", "30", "60", "100"], unit: "CPS", onChange: refresh });
  const highFreq = makeLever("plHighFreq", g.plHighFreq, model,
    { label: "HIGH FREQ", labels: ["3", "4", "5", "8", "10", "12", "16"], unit: "KCS", onChange: refresh });
  const plKnobs = [
    makePlKnob("plLowBoost", g.plLowBoost, model, { label: "LOW BOOST", onChange: refresh }),
    makePlKnob("plLowAtten", g.plLowAtten, model, { label: "LOW ATTEN", onChange: refresh }),
    makePlKnob("plHighBoost", g.plHighBoost, model, { label: "HIGH BOOST", onChange: refresh }),
    makePlKnob("plHighQ", g.plHighQ, model, { label: "BANDWIDTH", ends: ["SHARP", "BROAD"], onChange: refresh }),
    makePlKnob("plHighAtten", g.plHighAtten, model, { label: "HIGH ATTEN", onChange: refresh }),
  ];
  const lowGroup = h("div", "plgroup");
  lowGroup.append(lowFreq.el, plKnobs[0].el, plKnobs[1].el);
  const highGroup = h("div", "plgroup");
  highGroup.append(highFreq.el, plKnobs[2].el, plKnobs[3].el, plKnobs[4].el);
  const attenCol = h("div", "col plsel");
  const attenPills = h("div", "seg");
  const attenBtns = ATTEN_SEL.map((t, i) => {
    const b = button("pill", t, () => { if (model.comboIndex(g.plAttenSel, 2) !== i) { model.setCombo(g.plAttenSel, i); refresh(); } });
    attenPills.append(b);
    return b;
  });
  const attenVal = h("div", "kn-val", null, { id: "plAttenSelVal" });
  attenCol.append(h("div", "kn-lbl", "ATTEN SEL"), attenPills, attenVal);
  const gainCol = h("div", "col plsel", null, { title: UNITY_TIP });
  const gainPills = h("div", "seg");
  const unityBtn = button("pill", "UNITY", () => { if (!g.pultecUnity.getValue()) { model.setToggle(g.pultecUnity, true); refresh(); } }, { id: "plUnity" });
  const vintageBtn = button("pill", "VINTAGE", () => { if (g.pultecUnity.getValue()) { model.setToggle(g.pultecUnity, false); refresh(); } }, { id: "plVintage" });
  gainPills.append(unityBtn, vintageBtn);
  gainCol.append(h("div", "kn-lbl", "GAIN"), gainPills);
  const plSels = h("div", "col plsels");
  plSels.append(attenCol, gainCol);
  panePultec.append(plTitle, lowGroup, highGroup, plSels);

  // ---- SAT pane ----------------------------------------------------------------------
  const paneSat = $("paneSat");
  const satLeft = h("div", "col");
  const satTag = h("div", "tag");
  const satPower = button("pill pwrpill sat", "POWER", () => toggleStage(), { id: "satPower" });
  satLeft.append(satTag, satPower);
  const kasVals = h("div", "vals", null, { id: "kasVals" });
  const chips = h("div", "chips");
  const chipOf = (kind, head) => {
    const b = button("chip satchip", null, (e, el) => toggleMenu(el, kind, () => menus.openChoiceMenu(kind, el)),
      { id: "chip-" + kind, "aria-haspopup": "menu", "aria-expanded": "false" });
    const v = h("span", "cv");
    b.append(h("span", "ch", head), v);
    chips.append(b);
    return v;
  };
  const chipShape = chipOf("shape", "SHAPE"), chipColor = chipOf("color", "TEXTURE");
  const chipMode = chipOf("mode", "DEPTH"), chipQuality = chipOf("quality", "OS");
  const satChan = channelSegment("satChan", (ci) => { model.setCombo(model.B(satSlot()).chan, ci); refresh(); });
  const mixKnob = knob("mixKnob", "mixVal", g.satMix, model,
    { label: "DRY-WET", min: 0, max: 100, def: 50, curve: false, fmt: fmtPercent, onChange: refresh });
  paneSat.append(satLeft, kasVals, chips, satChan.el, mixKnob.el);

  // ---- actions ---------------------------------------------------------------------
  function togglePultec() { model.setToggle(g.pultec, !g.pultec.getValue()); refresh(); }
  function toggleStage() {
    const mix = Number(g.satMix.getScaledValue());
    if (mix > 0) { page.stageWetMemory = mix; writeOnce(model, g.satMix, 0); }
    else writeOnce(model, g.satMix, Math.max(1, page.stageWetMemory));
    refresh();
  }
  function phaseMode() { return model.comboIndex(g.phaseMode, QRN_MODE); }

  // ---- refresh ------------------------------------------------------------------------
  function renderControls() {
    const tab = vs.tab;
    const empty = !vs.hasSelection() && tab !== "SAT";
    paneBand.classList.toggle("empty", empty);

    const m = phaseMode();
    if (m < QRN_MODE) page.lastPhase = m;
    document.body.classList.toggle("quiren", m === QRN_MODE);
    setText(phaseCycle, PHASE_LABELS[page.lastPhase] || "MIN");
    lit(phaseCycle, m !== QRN_MODE);
    phaseCycle.classList.toggle("remembered", m === QRN_MODE);
    lit(phaseQrn, m === QRN_MODE);

    lit(anaBtn, vs.analyzerOn);
    lit(abA, model.ab.slot === "A");
    lit(abB, model.ab.slot === "B");
    for (const [t, b] of Object.entries(tabBtns)) { lit(b, t === tab); b.setAttribute("aria-selected", String(t === tab)); }
    paneBand.hidden = tab !== "BAND";
    panePultec.hidden = tab !== "PULTEC";
    paneSat.hidden = tab !== "SAT";

    const es = eqSlot(), eb = model.band(es);
    setText(bandTag, "BAND " + (es + 1));
    lit(bandPower, eb.on);
    setText(typeLabel, TYPES[eb.type] || "");
    setText(typeGroup, TYPE_GROUPS.length > 1 ? groupOf(eb.type) : "");
    const ss = satSlot(), sb = model.band(ss);
    setText(satTag, "SAT " + (ss - NB + 1));
    const shape = KSHAPE_TYPES.indexOf(sb.type);
    setText(chipShape, KSHAPES[shape < 0 ? 0 : shape]);
    setText(chipColor, KCOLORS[sb.color]);
    setText(chipMode, KMODES[model.comboIndex(g.satMode, KMODES.length - 1)]);
    setText(chipQuality, KQUALITIES[model.comboIndex(g.satQuality, KQUALITIES.length - 1)]);
    bandChan.render(eb.chan);
    satChan.render(sb.chan);
    const plOn = !!g.pultec.getValue();
    lit(plPower, plOn);
    lit(plPowerTab, plOn);
    const stageEnabled = Number(g.satMix.getScaledValue()) > 0;
    page.stageEnabled = stageEnabled;
    lit(satPower, stageEnabled);
    lit(satPowerTab, stageEnabled);
    for (const k of plKnobs) k.render();
    lowFreq.render();
    highFreq.render();
    const as = model.comboIndex(g.plAttenSel, 2);
    attenBtns.forEach((b, i) => lit(b, i === as));
    setText(attenVal, ATTEN_SEL[as]);
    const unity = !!g.pultecUnity.getValue();
    lit(unityBtn, unity);
    lit(vintageBtn, !unity);
    outKnob.render();
    amtKnob.render();
    mixKnob.render();
    renderValueFields();
    vs.updateNodeToolbar();
  }

  function renderValueFields() {
    if (vs.tab === "SAT") vf.renderVals(satSlot(), "kasVals");
    else if (vs.tab === "BAND") vf.renderVals(eqSlot(), "selVals");
  }

  function groupOf(type) {
    const grp = TYPE_GROUPS.find((gr) => gr.types.includes(type));
    return grp ? grp.name : "";
  }

  let firstDrawn = false;

  // State notifications arrive in bursts (a preset, an A/B switch, the host
  // automating): one refresh per burst.
  let queued = false;
  function scheduleRender() {
    if (queued) return;
    queued = true;
    queueMicrotask(() => { queued = false; renderControls(); });
  }

  vs.onChange(() => renderControls());
  // The scope asks for the value fields when the selected band's values change.
  vs.renderVals = () => renderValueFields();
  return {
    page, renderControls, scheduleRender, renderVals: vf.renderVals, meters,
    // Each frame: the value fields follow edits made elsewhere on the page
    // (node drags), which raise no state notification. For the editor's
    // opening-time benchmark, the page marks (in the clock's epoch
    // milliseconds) the start of the frame after the first one drawn with
    // its own fonts: by then that frame has been shown.
    frame() {
      renderValueFields();
      if (document.body.dataset.firstFrame) return;
      if (firstDrawn) document.body.dataset.firstFrame = String(performance.timeOrigin + performance.now());
      else firstDrawn = !document.fonts || document.fonts.status === "loaded";
    },
  };
}
