// Shelf sections: the matched-z Butterworth shelf of any order and the
// single-section 12 dB/oct shelf.
//
// The 12 dB/oct section is solved in the phi-domain of M. Vicanek, "Matched
// Second Order Digital Filters" (2016): |H|^2 = (phi0 + A1 phi1 + A2 phi2) /
// (phi0 + B1 phi1 + B2 phi2), with the four unknowns fixed by matching the
// analog shelf at chosen frequencies (value, slope, or extremum). Several
// candidates are tried because each system becomes ill-conditioned in a
// different corner of (frequency, gain, Q); blends hide the switch-over.

#include "design/ShelfDesign.h"

#include "design/BiquadDesign.h"
#include "design/DesignCheck.h"

#include <algorithm>
#include <complex>
#include <utility>

namespace dorvieq
{
namespace
{
using Complex = std::complex<double>;

constexpr double kMaxTheta = 3.1258846903218442; // 0.995 pi

constexpr int kShelf12Candidates = 7;
// The error up to which the preferred
// candidate is kept as it is. Where the preferred candidates follow the
// prototype they stay within a few tenths of a dB of it over the audio band;
// the failures this check catches are off by 1 to 30 dB.
constexpr double kShelf12AcceptDb = 0.5;

// Second-order shelf prototype (high shelf of A = 10^(gain/40)), squared
// magnitude at Omega = f / fc.
struct Shelf12Prototype
{
    double A, K;
    double at(double omega) const noexcept
    {
        const double o2 = omega * omega, o4 = o2 * o2;
        return A * A * (1.0 + A * A * o4 + A * K * o2) / (A * A + o4 + A * K * o2);
    }
};

// Gaussian elimination with partial pivoting on an n x (n+1) augmented matrix.
template <int n>
bool solveLinear(double (&m)[n][n + 1], double (&x)[n]) noexcept
{
    for (int col = 0; col < n; ++col)
    {
        int piv = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col]))
                piv = r;
        const double p = m[piv][col];
        if (!std::isfinite(p) || std::fabs(p) < 1e-30)
            return false;
        if (piv != col)
            for (int k = 0; k <= n; ++k)
                std::swap(m[piv][k], m[col][k]);
        for (int r = col + 1; r < n; ++r)
        {
            const double f = m[r][col] / p;
            for (int k = col; k <= n; ++k)
                m[r][k] -= f * m[col][k];
        }
    }
    for (int r = n - 1; r >= 0; --r)
    {
        double s = m[r][n];
        for (int k = r + 1; k < n; ++k)
            s -= m[r][k] * x[k];
        x[r] = s / m[r][r];
    }
    return true;
}

// Factors phi-domain numerator (1, A1, A2) and denominator (1, B1, B2) into a
// normalised section. strictRadicands demands inner radicands above zero.
bool sectionFromPhi(double A1, double A2, double B1, double B2, double numScale, bool strictRadicands,
                    Biquad& out) noexcept
{
    FactorCheck cn, cd;
    const QuadCoeffs n = factor(1.0, A1, A2, &cn);
    const QuadCoeffs d = factor(1.0, B1, B2, &cd);
    if (cn.outerMin < 0.0 || cd.outerMin < 0.0)
        return false;
    if (strictRadicands ? (cn.inner <= 0.0 || cd.inner <= 0.0) : (cn.inner < 0.0 || cd.inner < 0.0))
        return false;
    if (!std::isfinite(n.c0) || !std::isfinite(d.c0) || !(n.c0 > 1e-30) || !(d.c0 > 1e-30))
        return false;
    const double inv = 1.0 / d.c0;
    const double s = inv * numScale;
    Biquad r;
    r.setCoefficients(n.c0 * s, n.c1 * s, n.c2 * s, d.c1 * inv, d.c2 * inv);
    if (!isFiniteSection(r) || !isStableSection(r.a1, r.a2))
        return false;
    out.copyCoefficientsFrom(r);
    return true;
}

void blend(const Biquad& x, const Biquad& y, double wx, Biquad& out) noexcept
{
    const double wy = 1.0 - wx;
    out.setCoefficients(wx * x.b0 + wy * y.b0, wx * x.b1 + wy * y.b1, wx * x.b2 + wy * y.b2, wx * x.a1 + wy * y.a1,
                        wx * x.a2 + wy * y.a2);
}

// Matched z-transform of one analog second-order root pair s = rw(-zeta +- sqrt(zeta^2-1)).
void matchedRootPair(double radiusW, double zeta, double& c1, double& c2) noexcept
{
    const Complex root = std::sqrt(Complex(zeta * zeta - 1.0, 0.0));
    const Complex zp = std::exp(radiusW * (-zeta + root));
    const Complex zm = std::exp(radiusW * (-zeta - root));
    c1 = -(zp + zm).real();
    c2 = (zp * zm).real();
}

// Overshoot candidates: the prototype's extrema at Omega_lo, Omega_hi.
struct OvershootCandidates
{
    Biquad four, three;
    bool haveFour = false, haveThree = false;
    double beta = 0.0; // the three-unknown share of the blend
};

bool overshootCandidates(const Shelf12Prototype& P, double w, double PN, double fc, double fs, double D,
                         OvershootCandidates& c) noexcept
{
    const double A = P.A, K = P.K;
    if (!(K < 0.0))
        return false;
    const double S = A + 1.0 / A;
    const double disc = S * S - K * K;
    if (!(disc > 0.0))
        return false;
    const double xLo = (-S + std::sqrt(disc)) / K, xHi = (-S - std::sqrt(disc)) / K;
    if (!(xLo > 0.0) || !(xHi > xLo))
        return false;
    const double oLo = std::sqrt(xLo), oHi = std::sqrt(xHi);
    const double pLo = P.at(oLo), pHi = P.at(oHi);

    {
        double m[4][5];
        const double om[2] = { oLo, oHi }, pv[2] = { pLo, pHi };
        for (int k = 0; k < 2; ++k)
        {
            const PhiValues p = phiAtOmega(w * om[k]);
            const double d1 = 0.5 * w * std::sin(w * om[k]);
            const double d2 = 4.0 * (1.0 - 2.0 * p.phi1) * d1;
            const double v = pv[k];
            double* r0 = m[2 * k];
            double* r1 = m[2 * k + 1];
            r0[0] = p.phi1, r0[1] = p.phi2, r0[2] = -v * p.phi1, r0[3] = -v * p.phi2, r0[4] = (v - 1.0) * p.phi0;
            r1[0] = d1, r1[1] = d2, r1[2] = -v * d1, r1[3] = -v * d2, r1[4] = -(v - 1.0) * d1;
        }
        double x[4];
        if (solveLinear<4>(m, x))
            c.haveFour = sectionFromPhi(x[0], x[1], x[2], x[3], D, false, c.four);
    }
    {
        double m[3][4];
        const double om[2] = { oLo, oHi }, pv[2] = { pLo, pHi };
        for (int k = 0; k < 2; ++k)
        {
            const PhiValues p = phiAtOmega(w * om[k]);
            const double v = pv[k];
            m[k][0] = (PN - v) * p.phi1, m[k][1] = p.phi2, m[k][2] = -v * p.phi2, m[k][3] = (v - 1.0) * p.phi0;
        }
        const double w2 = w * w;
        m[2][0] = (PN - 1.0) * w2 / 4.0, m[2][1] = w2, m[2][2] = -w2, m[2][3] = K * (A - 1.0 / A);
        double x[3];
        if (solveLinear<3>(m, x))
            c.haveThree = sectionFromPhi(PN * x[0], x[1], x[0], x[2], D, false, c.three);
    }
    // Near Nyquist the extremum match degrades; move to the candidate that
    // also holds the Nyquist value.
    const double r = fc * oHi / (0.5 * fs);
    const double u = clamp01((r - 0.86104947895) * 4.95572705688);
    const double t = clamp01((r - 0.94955) / 0.0008);
    c.beta = (1.0 - u) * t * t * (3.0 - 2.0 * t) + u;
    return c.haveFour || c.haveThree;
}

bool plainCandidate(double w, double G, double qs, bool high, double D, Biquad& out) noexcept
{
    const double zeta = 1.0 / std::sqrt(2.0 * std::pow(qs, 0.939509));
    const double q4 = std::pow(G, 0.25);
    const double wz = high ? w / q4 : w * q4;
    const double wp = high ? w * q4 : w / q4;
    const auto pair = [zeta](double wn, double& c1, double& c2) noexcept
    {
        double theta = std::sqrt(1.0 - zeta * zeta) * wn; // NaN when overdamped: rejected below
        if (theta > kMaxTheta)
            theta = kMaxTheta;
        const double e = std::exp(-zeta * wn);
        c1 = -2.0 * e * std::cos(theta);
        c2 = e * e;
    };
    double b1, b2, a1, a2;
    pair(wz, b1, b2);
    pair(wp, a1, a2);
    const double sa = 1.0 + a1 + a2, sb = 1.0 + b1 + b2;
    if (!(std::fabs(sa) >= 1e-300) || !(std::fabs(sb) >= 1e-300))
        return false;
    const double k = D * sa / sb;
    Biquad r;
    r.setCoefficients(k, k * b1, k * b2, a1, a2);
    if (!isFiniteSection(r) || !isStableSection(a1, a2))
        return false;
    out.copyCoefficientsFrom(r);
    return true;
}

bool refinedCandidate(const Shelf12Prototype& P, double w, double PN, double qs, double D, Biquad& out) noexcept
{
    const double x = w / kPi;
    const double S = P.K * (P.A - 1.0 / P.A) * 4.0 / (kPi * kPi * x * x);
    const double tFrac = 1.0 - std::pow(2.0, -qs);
    const double Pc = P.at(1.0), Pt = P.at(tFrac);
    const double pc = phiAtOmega(w).phi1, pt = phiAtOmega(tFrac * w).phi1;
    const double Rc = (Pc - 1.0) * (1.0 - pc) - pc * (1.0 - pc) * S;
    const double Rt = (Pt - 1.0) * (1.0 - pt) - pt * (1.0 - pt) * S;
    const double det =
        (1.0 - Pt) * pt * (1.0 - pt) * (PN - Pc) * pc * pc - (PN - Pt) * pt * pt * (1.0 - Pc) * pc * (1.0 - pc);
    if (!(std::fabs(det) > 1e-20))
        return false;
    const double B1 = ((1.0 - Pt) * pt * (1.0 - pt) * Rc - (1.0 - Pc) * pc * (1.0 - pc) * Rt) / det;
    const double X = (Rt * (PN - Pc) * pc * pc - (PN - Pt) * pt * pt * Rc) / det;
    const double A1 = PN * B1;
    if (!(B1 > 0.0) || !(A1 > 0.0))
        return false;
    const double B2 = (X - B1) / 4.0, A2 = (X + S - A1) / 4.0;
    return sectionFromPhi(A1, A2, B1, B2, D, true, out);
}
} // namespace

int makeMatchedShelfSectionsOrderN(Biquad* out, double w, double gainDb, double qs, bool high, int n,
                                   double qExponent) noexcept
{
    const double G = dbToGain(gainDb);
    const double rz = std::pow(G, 1.0 / (2.0 * n)), rp = 1.0 / rz;
    int idx = 0;
    if (n % 2 == 1)
    {
        const double e1 = std::exp(-w * rz), e2 = std::exp(-w * rp);
        const double k1 = std::pow(G, 1.0 / n) * (1.0 - e2) / (1.0 - e1);
        if (high)
            out[0].setCoefficients(1.0 / k1, -e2 / k1, 0.0, -e1, 0.0);
        else
            out[0].setCoefficients(k1, -k1 * e1, 0.0, -e2, 0.0);
        idx = 1;
    }
    const int pairs = n / 2;
    const double pairGain = std::pow(G, 2.0 / n);
    for (int m = 0; m < pairs; ++m)
    {
        double Qm = 1.0 / (2.0 * std::sin((2.0 * m + 1.0) * kPi / (2.0 * n)));
        if (m == 0)
            Qm *= std::pow(qs, qExponent);
        const double zeta = 1.0 / (2.0 * Qm);
        double b1, b2, a1, a2;
        matchedRootPair(rz * w, zeta, b1, b2);
        matchedRootPair(rp * w, zeta, a1, a2);
        const double k = pairGain * (1.0 + a1 + a2) / (1.0 + b1 + b2);
        if (high)
            out[idx].setCoefficients(1.0 / k, a1 / k, a2 / k, b1, b2);
        else
            out[idx].setCoefficients(k, k * b1, k * b2, a1, a2);
        ++idx;
    }
    if (high)
    {
        out[0].b0 *= G;
        out[0].b1 *= G;
        out[0].b2 *= G;
    }
    return idx;
}

namespace
{
// Every 12 dB/oct candidate that is solvable and stable, indexed by
// Shelf12Design, with the prototype it stands for.
struct Shelf12Candidates
{
    Shelf12Prototype P { 1.0, 0.0 };
    double D = 1.0; // numerator scale: G for the low shelf
    Biquad cand[kShelf12Candidates];
    bool have[kShelf12Candidates] = {};

    void put(Shelf12Design d, const Biquad& s) noexcept
    {
        cand[(int) d].copyCoefficientsFrom(s);
        have[(int) d] = true;
    }
};

// The candidates come in three stages, each tried only when the ones before
// do not give a design that follows the prototype: the overshoot pair, the
// matched pair, the order-2 stand-in.
struct Shelf12Inputs
{
    double fc, gainDb, qs, sampleRate;
    bool high;
    double G, w, PN;
};

Shelf12Inputs prepareShelf12(Shelf12Candidates& c, double fc, double gainDb, double qs, bool high,
                             double sampleRate) noexcept
{
    const double G = dbToGain(gainDb);
    const double A = std::pow(10.0, gainDb / 40.0);
    const double Qs = std::sqrt(std::pow(qs, 0.939509) / 2.0);
    // The low shelf is the high shelf of gain 1/G with its numerator raised by G.
    c.P = Shelf12Prototype { high ? A : 1.0 / A, 1.0 / (Qs * Qs) - 2.0 };
    c.D = high ? 1.0 : G;
    const double w = 2.0 * kPi * fc / sampleRate;
    return { fc, gainDb, qs, sampleRate, high, G, w, c.P.at(kPi / w) };
}

void addOvershootCandidates(Shelf12Candidates& c, const Shelf12Inputs& in) noexcept
{
    OvershootCandidates o;
    if (!overshootCandidates(c.P, in.w, in.PN, in.fc, in.sampleRate, c.D, o))
        return;
    if (o.haveFour && o.haveThree)
    {
        Biquad b;
        blend(o.three, o.four, o.beta, b);
        c.put(Shelf12Design::overshootBlend, b);
    }
    if (o.haveFour)
        c.put(Shelf12Design::fourUnknown, o.four);
    if (o.haveThree)
        c.put(Shelf12Design::threeUnknown, o.three);
}

void addMatchedCandidates(Shelf12Candidates& c, const Shelf12Inputs& in) noexcept
{
    Biquad plain, refined;
    const bool havePlain = plainCandidate(in.w, in.G, in.qs, in.high, c.D, plain);
    const bool haveRefined = refinedCandidate(c.P, in.w, in.PN, in.qs, c.D, refined);
    if (havePlain && haveRefined)
    {
        const double fMax = in.fc * std::max(std::pow(in.G, 0.25), std::pow(in.G, -0.25));
        const double wPlain =
            clamp01(2.0 * (in.qs - 2.75)) * clamp01((0.475 * in.sampleRate - fMax) / (0.025 * in.sampleRate));
        Biquad b;
        blend(plain, refined, wPlain, b);
        c.put(Shelf12Design::matchedBlend, b);
    }
    if (havePlain)
        c.put(Shelf12Design::plain, plain);
    if (haveRefined)
        c.put(Shelf12Design::refined, refined);
}

void addFallbackCandidate(Shelf12Candidates& c, const Shelf12Inputs& in) noexcept
{
    Biquad fallback[2];
    makeMatchedShelfSectionsOrderN(fallback, in.w, in.gainDb, in.qs, in.high, 2, 0.47);
    c.put(Shelf12Design::fallback, fallback[0]);
}

// In the order of preference: the blend of an overshoot pair, the single
// overshoot match, the matched pair's blend or its single member, the
// order-2 stand-in.
constexpr Shelf12Design kPreference[] = { Shelf12Design::overshootBlend, Shelf12Design::fourUnknown,
                                          Shelf12Design::threeUnknown,   Shelf12Design::matchedBlend,
                                          Shelf12Design::plain,          Shelf12Design::refined,
                                          Shelf12Design::fallback };

int firstAvailable(const Shelf12Candidates& c) noexcept
{
    for (const Shelf12Design d : kPreference)
        if (c.have[(int) d])
            return (int) d;
    return -1;
}
} // namespace

bool makeShelf12Candidate(Shelf12Design which, Biquad& out, double fc, double gainDb, double qs, bool high,
                          double sampleRate) noexcept
{
    Shelf12Candidates c;
    const Shelf12Inputs in = prepareShelf12(c, fc, gainDb, qs, high, sampleRate);
    addOvershootCandidates(c, in);
    addMatchedCandidates(c, in);
    addFallbackCandidate(c, in);
    const int i = (int) which;
    if (i < 0 || i >= kShelf12Candidates || !c.have[i])
        return false;
    out.copyCoefficientsFrom(c.cand[i]);
    return true;
}

Shelf12Design makeMatchedShelf12(Biquad& out, double fc, double gainDb, double qs, bool high,
                                 double sampleRate) noexcept
{
    Shelf12Candidates c;
    const Shelf12Inputs in = prepareShelf12(c, fc, gainDb, qs, high, sampleRate);

    // The preferred candidate (the first one available in the order of
    // preference) is kept whenever it follows the prototype. A solvable,
    // stable system can still describe another curve (a Q just above 1 at
    // 4 kHz lands the four-unknown match on a 0.3 dB shelf), so otherwise the
    // closest candidate is used.
    addOvershootCandidates(c, in);
    int preferred = firstAvailable(c);
    const bool overshoot = preferred >= 0;
    if (!overshoot)
    {
        addMatchedCandidates(c, in);
        preferred = firstAvailable(c);
        if (preferred < 0)
        {
            // Nothing else is solvable: the order-2 stand-in, as it is.
            addFallbackCandidate(c, in);
            out.copyCoefficientsFrom(c.cand[(int) Shelf12Design::fallback]);
            return Shelf12Design::fallback;
        }
    }

    CheckGrid grid;
    grid.setFrequencies(sampleRate, -120.0);
    const double scale2 = c.D * c.D;
    const auto proto2 = [&](double f) { return scale2 * c.P.at(f / fc); };
    grid.setPrototype(proto2);
    double best = worstErrorDb(c.cand[preferred], grid, sampleRate, proto2);
    int used = preferred;
    if (!(best <= kShelf12AcceptDb))
    {
        if (overshoot)
            addMatchedCandidates(c, in);
        addFallbackCandidate(c, in);
        for (const Shelf12Design d : kPreference)
        {
            if (!c.have[(int) d] || (int) d == preferred)
                continue;
            const double e = worstErrorDb(c.cand[(int) d], grid, sampleRate, proto2);
            if (e < best)
            {
                best = e;
                used = (int) d;
            }
        }
    }
    out.copyCoefficientsFrom(c.cand[used]);
    return (Shelf12Design) used;
}
} // namespace dorvieq
