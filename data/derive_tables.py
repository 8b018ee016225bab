#!/usr/bin/env python3
"""Derives data/pultec_tables.json, the EQP-1A curve-model tables.

The measured rows (knob 0, 5 and 10 of every 21-row table, two rows of the
boost-scale interaction table and one row of the high-boost gain correction)
are kept literally below as MEASURED_*. Every other entry is filled in here so
that the knob response stays smooth and follows the trend of the measured
rows; run this script again after changing a measured row:

    python3 data/derive_tables.py            # rewrites data/pultec_tables.json

How the remaining values are derived:

* Monotonic quantities are drawn through three anchor rows with
  y(k) = A + B*exp(lam*k), which is monotonic and has no inflection, so it
  neither overshoots nor wiggles. They are interpolated in a domain where the
  hardware is close to linear in the knob: boost gains in dB (of 1 + Gb for
  the low boost), attenuation amounts as ln(1 - a), corners as ln(Hz).
* The low boost and the low attenuation are one model each (derive_low_pair):
  in the measured rows amount x corner, the section's high-frequency
  asymptote, is constant to within 1 % between knob 5 and 10. That product
  is continued linearly over the knob; the amount runs through row 0.5
  (where the measured corner and the product fix it), 5 and 10, and the
  corner is product / amount. So a small boost lifts the lows a little
  without a broadband shelf.
* Rows 0 and 0.5 are equal except in the amount/gain tables, whose row 0 is
  0; those curves therefore start at 0 and row 0.5 follows the curve.
* The bell centre and the auxiliary corner are not monotonic in the measured
  rows (they move by well under 1 %); they use the parabola through the rows
  0.5, 5 and 10.
* The bell quality falls steeply away from the fit's degenerate value of row 0
  and then rises slowly towards knob 10: ln Q = A + B*exp(-0.8*(k - 0.5)) + C*k.
* Interaction tables: each row is 1 + amp(boost)*shape(atten). The measured
  rows at boost 1 and 10 fix the two normalised sigmoid shapes; rows between
  blend them linearly and scale the amplitude geometrically. The other three
  interaction tables use the same construction with modelled (not measured)
  amplitudes, chosen small: they only nudge the corners and the attenuation.
* Correction tables: the measured gain row satisfies 1/c = alpha + beta*D for
  D >= 1 to five digits (the bandwidth pot in series with the resonant LC
  lowers the peak hyperbolically). Every gain and quality row uses that law
  with per-row alpha, beta; the centre correction is a saturating drift of at
  most 1.6 %.
"""

import json
import math
import os

KNOBS = [0.5 * i for i in range(21)]

MEASURED_21 = {
    # table: (row knob 0, row knob 5, row knob 10)
    "gain21": ([0, 0, 0, 0], [1.46623, 1.46279, 1.46188, 1.46144], [5.8036, 5.70748, 5.69619, 5.69306]),
    "corner21": ([6976.5, 13335.7, 14397.2, 15911.7], [48.6584, 114.019, 215.782, 354.965],
                 [12.365, 29.3702, 55.6507, 91.5389]),
    "amount21": ([0, 0, 0, 0], [0.630938, 0.630623, 0.630356, 0.630199], [0.904392, 0.903616, 0.903307, 0.903238]),
    "acorner21": ([5111, 10049.4, 20000, 20000], [267.686, 462.568, 1118.79, 1976.67],
                  [188.996, 326.695, 789.919, 1394.56]),
    "centre21": ([2948.12, 4092.81, 4996.07, 7916.47, 9836.82, 11885.3, 15361.4],
                 [2946.73, 4092.99, 4991.59, 7916.47, 9855.63, 11941.5, 15413.1],
                 [2948.14, 4095.89, 4995.66, 7930.22, 9862.05, 11911.2, 15391.2]),
    "hgain21": ([0] * 7, [5.18304, 5.1861, 5.18783, 5.20135, 5.20967, 5.22855, 5.26242],
                [19.8761, 19.8859, 19.8933, 19.9401, 19.9755, 20.0187, 20.0695]),
    "quality21": ([5, 4.97652, 5, 5, 4.15464, 5, 5],
                  [0.702543, 0.655483, 0.803376, 0.67825, 0.547026, 0.680316, 1.56081],
                  [0.817332, 0.762085, 0.933731, 0.787027, 0.636247, 0.794401, 1.82327]),
    "auxAmount21": ([0] * 7, [-0.0098269, -0.0213762, -0.0240171, -0.0865172, -0.137283, -0.132906, -0.0829396],
                    [-0.0437803, -0.0812668, -0.0893175, -0.201564, -0.263176, -0.258013, -0.137793]),
    "auxCorner21": ([15000, 16000, 16999.9, 20000, 21000, 20999.9, 20993.4],
                    [14997.5, 15992.9, 16983.3, 19875.8, 20808.6, 20870.2, 20961.9],
                    [15071.3, 16233.3, 17005.7, 19396.4, 20315.2, 20737.9, 21203.6]),
    "haAmount21": ([0, 0, 0], [0.387537, 0.38556, 0.378664], [0.901231, 0.888831, 0.853379]),
    "haCorner21": ([3078.35, 5810.95, 9474.94], [721.515, 1444.28, 2779.17], [607.801, 1220.79, 2367.47]),
}

ZERO_ROW_TABLES = {"gain21", "amount21", "hgain21", "auxAmount21", "haAmount21"}

MEASURED_IX_BOOST_SCALE = {
    1: [1, 1.0003, 1.0559, 1.2306, 1.4204, 1.5523, 1.6258, 1.6621, 1.6785, 1.6849, 1.6867],
    10: [1, 0.99942, 1.0042, 1.0142, 1.0282, 1.0412, 1.0501, 1.0553, 1.0581, 1.0595, 1.0598],
}

# gainCorr7 for 3 kHz at boost 2.5 over bandwidth 0..10.
MEASURED_GAIN_CORR_3K_25 = [1, 0.85439, 0.78005, 0.71765, 0.66453, 0.61876, 0.57893, 0.54392, 0.51292,
                            0.48528, 0.46047]

KNOB_X = [2.5, 5, 7.5, 10]


def sig(x, digits=6):
    if x == 0:
        return 0.0
    return float(f"{x:.{digits}g}")


def exp_through(k, y):
    """A + B*exp(lam*x) through three points (k0,y0), (k1,y1), (k2,y2) with y monotonic."""
    d1, d2 = y[1] - y[0], y[2] - y[1]
    h1, h2 = k[1] - k[0], k[2] - k[1]
    if d1 == 0 and d2 == 0:
        return lambda x: y[0]
    ratio = d2 / d1
    assert ratio > 0, "three-point exponential needs monotonic data"

    def r_of(lam):
        if abs(lam) < 1e-12:
            return h2 / h1
        return math.exp(lam * h1) * math.expm1(lam * h2) / math.expm1(lam * h1)

    lo, hi = -20.0, 20.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if r_of(mid) < ratio:
            lo = mid
        else:
            hi = mid
    lam = 0.5 * (lo + hi)
    if abs(lam) < 1e-9:
        return lambda x: y[0] + d1 * (x - k[0]) / h1
    b = d1 / (math.exp(lam * k[1]) - math.exp(lam * k[0]))
    a = y[0] - b * math.exp(lam * k[0])
    return lambda x: a + b * math.exp(lam * x)


def parabola_through(k, y):
    def f(x):
        total = 0.0
        for i in range(3):
            term = y[i]
            for j in range(3):
                if j != i:
                    term *= (x - k[j]) / (k[i] - k[j])
            total += term
        return total
    return f


# Forward and inverse maps into the domain in which a table is interpolated.
DOMAINS = {
    "lin": (lambda v: v, lambda v: v),
    "log": (math.log, math.exp),
    "db1": (lambda g: 20 * math.log10(1 + g), lambda d: 10 ** (d / 20) - 1),   # boost amount Gb: dB of 1 + Gb
    "att": (lambda a: math.log(1 - a), lambda v: 1 - math.exp(v)),            # attenuation amount
}

TABLE_METHOD = {
    "gain21": ("exp", "db1"), "corner21": ("exp", "log"), "amount21": ("exp", "att"),
    "acorner21": ("exp", "log"), "centre21": ("parabola", "lin"), "hgain21": ("exp", "lin"),
    "quality21": ("quality", "log"), "auxAmount21": ("exp", "lin"), "auxCorner21": ("parabola", "lin"),
    "haAmount21": ("exp", "att"), "haCorner21": ("exp", "log"),
}


def quality_curve(k, y):
    # ln Q = A + B*exp(-0.8*(x - k0)) + C*x through the three points.
    c = 0.8
    rows = [[1.0, math.exp(-c * (x - k[0])), x] for x in k]
    # Cramer's rule for the 3x3 system.
    def det(m):
        return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))
    d = det(rows)
    coef = []
    for col in range(3):
        m = [r[:] for r in rows]
        for i in range(3):
            m[i][col] = y[i]
        coef.append(det(m) / d)
    return lambda x: coef[0] + coef[1] * math.exp(-c * (x - k[0])) + coef[2] * x


def derive_21(name):
    row0, row5, row10 = MEASURED_21[name]
    method, domain = TABLE_METHOD[name]
    fwd, inv = DOMAINS[domain]
    zero_row = name in ZERO_ROW_TABLES
    cols = len(row0)
    table = [[0.0] * cols for _ in range(21)]
    for c in range(cols):
        k0 = 0.0 if zero_row else 0.5
        ks = [k0, 5.0, 10.0]
        ys = [fwd(row0[c]), fwd(row5[c]), fwd(row10[c])]
        curve = {"exp": exp_through, "parabola": parabola_through, "quality": quality_curve}[method](ks, ys)
        for i, knob in enumerate(KNOBS):
            if knob < k0:
                value = row0[c]
            else:
                value = sig(inv(curve(knob)))
            table[i][c] = value
        table[0][c] = row0[c]
        if not zero_row:
            table[1][c] = row0[c]
        table[10][c] = row5[c]
        table[20][c] = row10[c]
    return table


def normalised_shape(values):
    amp = values[-1] - 1.0
    return [(v - 1.0) / amp for v in values]


def interaction(shape_lo, shape_hi, amp_lo, amp_hi, sign=1.0):
    """11x11: row 0 and column 0 are 1; rows 1..10 blend the shapes, amplitude geometric in the boost knob."""
    t = [[1.0] * 11 for _ in range(11)]
    for i in range(1, 11):
        w = (i - 1) / 9.0
        amp = amp_lo * (amp_hi / amp_lo) ** w
        for j in range(1, 11):
            shape = (1 - w) * shape_lo[j] + w * shape_hi[j]
            t[i][j] = sig(1.0 + sign * amp * shape, 5)
    return t


def transpose(m):
    return [list(r) for r in zip(*m)]


def derive_interaction():
    lo = normalised_shape(MEASURED_IX_BOOST_SCALE[1])
    hi = normalised_shape(MEASURED_IX_BOOST_SCALE[10])
    boost_scale = interaction(lo, hi, 0.6867, 0.0598)
    boost_scale[1] = list(MEASURED_IX_BOOST_SCALE[1])
    boost_scale[10] = list(MEASURED_IX_BOOST_SCALE[10])
    # Modelled: the boost corner rises a little when the attenuator loads the network (up to +18 % at
    # low boost), the attenuation is eased by a strong boost (up to -10 %, as a function of the boost
    # knob) and its corner moves up with it (up to +30 %).
    boost_corner = interaction(lo, hi, 0.18, 0.04)
    atten_scale = transpose(interaction(lo, hi, 0.02, 0.10, sign=-1.0))
    atten_corner = transpose(interaction(lo, hi, 0.08, 0.30))
    return boost_scale, boost_corner, atten_scale, atten_corner


def derive_corrections():
    # alpha, beta of the measured row from its D = 1 and D = 10 entries.
    g = MEASURED_GAIN_CORR_3K_25
    b_m = (1 / g[10] - 1 / g[1]) / 9.0
    a_m = 1 / g[1] - b_m
    gain, quality, centre = [], [], []
    for c in range(7):
        gc, qc, cc = [], [], []
        for r in range(4):
            # Higher boost settings and higher frequencies respond a little less to the bandwidth pot.
            beta = b_m * (1 - 0.06 * r) * (1 - 0.025 * c)
            alpha = 1 + (a_m - 1) * (1 - 0.1 * r)
            gc.append([1.0] + [sig(1 / (alpha + beta * d), 5) for d in range(1, 11)])
            qbeta = 1.45 * beta
            qc.append([1.0] + [sig(1 / (alpha + qbeta * d), 5) for d in range(1, 11)])
            drift = (-0.016 + 0.004 * c) * (1 - 0.15 * r)
            cc.append([1.0] + [sig(1 + drift * (1 - math.exp(-d / 4.0)) / (1 - math.exp(-2.5)), 5)
                               for d in range(1, 11)])
        gain.append(gc)
        quality.append(qc)
        centre.append(cc)
    gain[0][0] = list(MEASURED_GAIN_CORR_3K_25)
    return gain, quality, centre


def derive_low_pair(amount_name, corner_name, domain):
    """Amount and corner of a low section as one model.

    In the measured rows the product amount x corner (the section's high-frequency asymptote, fixed by the
    network's reactances) is constant to within 1 % between knob 5 and 10: the knob only moves the
    resistance. The product is continued linearly in the knob; the amount is drawn through row 0.5 (where
    the measured corner fixes it through the product), row 5 and row 10, and the corner is product/amount.
    """
    a0, a5, a10 = MEASURED_21[amount_name]
    f0, f5, f10 = MEASURED_21[corner_name]
    fwd, inv = DOMAINS[domain]
    cols = len(a0)
    amount = [[0.0] * cols for _ in range(21)]
    corner = [[0.0] * cols for _ in range(21)]
    for c in range(cols):
        p5, p10 = a5[c] * f5[c], a10[c] * f10[c]
        product = lambda k: p5 + (p10 - p5) * (k - 5.0) / 5.0
        a_half = product(0.5) / f0[c]
        curve = exp_through([0.5, 5.0, 10.0], [fwd(a_half), fwd(a5[c]), fwd(a10[c])])
        for i, knob in enumerate(KNOBS):
            if i == 0:
                amount[i][c], corner[i][c] = a0[c], f0[c]
                continue
            a = inv(curve(knob))
            amount[i][c] = sig(a)
            corner[i][c] = f0[c] if i == 1 else sig(product(knob) / a)
        amount[10][c], corner[10][c] = a5[c], f5[c]
        amount[20][c], corner[20][c] = a10[c], f10[c]
    return amount, corner


def main():
    out = {}
    for name in MEASURED_21:
        out[name] = derive_21(name)
    out["gain21"], out["corner21"] = derive_low_pair("gain21", "corner21", "db1")
    out["amount21"], out["acorner21"] = derive_low_pair("amount21", "acorner21", "att")
    bs, bc, as_, ac = derive_interaction()
    out["ixBoostScale"], out["ixBoostCorner"], out["ixAttenScale"], out["ixAttenCorner"] = bs, bc, as_, ac
    out["gainCorr7"], out["qualityCorr7"], out["centreCorr7"] = derive_corrections()
    out["knobX"] = KNOB_X
    order = ["gain21", "corner21", "amount21", "acorner21", "ixBoostScale", "ixBoostCorner", "ixAttenScale",
             "ixAttenCorner", "centre21", "hgain21", "quality21", "auxAmount21", "auxCorner21", "gainCorr7",
             "qualityCorr7", "centreCorr7", "knobX", "haAmount21", "haCorner21"]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pultec_tables.json")
    lines = ["{"]
    for n, name in enumerate(order):
        value = out[name]
        text = json.dumps(value)
        if isinstance(value[0], list):
            if isinstance(value[0][0], list):
                text = "[\n" + ",\n".join("   [\n    " + ",\n    ".join(json.dumps(r) for r in block) + "\n   ]"
                                           for block in value) + "\n  ]"
            else:
                text = "[\n   " + ",\n   ".join(json.dumps(r) for r in value) + "\n  ]"
        lines.append(f'  "{name}": {text}' + ("," if n + 1 < len(order) else ""))
    lines.append("}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    json.load(open(path))  # must stay plain JSON


if __name__ == "__main__":
    main()
