// Input and output level meters in the tab row: per channel a bar with the
// RMS (filled) and the peak (a tick), the held peak of both channels and
// their RMS in dBFS as numbers, and a clip light that stays lit until
// clicked. Fed by the editor's "meters" event (about 30 a second); nothing is
// computed here beyond the hold.
export const METER_VALUES = 10;
export const METER_FLOOR_DB = -120;
// The bars span −60 … 0 dBFS; the number reads any level.
export const BAR_RANGE_DB = [-60, 0];
export const PEAK_HOLD_MS = 2000;
export const TEXT_INTERVAL_MS = 250;
export const BAR_INTERVAL_MS = 60;
const quantised = (x) => Math.round(x * 128) / 128;

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const MINUS = "\u2212";

// "−6.0", "+1.2" (over full scale), "−INF" at the floor.
export function meterText(db) {
  if (!(db > METER_FLOOR_DB + 0.05)) return MINUS + "INF";
  const t = Math.abs(db).toFixed(1);
  if (Number(t) === 0) return "0.0";
  return (db > 0 ? "+" : MINUS) + t;
}
export const barFraction = (db) => clamp((db - BAR_RANGE_DB[0]) / (BAR_RANGE_DB[1] - BAR_RANGE_DB[0]), 0, 1);

// One side (IN or OUT): the levels of the latest event, the hold and the clip latch.
export function createMeterSide(now = () => performance.now()) {
  // barPeak: the highest peak per channel since the bars last moved (they
  // skip events), so no tick's peak is lost to the eye.
  const s = { peak: [METER_FLOOR_DB, METER_FLOOR_DB], rms: [METER_FLOOR_DB, METER_FLOOR_DB], held: METER_FLOOR_DB, heldAt: -Infinity, clip: false,
    barPeak: [METER_FLOOR_DB, METER_FLOOR_DB] };
  return {
    state: s,
    apply(peakL, peakR, rmsL, rmsR, clipped) {
      s.peak[0] = peakL; s.peak[1] = peakR; s.rms[0] = rmsL; s.rms[1] = rmsR;
      s.barPeak[0] = Math.max(s.barPeak[0], peakL); s.barPeak[1] = Math.max(s.barPeak[1], peakR);
      const p = Math.max(peakL, peakR), t = now();
      // A higher peak is held at once; the hold then lets go after 2 s.
      if (p >= s.held || t - s.heldAt > PEAK_HOLD_MS) { s.held = p; s.heldAt = t; }
      if (clipped) s.clip = true;
    },
    reset() { s.clip = false; s.held = Math.max(s.peak[0], s.peak[1]); s.heldAt = now(); },
  };
}

function el(tag, cls, attrs = {}) {
  const e = document.createElement(tag);
  e.className = cls;
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

export function createMeters({ parent, before = null, now = () => performance.now() }) {
  const root = el("div", "meters", { id: "meters" });
  const sides = {};
  for (const [key, label] of [["in", "IN"], ["out", "OUT"]]) {
    const side = createMeterSide(now);
    const id = key === "in" ? "meterIn" : "meterOut";
    const box = el("div", "meter", { id, title: label + " level: held peak and RMS, dBFS" });
    const lbl = el("span", "mt-lbl");
    lbl.textContent = label;
    const bars = el("div", "mt-bars");
    const chans = [0, 1].map(() => {
      const bar = el("div", "mt-bar");
      const rms = el("i", "mt-rms"), pk = el("i", "mt-pk");
      bar.append(rms, pk);
      bars.append(bar);
      return { rms, pk, last: [NaN, NaN] };
    });
    const peakText = el("span", "mt-peak", { id: id + "Peak" });
    const rmsText = el("span", "mt-rmsv", { id: id + "Rms" });
    const clip = el("button", "mt-clip", { id: id + "Clip", type: "button", title: "Clip: click to reset" });
    clip.addEventListener("click", () => { side.reset(); render(true); });
    box.append(lbl, bars, peakText, rmsText, clip);
    root.append(box);
    sides[key] = { side, chans, peakText, rmsText, clip, shownHeld: { db: -Infinity } };
  }
  parent.insertBefore(root, before);

  const setText = (e, t) => { if (e.textContent !== t) e.textContent = t; };
  // Each change of the tab row costs the web view a style pass and a paint:
  // the bars move at most every 60 ms (about 16 times a second, what the eye
  // reads of a level) in steps of 1/128 of their length (half a pixel), and
  // the numbers, which no one reads thirty times a second, change at most
  // every quarter second (at once for a new held peak or a clip).
  let textAt = -Infinity, barsAt = -Infinity;
  function render(force = false) {
    const t = now();
    const texts = force || t - textAt >= TEXT_INTERVAL_MS;
    if (texts) textAt = t;
    const bars = force || t - barsAt >= BAR_INTERVAL_MS;
    if (bars) barsAt = t;
    for (const { side, chans, peakText, rmsText, clip, shownHeld } of Object.values(sides)) {
      const s = side.state;
      if (bars) chans.forEach((c, i) => {
        const r = quantised(barFraction(s.rms[i])), p = quantised(barFraction(s.barPeak[i]));
        s.barPeak[i] = METER_FLOOR_DB;
        if (c.last[0] !== r) { c.last[0] = r; c.rms.style.transform = "scaleX(" + r + ")"; }
        if (c.last[1] !== p) { c.last[1] = p; c.pk.style.transform = "translateX(" + ((p - 1) * 100).toFixed(2) + "%)"; }
      });
      if (texts || s.held > shownHeld.db) {
        shownHeld.db = s.held;
        setText(peakText, meterText(s.held));
      }
      if (texts) setText(rmsText, "RMS " + meterText(Math.max(s.rms[0], s.rms[1])));
      if (clip.classList.contains("on") !== s.clip) clip.classList.toggle("on", s.clip);
    }
  }
  render(true);
  textAt = barsAt = -Infinity; // the first levels show at once

  return {
    root,
    // The editor's "meters" payload (validated by the guard): input peak L,
    // R, RMS L, R, output the same, then the input's and output's clip flags.
    apply(v) {
      if (!Array.isArray(v) || v.length < METER_VALUES) return;
      sides.in.side.apply(v[0], v[1], v[2], v[3], v[8] > 0.5);
      sides.out.side.apply(v[4], v[5], v[6], v[7], v[9] > 0.5);
      render();
    },
    state: () => ({ in: structuredClone(sides.in.side.state), out: structuredClone(sides.out.side.state) }),
  };
}
