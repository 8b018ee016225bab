// Magnitude-matched Butterworth cuts.
//
// Each pole pair of the Butterworth prototype becomes one section solved in
// the phi-domain of M. Vicanek, "Matched Second Order Digital Filters" (2016).
// Exact multi-point matches come first; each can fail (ill-conditioned near
// DC, unstable near Nyquist, negative radicands at extreme Q), so every pair
// has a chain of simpler designs that always ends in a stable one.

#include "design/CutDesign.h"

#include "design/BiquadDesign.h"
#include "design/DesignCheck.h"

#include <algorithm>

namespace dorvieq
{
namespace
{
constexpr double kMaxPairQ = 28.284271247461902;

// Shape check of the high-cut pair candidates: the depth below
// which the stop band carries no shape (one pair of a steep cascade), and the
// error up to which the chain's candidate is kept as it is. A five-point pair
// that is matched at Nyquist ends up to about 1.5 dB off the still falling
// analog pair just below it; the shapes this check rejects are off by tens of
// dB.
constexpr double kPairFloorDb = -100.0;
constexpr double kHighCutAcceptDb = 3.0;

// Shape check of whole low-cut cascades: the pass band and the upper
// transition (down to -60 dB) are held to 0.1 dB.
constexpr double kCascadeFloorDb = -60.0;
constexpr double kLowCutAcceptDb = 0.1;

// Squared magnitude of the second-order low-pass prototype at Omega (in units
// of the cutoff); the high-pass prototype is the same at 1/Omega.
double lowPassProto(double omega, double Q) noexcept
{
    const double a = 1.0 - omega * omega, b = omega / Q;
    return 1.0 / (a * a + b * b);
}

bool acceptStable(const Biquad& s) noexcept { return isFiniteSection(s) && isStableSection(s.a1, s.a2); }

// phi-domain numerator (1, A1, A2) over denominator (1, B1, B2) as a section.
bool phiSection(double A1, double A2, double B1, double B2, Biquad& out) noexcept
{
    FactorCheck cn, cd;
    const QuadCoeffs n = factor(1.0, A1, A2, &cn);
    const QuadCoeffs d = factor(1.0, B1, B2, &cd);
    if (cn.outerMin < 0.0 || cd.outerMin < 0.0 || cn.inner < 0.0 || cd.inner < 0.0)
        return false;
    if (!std::isfinite(d.c0) || !(d.c0 > 1e-30))
        return false;
    const double inv = 1.0 / d.c0;
    Biquad r;
    r.setCoefficients(n.c0 * inv, n.c1 * inv, n.c2 * inv, d.c1 * inv, d.c2 * inv);
    if (!acceptStable(r))
        return false;
    out.copyCoefficientsFrom(r);
    return true;
}

double det3(const double (&m)[3][3]) noexcept
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
           + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Matched at Nyquist and at Omega = 1, the resonance and half the resonance.
bool highCutFivePoint(Biquad& out, double w, double Q, double R) noexcept
{
    const double PN = lowPassProto(R, Q);
    const double pk = std::max(0.5, std::sqrt(std::max(0.0, 1.0 - 1.0 / (2.0 * Q * Q))));
    const double om[3] = { 1.0, pk, 0.5 * pk };
    double m[3][3], rhs[3];
    for (int k = 0; k < 3; ++k)
    {
        const PhiValues p = phiAtOmega(om[k] * w);
        const double P = k == 0 ? Q * Q : lowPassProto(om[k], Q);
        m[k][0] = (PN - P) * p.phi1;
        m[k][1] = p.phi2;
        m[k][2] = -P * p.phi2;
        rhs[k] = (P - 1.0) * p.phi0;
    }
    const double det = det3(m);
    if (!std::isfinite(det) || std::fabs(det) < 1e-30)
        return false;
    double x[3];
    for (int c = 0; c < 3; ++c)
    {
        double mc[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                mc[r][k] = k == c ? rhs[r] : m[r][k];
        x[c] = det3(mc) / det;
        if (!std::isfinite(x[c]))
            return false;
    }
    const double A1 = PN * x[0];
    if (A1 < 0.0)
        return false;
    return phiSection(A1, x[1], x[0], x[2], out);
}

// A2 = B2 = 0: matched at Omega = 1 and 0.6.
bool highCutFirstOrder(Biquad& out, double w, double Q) noexcept
{
    const PhiValues p1 = phiAtOmega(w), p6 = phiAtOmega(0.6 * w);
    const double P1 = Q * Q;
    const double P6 = 1.0 / ((0.6 / Q) * (0.6 / Q) + 0.4096);
    // A1 phi1 - P B1 phi1 = (P - 1) phi0 at both frequencies.
    const double m00 = p1.phi1, m01 = -P1 * p1.phi1, r0 = (P1 - 1.0) * p1.phi0;
    const double m10 = p6.phi1, m11 = -P6 * p6.phi1, r1 = (P6 - 1.0) * p6.phi0;
    const double det = m00 * m11 - m01 * m10;
    if (!(std::fabs(det) >= 1e-30))
        return false;
    const double A1 = (r0 * m11 - m01 * r1) / det;
    const double B1 = (m00 * r1 - r0 * m10) / det;
    if (!std::isfinite(A1) || !std::isfinite(B1) || A1 < 0.0 || B1 < 0.0)
        return false;
    if (!phiSection(A1, 0.0, B1, 0.0, out))
        return false;
    out.b2 = 0.0;
    out.a2 = 0.0;
    return true;
}

// Bilinear image of a second-order shelf-type low-pass with gain 1 at DC and
// the prototype's magnitude U at Nyquist; the corner is placed on the
// prewarped scale so that the shape stays close to the prototype at very low
// cutoffs and very low Q, where the matched systems are singular.
bool highCutPrewarped(Biquad& out, double w, double Q, double R) noexcept
{
    const double a = 1.0 - R * R, b = R / Q;
    const double U = 1.0 / std::sqrt(a * a + b * b);
    double Wc;
    if (Q > 0.7071067812865476)
    {
        const double Mpk = 2.0 * Q * Q / std::sqrt(4.0 * Q * Q - 1.0);
        const double Wp = std::tan(0.5 * w * std::sqrt(1.0 - 1.0 / (2.0 * Q * Q)));
        Wc = Wp * std::pow((Mpk * Mpk - U * U) / (Mpk * Mpk - 1.0), 0.25);
    }
    else
    {
        const double Q2 = Q * Q;
        const double y =
            (1.0 - 1.0 / (2.0 * Q2)) + std::sqrt(std::max(0.0, 1.0 / U + (1.0 - 4.0 * Q2) / (4.0 * Q2 * Q2)));
        const double t = std::tan(0.5 * w * std::sqrt(std::max(0.0, y)));
        const double alt = 0.5 * w * std::pow(std::max(0.0, 1.0 - U * U), 0.25);
        Wc = std::isnan(t) ? alt : std::min(t, alt);
    }
    if (!(Wc > 0.0))
        return false;
    const double Oa = 2.0 * std::atan(Wc / std::sqrt(U)) / w;
    const double Ob = 2.0 * std::atan(Wc) / w;
    const double H1 = lowPassProto(Oa, Q), H2 = lowPassProto(Ob, Q);
    const double delta = H2 - H1;
    if (!(delta > 0.0) || U == 1.0)
        return false;
    const double um1 = (U - 1.0) * (U - 1.0);
    const double r1 = U * delta / (um1 * (H1 + U));
    const double r2 = U * U * delta / (um1 * (H2 + U) * H1);
    if (!(r1 > 0.0) || !(r2 > 0.0))
        return false;
    const double al1 = std::sqrt(r1), al2 = std::sqrt(r2);
    const double W2 = Wc * Wc, sU = std::sqrt(U);
    const double a0 = 1.0 + Wc / al1 + W2;
    Biquad r;
    r.setCoefficients((U + sU * Wc / al2 + W2) / a0, 2.0 * (W2 - U) / a0, (U - sU * Wc / al2 + W2) / a0,
                      2.0 * (W2 - 1.0) / a0, (1.0 - Wc / al1 + W2) / a0);
    if (!acceptStable(r))
        return false;
    out.copyCoefficientsFrom(r);
    return true;
}
// Matched high-pass (poles by the matched z-transform, a double zero at DC,
// exact at the cutoff), with the pole damping corrected for frequency warping
// or, unwarped, the plain matched high-pass of vicanekBiquad.
void lowCutMatchedPair(Biquad& out, double w, double Q, bool warped) noexcept
{
    const PhiValues p = phiAtOmega(w);
    const double h = 0.5 * w;
    const double kappa = warped ? std::pow(std::sin(h) / h, 1.5 * (w / kPi) * (w / kPi)) : 1.0;
    double a1 = 0.0, a2 = 0.0;
    matchedPolePair(1.0 / (2.0 * Q * kappa), w, a1, a2);
    const double v = phiCoeffs(1.0, a1, a2).at(p);
    const double b0 = Q * std::sqrt(v > 0.0 ? v : 0.0) / (4.0 * p.phi1);
    out.setCoefficients(b0, -2.0 * b0, b0, a1, a2);
}

} // namespace

void makeOddCutSection(Biquad& out, BandType type, double w) noexcept
{
    // A second-order section with a fixed numerator shape, fitted to behave as
    // a first-order cut: -3.01 dB at the cutoff and flat pass band for every
    // cutoff up to 0.49 fs (where a matched one-pole cannot reach -3 dB).
    const PhiValues p = phiAtOmega(w);
    const double k = (3.3085274050833284 * p.phi0 + 0.09152807314215498 * p.phi1 - 0.24294371663584002 * p.phi2)
                     / (0.68654173408586 * p.phi1 + 2.34284372 * p.phi2);
    const QuadCoeffs a =
        factor(3.3085274050833284, 0.68654173408586 * k + 0.09152807314215498, 2.34284372 * k - 0.24294371663584002);
    const double inv = a.c0 != 0.0 ? 1.0 / a.c0 : 0.0;
    if (type == LOW_CUT)
    {
        const double sk = std::sqrt(k > 0.0 ? k : 0.0) * inv;
        out.setCoefficients(sk, -0.41428907000000004 * sk, -0.58571093 * sk, a.c1 * inv, a.c2 * inv);
    }
    else
        out.setCoefficients(inv, 0.7581998600000001 * inv, 0.060735929158960006 * inv, a.c1 * inv, a.c2 * inv);
}

LowCutDesign makeLowCutPair(Biquad& out, double w, double Q) noexcept
{
    const PhiValues p = phiAtOmega(w);
    const double w2 = w * w;
    if (Q <= 1.5)
    {
        // Low-frequency asymptote, Nyquist and the cutoff matched.
        const double R = kPi / w;
        const double D = std::sqrt((R / Q) * (R / Q) + (1.0 - R * R) * (1.0 - R * R));
        const double c = 4.0 * D / (kPi * kPi);
        const double e = 4.0 * p.phi1 / (w2 * Q);
        const double Z = c * c * p.phi1 + p.phi0 - e * e;
        const double B = 2.0 * (c + 1.0) * p.phi2;
        const double disc = B * B - 16.0 * Z * p.phi2;
        if (disc >= 0.0 && std::fabs(Z) >= 1e-20)
        {
            const double sd = std::sqrt(disc);
            const double roots[2] = { (B - sd) / (2.0 * Z), (B + sd) / (2.0 * Z) };
            for (double x : roots)
            {
                const double a2 = ((c + 1.0) * x - 2.0) / 2.0;
                const double a1 = x - 1.0 - a2;
                const double b0 = x / w2;
                Biquad r;
                r.setCoefficients(b0, -2.0 * b0, b0, a1, a2);
                if (acceptStable(r))
                {
                    out.copyCoefficientsFrom(r);
                    return LowCutDesign::threePoint;
                }
            }
        }
    }
    lowCutMatchedPair(out, w, Q, true);
    return LowCutDesign::warpedVicanek;
}

bool makeHighCutCandidate(HighCutDesign which, Biquad& out, double w, double Q) noexcept
{
    const double R = kPi / w;
    switch (which)
    {
        case HighCutDesign::fivePoint:
            return highCutFivePoint(out, w, Q, R);
        case HighCutDesign::firstOrder:
            return highCutFirstOrder(out, w, Q);
        case HighCutDesign::prewarpedShelf:
            return highCutPrewarped(out, w, Q, R);
        case HighCutDesign::onePole:
        {
            const double e = std::exp(-w);
            out.setCoefficients(1.0 - e, 0.0, 0.0, -e, 0.0);
            return true;
        }
    }
    return false;
}

HighCutDesign makeHighCutPair(Biquad& out, double w, double Q) noexcept
{
    for (const HighCutDesign d : { HighCutDesign::fivePoint, HighCutDesign::firstOrder, HighCutDesign::prewarpedShelf })
        if (makeHighCutCandidate(d, out, w, Q))
            return d;
    makeHighCutCandidate(HighCutDesign::onePole, out, w, Q);
    return HighCutDesign::onePole;
}

namespace
{
// The checked chain on a grid whose frequencies (and floor) are already set.
HighCutDesign checkedHighCutPair(Biquad& out, double w, double Q, double sampleRate, CheckGrid& grid) noexcept
{
    // The chain's first accepted candidate is kept when it follows the
    // pair's prototype over the audio band. Each match is exact at its own
    // points only: near 10 Hz at 192 kHz the five-point system is singular
    // and the first-order match, though stable, is a shelf (12 dB/oct, Q 2:
    // +3.7 dB from 100 Hz to 10 kHz). Then the closest candidate is used.
    static constexpr HighCutDesign kChain[] = { HighCutDesign::fivePoint, HighCutDesign::firstOrder,
                                                HighCutDesign::prewarpedShelf, HighCutDesign::onePole };
    int first = 0;
    while (first < 3 && !makeHighCutCandidate(kChain[first], out, w, Q))
        ++first;
    if (first == 3)
        makeHighCutCandidate(HighCutDesign::onePole, out, w, Q);
    const double fc = w * sampleRate / (2.0 * kPi);
    const auto proto2 = [fc, Q](double f) { return lowPassProto(f / fc, Q); };
    grid.setPrototype(proto2);
    double best = worstErrorDb(out, grid, sampleRate, proto2);
    int used = first;
    if (!(best <= kHighCutAcceptDb))
        for (int i = first + 1; i < 4; ++i)
        {
            Biquad c;
            if (!makeHighCutCandidate(kChain[i], c, w, Q))
                continue;
            const double e = worstErrorDb(c, grid, sampleRate, proto2);
            if (e < best)
            {
                best = e;
                used = i;
                out.copyCoefficientsFrom(c);
            }
        }
    return kChain[used];
}

// Q of pair m of an order-n cut whose first pair is scaled by qc.
double pairQ(int m, int n, double qc) noexcept
{
    const double s = m == 0 ? qc : 1.0;
    return std::min(kMaxPairQ, s / (2.0 * std::sin((2.0 * m + 1.0) * kPi / (2.0 * n))));
}
} // namespace

HighCutDesign makeHighCutPair(Biquad& out, double w, double Q, double sampleRate) noexcept
{
    CheckGrid grid;
    grid.setFrequencies(sampleRate, kPairFloorDb);
    return checkedHighCutPair(out, w, Q, sampleRate, grid);
}

int makeMatchedCutCoeffs(Biquad* out, double freqHz, double q, BandType type, int slope, double sampleRate) noexcept
{
    const double fc = fclamp(freqHz, sampleRate);
    const double w = 2.0 * kPi * fc / sampleRate;
    const double qc = qclamp(q);
    const int n = cutSlopeOrder(slope);
    int idx = 0;
    if (n % 2 == 1)
        makeOddCutSection(out[idx++], type, w);
    const int pairs = n / 2;
    double Qs[kMaxBandSections];
    for (int m = 0; m < pairs; ++m)
        Qs[m] = pairQ(m, n, qc);
    if (type == HIGH_CUT)
    {
        if (pairs > 0)
        {
            CheckGrid grid;
            grid.setFrequencies(sampleRate, kPairFloorDb);
            for (int m = 0; m < pairs; ++m)
                checkedHighCutPair(out[idx++], w, Qs[m], sampleRate, grid);
        }
        return idx;
    }
    for (int m = 0; m < pairs; ++m)
        makeLowCutPair(out[idx++], w, Qs[m]);
    if (pairs >= 2)
    {
        // Each pair is exact at the cutoff, but the three-point pairs (Q up
        // to 1.5) sag and the warped pairs (Q above 1.5) lift the top of the
        // band, and in a long cascade the lifts add up (96 dB/oct at 3 kHz:
        // +0.19 dB at 20 kHz, at 8 kHz: +1.45 dB). One kind of matched pair
        // throughout lets the pairs' errors cancel instead: the plain matched
        // high-pass makes a Butterworth cascade exact to a few thousandths
        // of a dB up to 12 kHz at 44.1 kHz, the warped one is closer for
        // some low Q values at 24 dB/oct. When the cascade as designed is
        // more than 0.1 dB off its prototype, the closest of the three is
        // used.
        CheckGrid grid;
        grid.setFrequencies(sampleRate, kCascadeFloorDb);
        grid.setPrototype(
            [&](double f)
            {
                const double x = fc / f;
                double p = n % 2 == 1 ? 1.0 / (1.0 + x * x) : 1.0;
                for (int m = 0; m < pairs; ++m)
                    p *= lowPassProto(x, Qs[m]);
                return p;
            });
        double best = worstErrorDb(out, idx, grid);
        if (!(best <= kLowCutAcceptDb))
            for (const bool warped : { false, true })
            {
                Biquad alt[kMaxBandSections];
                int k = 0;
                if (n % 2 == 1)
                    alt[k++].copyCoefficientsFrom(out[0]);
                for (int m = 0; m < pairs; ++m)
                    lowCutMatchedPair(alt[k++], w, Qs[m], warped);
                const double e = worstErrorDb(alt, k, grid);
                if (e < best)
                {
                    best = e;
                    for (int i = 0; i < k; ++i)
                        out[i].copyCoefficientsFrom(alt[i]);
                }
            }
    }
    return idx;
}
} // namespace dorvieq
