// The page's own mappings between a slider's normalised position and its
// scaled value. They replace the bridge state's linear/skewed mapping so that
// knobs, drags and the host all move along the same musical curves.

const clamp01 = (x) => (x > 1 ? 1 : x > 0 ? x : 0); // NaN -> 0
const LN3000 = Math.log(3000);
const LN1600 = Math.log(1600);

export const THRESHOLD_AUTO = 0.6;

export function curveKind(name) {
  if (/^b\d+_freq$/.test(name)) return "freq";
  if (/^b\d+_q$/.test(name)) return "q";
  if (/^b\d+_dynThr$/.test(name)) return "threshold";
  if (name === "output") return "output";
  return "default";
}

function defaultToScaled(p, n) {
  const start = Number(p.start) || 0, end = Number(p.end) || 0;
  const skew = Number(p.skew) > 0 ? Number(p.skew) : 1;
  return start + (end - start) * Math.pow(clamp01(n), 1 / skew);
}
function defaultToNorm(p, v) {
  const start = Number(p.start) || 0, end = Number(p.end) || 0;
  const skew = Number(p.skew) > 0 ? Number(p.skew) : 1;
  if (end === start) return 0;
  return Math.pow(clamp01((v - start) / (end - start)), skew);
}

export const CURVES = Object.freeze({
  freq: {
    toScaled: (_p, n) => 10 * Math.pow(3000, n),
    toNorm: (_p, v) => clamp01(Math.log(v / 10) / LN3000),
  },
  q: {
    toScaled: (_p, n) => 0.025 * Math.pow(1600, n),
    toNorm: (_p, v) => clamp01(Math.log(v / 0.025) / LN1600),
  },
  threshold: {
    // Lowest tenth spans -90..-72 dB, the next -72..-48 dB, the rest -48..0 dB;
    // the very top is the AUTO setting, a sliver just under it 0 dB.
    toScaled: (_p, n) => {
      if (n >= 1 - 1e-6) return THRESHOLD_AUTO;
      if (n >= 1 - 3e-6) return 0;
      if (n <= 0.1) return -90 + 180 * n;
      if (n <= 0.2) return -72 + 240 * (n - 0.1);
      return -48 + 60 * (n - 0.2);
    },
    toNorm: (_p, v) => {
      if (v > 0.3) return 1;
      if (v >= -1e-4) return 1 - 2e-6;
      if (v <= -72) return clamp01((v + 90) / 180);
      if (v <= -48) return clamp01(0.1 + (v + 72) / 240);
      return clamp01(0.2 + (v + 48) / 60);
    },
  },
  output: {
    // 0 dB at the centre, +36 dB at the top, a logarithmic fade below -21.6 dB.
    toScaled: (_p, n) => {
      if (n <= 0) return -120;
      if (n < 0.2) return -21.6 + 40 * Math.log10(n / 0.2);
      return (n - 0.5) * 72;
    },
    toNorm: (_p, v) => {
      if (v <= -120) return 0;
      if (v < -21.6) return clamp01(0.2 * Math.pow(10, (v + 21.6) / 40));
      return clamp01(v / 72 + 0.5);
    },
  },
  default: { toScaled: defaultToScaled, toNorm: defaultToNorm },
});

function curveOf(state) {
  return CURVES[state && state.__curveKind ? state.__curveKind : curveKind(state && state.name ? state.name : "")];
}

export function normToScaled(state, n) {
  return curveOf(state).toScaled(state.properties || {}, n);
}
export function scaledToNorm(state, v) {
  return curveOf(state).toNorm(state.properties || {}, v);
}

// Replace the state's own conversions so that the bridge sends and reports
// values along the page's curve (the bridge still snaps to the interval).
// `writeScaled` sends one exact value past the curve, for values the curve
// cannot reach (a manual threshold above 0 dB, restored by undo).
const exactValue = new WeakMap();
export function installCurve(state, name) {
  state.__curveKind = curveKind(name);
  state.normalisedToScaledValue = (n) => (exactValue.has(state) ? exactValue.get(state) : normToScaled(state, n));
  state.getNormalisedValue = () => scaledToNorm(state, state.getScaledValue());
  return state;
}
export function writeScaled(state, v) {
  exactValue.set(state, v);
  try {
    state.setNormalisedValue(scaledToNorm(state, v));
  } finally {
    exactValue.delete(state);
  }
}
