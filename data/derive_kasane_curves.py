#!/usr/bin/env python3
"""Derives data/kasane_curves.json, the KASANE transfer-curve tables.

Three curves (warm, class-B, diode), each in three depths (satMode Soft, Mid,
Deep) and two resolutions: a fine table over x in [-0.125, 0.125] in steps of
1/1024 and a plain one over [-1.25, 1.25] in steps of 2.5/256, 257 entries
each. Run this script again after changing a measured value:

    python3 data/derive_kasane_curves.py      # rewrites data/kasane_curves.json

Measured values, held literally below (MEASURED): the Soft (m = 0) curve values
warm(+-0.125) = +-0.2031, warm(+-1.25) = +-0.7217, classB(+-0.0625) = +-0.0995,
classB(+-1.25) = +-1.6257, diode(-0.125) = -0.1112, diode(+0.125) = +0.1800,
diode(-1.25) = -0.8447, diode(+1.25) = +0.7590, and the deeper warm values
warm_Mid(1.25) = 0.4927, warm_Deep(1.25) = 0.3436. Observed slopes, held as
SLOPES and met as well: warm about 1.7 at the origin falling to 0.08 at 1.25;
class-B about 1.5 at the origin, peaking at 1.96 at |x| = 0.3 (the crossover
region, where both halves of the output stage conduct) and 0.38 at 1.25;
diode about 1.5 at the origin, with its reverse side taking over within a few
hundredths.

How every entry is obtained:

* Each curve is the integral from 0 of a slope function g(t) > 0, so every
  curve passes through 0 at 0 and rises monotonically. The integral is taken
  in closed steps of composite Simpson's rule (400 panels per table step), so
  the tables are exact to far below their 1e-12 print precision.
* The slope functions are smooth even functions of t on each side of 0 (they
  depend on t*t only), so the curves have continuous first and second
  derivatives everywhere, including the origin:
    warm    g(t) = s / (1 + t^2/c^2)^q                       (odd curve)
    class-B g(t) = (g0 + (gp - g0) t^2/(t^2 + w^2)) / (1 + t^2/c^2)^q
    diode   g(t) = s / (1 + t^2/cp^2)^qp                     for t >= 0
            g(t) = (a + (s - a) exp(-t^2/w^2)) / (1 + t^2/cn^2)  for t < 0
  The parameters of each Soft curve are solved (Newton's method on the exact
  equations) so that the curve meets every measured value and slope above:
  warm (s, c, q) from warm(0.125), warm(1.25), g(1.25) = 0.08; class-B
  (g0, gp, w, c, q) from classB(0.0625), classB(1.25), g(1.25) = 0.38,
  g(0.3) = 1.96 and g'(0.3) = 0; diode s = 1.5, (cp, qp) from the two positive
  values and (a, w, cn) from the two negative values and a reverse slope of
  0.45 at -1.25.
* Depth: a deeper mode keeps the small-signal slope and moves the knee towards
  0, so it compresses harder. Every knee width (c, cp, cn) is multiplied by
  lambda_m; lambda_Mid and lambda_Deep are solved from the two deeper warm
  values and used for all three curves. The class-B crossover width w and the
  diode's reverse onset w are circuit properties and stay.
* Fine and plain tables sample the same curve, so where their grids meet
  (every tenth fine point inside [-0.125, 0.125]) they hold equal values.
"""

import json
import math
import os

MEASURED = {
    "warm": {0.125: 0.2031, -0.125: -0.2031, 1.25: 0.7217, -1.25: -0.7217},
    "warmMid": {1.25: 0.4927},
    "warmDeep": {1.25: 0.3436},
    "classb": {0.0625: 0.0995, -0.0625: -0.0995, 1.25: 1.6257, -1.25: -1.6257},
    "diode": {-0.125: -0.1112, 0.125: 0.1800, -1.25: -0.8447, 1.25: 0.7590},
}
SLOPES = {
    "warm_at_1.25": 0.08,
    "classb_peak_at_0.3": 1.96,
    "classb_at_1.25": 0.38,
    "diode_origin": 1.5,
    "diode_reverse_at_1.25": 0.45,
}

FINE_STEP = 1.0 / 1024.0
PLAIN_STEP = 2.5 / 256.0
PANELS = 400  # Simpson panels per table step (even)


def simpson(f, a, b, n=PANELS):
    if a == b:
        return 0.0
    h = (b - a) / n
    s = f(a) + f(b)
    for i in range(1, n):
        s += (4.0 if i % 2 else 2.0) * f(a + i * h)
    return s * h / 3.0


def integral(g, x, n=2000):
    return simpson(g, 0.0, x, n)


def newton(residuals, x0, tol=1e-13, iterations=200):
    """Damped Newton's method with a forward-difference Jacobian."""
    x = list(x0)
    norm = lambda r: max(abs(v) for v in r)
    for _ in range(iterations):
        r = residuals(x)
        if norm(r) < tol:
            return x
        n = len(x)
        cols = []
        for j in range(n):
            d = 1e-7 * max(1.0, abs(x[j]))
            xp = list(x)
            xp[j] += d
            rp = residuals(xp)
            cols.append([(rp[i] - r[i]) / d for i in range(n)])
        a = [[cols[j][i] for j in range(n)] + [-r[i]] for i in range(n)]
        for c in range(n):
            p = max(range(c, n), key=lambda k: abs(a[k][c]))
            a[c], a[p] = a[p], a[c]
            for k in range(n):
                if k != c:
                    f = a[k][c] / a[c][c]
                    for m in range(c, n + 1):
                        a[k][m] -= f * a[c][m]
        dx = [a[i][n] / a[i][i] for i in range(n)]
        lam = 1.0
        while True:
            xn = [x[i] + lam * dx[i] for i in range(n)]
            try:
                if norm(residuals(xn)) < norm(r) or lam < 1e-6:
                    break
            except (ValueError, OverflowError, ZeroDivisionError):
                pass
            lam *= 0.5
        x = xn
    raise SystemExit(f"no convergence: {x} {residuals(x)}")


# --- slope functions -------------------------------------------------------

def warm_slope(p, lam=1.0):
    s, c, q = p
    c *= lam
    return lambda t: s / (1.0 + t * t / (c * c)) ** q


def classb_slope(p, lam=1.0):
    g0, gp, w, c, q = p
    c *= lam
    return lambda t: (g0 + (gp - g0) * t * t / (t * t + w * w)) / (1.0 + t * t / (c * c)) ** q


def diode_slope(p, lam=1.0):
    s, cp, qp, a, w, cn = p
    cp *= lam
    cn *= lam

    def g(t):
        if t >= 0.0:
            return s / (1.0 + t * t / (cp * cp)) ** qp
        return (a + (s - a) * math.exp(-t * t / (w * w))) / (1.0 + t * t / (cn * cn))
    return g


# --- the Soft fits -----------------------------------------------------------

def fit_warm():
    m = MEASURED["warm"]

    def r(p):
        g = warm_slope(p)
        return [integral(g, 0.125) - m[0.125], integral(g, 1.25) - m[1.25], g(1.25) - SLOPES["warm_at_1.25"]]
    return newton(r, [1.7, 0.34, 1.0])


def fit_classb():
    m = MEASURED["classb"]

    def r(v):
        g = classb_slope(v)
        d = 1e-5
        return [integral(g, 0.0625) - m[0.0625], integral(g, 1.25) - m[1.25], g(1.25) - SLOPES["classb_at_1.25"],
                g(0.3) - SLOPES["classb_peak_at_0.3"], (g(0.3 + d) - g(0.3 - d)) / (2 * d)]
    return newton(r, [1.5, 2.2, 0.09, 2.2, 6.6])


def fit_diode():
    m = MEASURED["diode"]
    s = SLOPES["diode_origin"]

    def rp(v):
        g = diode_slope([s, v[0], v[1], 0.8, 0.02, 1.0])
        return [integral(g, 0.125) - m[0.125], integral(g, 1.25) - m[1.25]]
    cp, qp = newton(rp, [0.4, 1.0])

    def rn(v):
        g = diode_slope([s, cp, qp, v[0], v[1], v[2]])
        return [integral(g, -0.125) - m[-0.125], integral(g, -1.25, 4000) - m[-1.25],
                g(-1.25) - SLOPES["diode_reverse_at_1.25"]]
    a, w, cn = newton(rn, [0.7, 0.04, 3.0])
    return [s, cp, qp, a, w, cn]


def fit_depths(warm):
    lams = [1.0]
    for key in ("warmMid", "warmDeep"):
        target = MEASURED[key][1.25]
        lams.append(newton(lambda v: [integral(warm_slope(warm, v[0]), 1.25) - target], [0.6])[0])
    return lams


# --- tables ----------------------------------------------------------------

def table(g, start, step):
    """Curve values at start + i*step, i = 0..256, integrated outwards from 0."""
    centre = 128  # start + 128*step == 0 for both grids
    v = [0.0] * 257
    for i in range(centre + 1, 257):
        v[i] = v[i - 1] + simpson(g, start + (i - 1) * step, start + i * step)
    for i in range(centre - 1, -1, -1):
        v[i] = v[i + 1] - simpson(g, start + i * step, start + (i + 1) * step)
    return [float(f"{x:.15g}") for x in v]


def main():
    warm = fit_warm()
    classb = fit_classb()
    diode = fit_diode()
    lams = fit_depths(warm)
    out = {"depthKnee": lams, "parameters": {"warm": warm, "classb": classb, "diode": diode}}
    for name, maker, p in (("warm", warm_slope, warm), ("classb", classb_slope, classb), ("diode", diode_slope, diode)):
        out[f"k_sp_{name}"] = [table(maker(p, lam), -1.25, PLAIN_STEP) for lam in lams]
        out[f"k_sp_{name}_fine"] = [table(maker(p, lam), -0.125, FINE_STEP) for lam in lams]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kasane_curves.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
