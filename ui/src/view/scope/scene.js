// What the scope's curves show for one set of inputs: the saturation curves,
// the dynamics range envelope, the single-band curves, the lane sums (static
// and moving) and the node heights, as lists of gain values with their look.
// The painter (render.js) maps them to pixels; the AUTO range reads the
// extremes gathered here. Everything comes in through `inp`.
import { NB, CHANNEL, CHCOL, isStructuralType } from "../../constants.js";
import { laneBands, kasFamily } from "../../response/response.js";

// Lanes are drawn left, right, stereo, mid, side, the active one last.
const LANE_ORDER = [CHANNEL.LEFT, CHANNEL.RIGHT, CHANNEL.STEREO, CHANNEL.MID, CHANNEL.SIDE];
const NO_LANE = -1; // a band on its own: no master stages added

const DASH = Object.freeze([5, 4]);


// inp: {
//   bands: 48 band records (smoothed), dynBands: the same with dynamics added (or null),
//   dynDisp, motion, ranges (24 dynamics ranges), satLayer, sel, hasSel,
//   response (the response models for this frame's inputs), amount, pultecOn,
//   grid: { px, px2, px8 } frequency grids with their x positions, theme }
export function buildScene(inp) {
  const response = inp.response;
  const curveOf = (freqs, list, channel, layer) => response.laneCurve(freqs, null, channel, layer, list, new Float64Array(freqs.length));
  const { bands, satLayer, sel, hasSel, theme, grid } = inp;
  const motion = !!inp.motion;
  const dynBands = motion ? inp.dynBands : bands;
  const items = [];
  const ext = { pos: 0, neg: 0 };
  const track = (gs, both) => {
    for (let i = 0; i < gs.length; i++) {
      const g = gs[i];
      if (g > ext.pos) ext.pos = g;
      else if (both && -g > ext.neg) ext.neg = -g;
    }
  };
  const selBand = hasSel ? bands[sel] : null;
  const activeLane = !satLayer && selBand && !selBand.kas && selBand.on ? selBand.chan : CHANNEL.STEREO;
  const chanColour = (c) => (c === CHANNEL.STEREO ? theme.accent : CHCOL[c]);

  // Saturation curves.
  const satItems = [];
  for (let i = NB; i < 2 * NB; i++) {
    const b = bands[i];
    if (!b.on || !kasFamily(b.type) || !(b.g > 0.005)) continue;
    const gs = curveOf(grid.px2.f, [b], NO_LANE, "kas");
    track(gs, false);
    let alpha = 0.18, width = 1.1;
    if (satLayer) { alpha = hasSel && i === sel ? 0.96 : 0.56; width = hasSel && i === sel ? 2.5 : 1.8; }
    satItems.push({ xs: grid.px2.x, gs, colour: theme.kaki, alpha, width, dash: DASH });
  }

  // Equaliser curves.
  const eqItems = [];
  const eqOn = (c) => { for (let i = 0; i < NB; i++) if (bands[i].on && bands[i].chan === c) return true; return false; };
  // 1. Dynamics range envelope of the active lane.
  const raised = [];
  for (let i = 0; i < NB; i++) {
    const b = bands[i];
    if (b.on && b.chan === activeLane && !isStructuralType(b.type) && Math.abs(inp.ranges[i]) > 0.05) raised.push(i);
  }
  if (raised.length) {
    const base = laneBands(bands.slice(0, NB), activeLane, "eq");
    const up = base.map((b) => (raised.includes(b.index) ? { ...b, g: b.g + inp.ranges[b.index] } : b));
    const gA = curveOf(grid.px2.f, base, activeLane, "eq");
    const gB = curveOf(grid.px2.f, up, activeLane, "eq");
    track(gB, true);
    eqItems.push({ xs: grid.px2.x, gs: gB, between: gA, fillColour: theme.verm, fill: 0.12,
      colour: chanColour(activeLane), alpha: 0.72, width: 1.1, dash: DASH });
  }
  // 2. Single-band curves while the equaliser layer is edited.
  if (!satLayer) {
    let selItem = null;
    for (let i = 0; i < NB; i++) {
      const b = bands[i];
      if (!b.on) continue;
      // The band's kept curve (shared with the response models: read only).
      const gs = response.bandCurve(grid.px2.f, b);
      if (!isStructuralType(b.type)) track(gs, true);
      const isSel = hasSel && i === sel;
      const item = { xs: grid.px2.x, gs, colour: CHCOL[b.chan], alpha: isSel ? 0.7 : 0.32, width: isSel ? 1.5 : 1.2,
        fill: isSel ? 0.12 : 0 };
      if (isSel) selItem = item; else eqItems.push(item);
    }
    if (selItem) eqItems.push(selItem);
  }
  // 3. Lane sums, the active lane on top.
  const lanes = LANE_ORDER.filter((c) => c !== activeLane).concat([activeLane])
    .filter((c) => c === CHANNEL.STEREO || eqOn(c));
  let stereoPeak = 0;
  for (const c of lanes) {
    const list = laneBands(bands.slice(0, NB), c, "eq");
    const gs = curveOf(grid.px.f, list, c, "eq");
    track(gs, false);
    if (c === CHANNEL.STEREO) for (const g of gs) stereoPeak = Math.max(stereoPeak, Math.abs(g));
    const active = c === activeLane;
    let alpha, width, fill = 0;
    if (!motion) {
      if (active) { alpha = 1; width = 2.6; fill = hasSel ? 0.07 : 0; } else if (satLayer) { alpha = 0.2; width = 1.2; } else { alpha = 0.26; width = 1.8; }
    } else if (active) { alpha = 0.34; width = 1.4; } else if (satLayer) { alpha = 0.13; width = 1; } else { alpha = 0.2; width = 1.2; }
    eqItems.push({ xs: grid.px.x, gs, colour: chanColour(c), alpha, width, fill });
  }
  // 4. Lanes with a moving band, drawn again from the dynamic list.
  if (motion) {
    for (const c of lanes) {
      let moving = false;
      for (let i = 0; i < NB; i++) if (bands[i].on && bands[i].chan === c && Math.abs(inp.dynDisp[i]) >= 0.005) moving = true;
      if (!moving) continue;
      const gs = curveOf(grid.px2.f, laneBands(dynBands.slice(0, NB), c, "eq"), c, "eq");
      track(gs, true);
      const active = c === activeLane;
      let alpha, width, fill = 0;
      if (satLayer) { alpha = 0.28; width = 1.3; } else if (active) { alpha = 1; width = 2.7; fill = hasSel ? 0.07 : 0; } else { alpha = 0.72; width = 2; }
      eqItems.push({ xs: grid.px2.x, gs, colour: chanColour(c), alpha, width, fill });
    }
  }
  items.push(...(satLayer ? eqItems : satItems), ...(satLayer ? satItems : eqItems));

  // 10. The rest of AUTO's inputs: every band's own gain, and the Pultec
  // section's dips.
  for (let i = 0; i < 2 * NB; i++) {
    const b = dynBands[i];
    if (!b.on) continue;
    if (b.kas) { if (b.g > ext.pos) ext.pos = b.g; continue; }
    if (isStructuralType(b.type)) continue;
    const g = (b.g * inp.amount) / 100;
    if (g > ext.pos) ext.pos = g; else if (-g > ext.neg) ext.neg = -g;
  }
  if (inp.pultecOn) for (const f of grid.px8.f) { const g = response.pultecMag(f); if (-g > ext.neg) ext.neg = -g; }

  // Node heights: each node rides its lane's sum (cuts their own slope).
  const nodeDb = new Float64Array(2 * NB);
  const nodeDynDb = new Float64Array(NB);
  for (let i = 0; i < 2 * NB; i++) {
    const b = bands[i];
    if (!b.on) continue;
    nodeDb[i] = response.nodeCurveDb(i, bands, b.f, b.g, b.q);
    if (i < NB && motion) nodeDynDb[i] = nodeDb[i] + inp.dynDisp[i];
  }
  return { items, need: Math.max(ext.pos, ext.neg), stereoPeak, nodeDb, nodeDynDb, activeLane };
}
