// The canvas colours of the light and the dark theme. The dark one is on
// while the body carries the class `quiren` (the fourth phase mode).
export const THEMES = Object.freeze({
  light: Object.freeze({
    dark: false,
    scopebg: "#fff",
    minor: "rgba(0,0,0,.05)",
    zero: "rgba(0,0,0,.28)",
    text: "rgba(0,0,0,.38)",
    kaki: "oklch(0.58 0.15 45)",
    accent: "oklch(0.55 0.2 30)",
    verm: "oklch(0.55 0.2 30)",
    ink: [0, 0, 0],
    // Input: a blue outline with a faint fill; output: the grey fill.
    anaPre: [0.03, 0.38], anaPost: [0.06, 0.24],
    anaPreRgb: [40, 100, 200], anaPostRgb: [0, 0, 0], anaAxis: [0, 0, 0],
    rubber: [0.05, 0.3],
    nyquist: "rgba(0,0,0,.055)",
  }),
  dark: Object.freeze({
    dark: true,
    scopebg: "oklch(0.155 0.006 90)",
    minor: "rgba(255,255,255,.055)",
    zero: "rgba(255,255,255,.27)",
    text: "rgba(255,255,255,.46)",
    kaki: "oklch(0.7 0.14 45)",
    accent: "oklch(0.55 0.2 30)",
    verm: "oklch(0.63 0.19 30)",
    ink: [255, 255, 255],
    anaPre: [0.03, 0.42], anaPost: [0.05, 0.22],
    anaPreRgb: [110, 170, 255], anaPostRgb: [255, 255, 255], anaAxis: [255, 255, 255],
    rubber: [0.06, 0.32],
    nyquist: "rgba(0,0,0,.4)",
  }),
});

// An oklch colour with an alpha: a slash and the alpha before the closing
// parenthesis. Other colour forms are returned as they are.
const alphaCache = new Map();
export function withAlpha(colour, a) {
  if (a >= 1) return colour;
  const key = colour + "|" + a;
  let c = alphaCache.get(key);
  if (c === undefined) {
    c = /^oklch\(/.test(colour) ? colour.replace(/\)\s*$/, " / " + a + ")") : colour;
    alphaCache.set(key, c);
  }
  return c;
}

export const rgba = (rgb, a) => "rgba(" + rgb[0] + "," + rgb[1] + "," + rgb[2] + "," + a + ")";

// Style variables the canvas takes from the page (the panels' theme), with
// the table's values as fallback.
export function themeFrom(doc, win) {
  const dark = !!(doc.body && doc.body.classList.contains("quiren"));
  const base = dark ? THEMES.dark : THEMES.light;
  let scopebg = base.scopebg, verm = base.verm;
  try {
    const cs = win.getComputedStyle(doc.body);
    scopebg = cs.getPropertyValue("--scopebg").trim() || scopebg;
    verm = cs.getPropertyValue("--verm").trim() || verm;
  } catch { /* no style: keep the table */ }
  return { ...base, scopebg, verm };
}
