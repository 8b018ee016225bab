#pragma once
// Band filter design: the shared notation of the magnitude-matched designs,
// vicanekBiquad (matched second-order bell, low-pass, high-pass and shelf) and
// makeBandCoeffs, which turns one band's settings into a cascade of sections.
//
//   int  makeBandCoeffs (Biquad* out, double freqHz, double gainDb, double q,
//                        BandType type, int slope, double sampleRate);
//        out must hold kMaxBandSections sections (pass identities); writes the
//        coefficients of out[0..n-1] and returns n (0 for an unknown type).
//   void vicanekBiquad (BandType type, double freqHz, double gainDb, double q,
//                       double sampleRate, Biquad& out);
//        BELL, LOW_SHELF, HIGH_SHELF, LOW_CUT, HIGH_CUT; no clamping.
//
// Helpers (all inline, pure): phiAt/phiAtOmega, phiCoeffs, factor, fclamp,
// qclamp, matchedPolePair, isStableSection, cutSlopeOrder,
// bellSlopeOrderTwice. Nothing here allocates or throws.
//
// The phi notation follows M. Vicanek, "Matched Second Order Digital Filters"
// (2016): with phi1 = sin^2(w/2), phi0 = 1 - phi1 and phi2 = 4 phi0 phi1, the
// squared magnitude of c0 + c1 z^-1 + c2 z^-2 on the unit circle is
// C0 phi0 + C1 phi1 + C2 phi2 with C0 = (c0+c1+c2)^2, C1 = (c0-c1+c2)^2,
// C2 = -4 c0 c2.

#include "base/Biquad.h"
#include "base/Math.h"
#include "base/Types.h"

#include <cmath>

namespace dorvieq
{
struct PhiValues
{
    double phi0, phi1, phi2;
};

inline PhiValues phiAtOmega(double w) noexcept
{
    const double s = std::sin(0.5 * w);
    const double p1 = s * s;
    const double p0 = 1.0 - p1;
    return { p0, p1, 4.0 * p0 * p1 };
}

inline PhiValues phiAt(double freqHz, double sampleRate) noexcept
{
    return phiAtOmega(2.0 * kPi * freqHz / sampleRate);
}

// Squared magnitude coefficients of a second-order polynomial.
struct PhiCoeffs
{
    double C0, C1, C2;
    double at(const PhiValues& p) const noexcept { return C0 * p.phi0 + C1 * p.phi1 + C2 * p.phi2; }
};

inline PhiCoeffs phiCoeffs(double c0, double c1, double c2) noexcept
{
    const double s = c0 + c1 + c2;
    const double d = c0 - c1 + c2;
    return { s * s, d * d, -4.0 * c0 * c2 };
}

struct QuadCoeffs
{
    double c0, c1, c2;
};

// What factor() had to take square roots of; the candidate designs reject a
// result whose radicands were negative.
struct FactorCheck
{
    double outerMin = 0.0; // min(C0, C1)
    double inner = 0.0;    // W^2 + C2
};

// The inverse of phiCoeffs: a polynomial whose squared magnitude has the given
// phi-coefficients. Negative radicands are taken as 0; c2 = 0 when c0 = 0.
inline QuadCoeffs factor(double C0, double C1, double C2, FactorCheck* check = nullptr) noexcept
{
    const double r0 = C0 > 0.0 ? std::sqrt(C0) : 0.0;
    const double r1 = C1 > 0.0 ? std::sqrt(C1) : 0.0;
    const double W = 0.5 * (r0 + r1);
    const double inner = W * W + C2;
    const double c0 = 0.5 * (W + (inner > 0.0 ? std::sqrt(inner) : 0.0));
    const double c1 = 0.5 * (r0 - r1);
    const double c2 = c0 != 0.0 ? -C2 / (4.0 * c0) : 0.0;
    if (check != nullptr)
    {
        check->outerMin = C0 < C1 ? C0 : C1;
        check->inner = inner;
    }
    return { c0, c1, c2 };
}

inline double fclamp(double f, double sampleRate) noexcept
{
    if (f < 10.0)
        return 10.0;
    const double top = 0.49 * sampleRate;
    return f < top ? f : top;
}

inline double qclamp(double q) noexcept
{
    if (q < 0.025)
        return 0.025;
    return q < 40.0 ? q : 40.0;
}

inline double clamp01(double x) noexcept { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Denominator of the matched z-transform of the analog pole pair with damping
// zeta and natural frequency w (radians per sample).
inline void matchedPolePair(double zeta, double w, double& a1, double& a2) noexcept
{
    const double e = std::exp(-zeta * w);
    a2 = e * e;
    if (zeta <= 1.0)
        a1 = -2.0 * e * std::cos(std::sqrt(1.0 - zeta * zeta) * w);
    else
        a1 = -2.0 * e * std::cosh(std::sqrt(zeta * zeta - 1.0) * w);
}

// Stability triangle of a second-order denominator 1 + a1 z^-1 + a2 z^-2.
inline bool isStableSection(double a1, double a2) noexcept
{
    return std::fabs(a1) < 2.0 && a2 < 1.0 && a2 > std::fabs(a1) - 1.0;
}

inline bool isFiniteSection(const Biquad& s) noexcept
{
    return std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1)
           && std::isfinite(s.a2);
}

inline int clampSlope(int slope) noexcept { return slope < 0 ? 0 : (slope > 9 ? 9 : slope); }

// Filter order of a cut or shelf (slope in dB/oct divided by 6), by slope code.
inline int cutSlopeOrder(int slope) noexcept
{
    static constexpr int orders[10] = { 2, 4, 8, 1, 3, 5, 6, 12, 16, 16 };
    return orders[clampSlope(slope)];
}

// Twice the low-pass prototype order of a sloped bell, by slope code.
inline int bellSlopeOrderTwice(int slope) noexcept
{
    static constexpr int twiceL[10] = { 2, 4, 8, 2, 3, 5, 6, 12, 16, 16 };
    return twiceL[clampSlope(slope)];
}

void vicanekBiquad(BandType type, double freqHz, double gainDb, double q, double sampleRate, Biquad& out) noexcept;

int makeBandCoeffs(Biquad* out, double freqHz, double gainDb, double q, BandType type, int slope,
                   double sampleRate) noexcept;

// A bell at 12 or 6 dB/oct (one section), as makeBandCoeffs takes it, with
// phi = phiAt(freqHz, sampleRate): it depends on the frequency alone, so a
// caller whose bells move only in gain keeps it instead of a sine per design.
struct PlainBell
{
    double freqHz, gainDb, q, sampleRate;
    PhiValues phi;
};

inline bool isPlainBell(BandType type, int slope) noexcept { return type == BELL && (slope <= 0 || slope == DB6); }

// Many plain bells at once, each exactly as makeBandCoeffs designs it
// (out[k] for bells[k]), faster than one after another.
void makePlainBellCoeffs(const PlainBell* bells, int count, Biquad* out) noexcept;
} // namespace dorvieq
