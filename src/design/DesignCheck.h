#pragma once
// Checks a candidate section against the analog prototype it stands for.
//
// The magnitude-matched designs solve small systems that are exact at a few
// frequencies. Between those points nothing is enforced: a system that is
// solvable and stable can still describe a different curve (an overshoot
// match that lands on the wrong branch, a one-pole stand-in where a resonant
// pair was meant). Candidates are therefore measured over a grid of the audio
// band before one is accepted.
//
//   CheckGrid: kPoints log-spaced frequencies over the audio band (20 Hz to
//   min(20 kHz, 0.45 fs)) with their phi values, built once per design (one
//   sine per point), and the prototype's squared magnitude at each, set per
//   prototype (no trigonometry: several prototypes of one cascade share the
//   frequencies).
//   worstErrorDb (section, grid): the largest |dB| difference over the grid,
//   both magnitudes taken at least at the grid's floor.
//   worstErrorDb (section, grid, sampleRate, proto2): the same, and also at
//   the section's own pole and zero frequencies, where a narrow resonance
//   that the prototype does not have would hide between grid points.
//
// Fixed-size, no allocation, about a dozen flops per point and candidate.

#include "design/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
// The audio band that the designs are held to: 20 Hz up to 20 kHz or 0.45 fs.
inline double checkTopHz(double sampleRate) noexcept { return std::min(20000.0, 0.45 * sampleRate); }

struct CheckGrid
{
    static constexpr int kPoints = 32;

    double floor2 = 0.0; // squared-magnitude floor: deeper values carry no shape
    double freq[kPoints];
    PhiValues phi[kPoints];
    double proto2[kPoints];

    void setFrequencies(double sampleRate, double floorDb) noexcept
    {
        floor2 = std::pow(10.0, floorDb / 10.0);
        const double lo = 20.0, hi = checkTopHz(sampleRate);
        const double ratio = std::pow(hi / lo, 1.0 / (kPoints - 1));
        double f = lo;
        for (int i = 0; i < kPoints; ++i, f *= ratio)
        {
            freq[i] = f;
            phi[i] = phiAtOmega(2.0 * kPi * f / sampleRate);
        }
    }

    // proto2(f): the prototype's squared magnitude at f Hz.
    template <typename Proto>
    void setPrototype(Proto&& proto2At) noexcept
    {
        for (int i = 0; i < kPoints; ++i)
            proto2[i] = std::max(proto2At(freq[i]), floor2);
    }
};

// The phi-form of one section, for evaluation at many frequencies.
struct SectionPhi
{
    PhiCoeffs n {}, d {};
    SectionPhi() noexcept = default;
    explicit SectionPhi(const Biquad& s) noexcept : n(phiCoeffs(s.b0, s.b1, s.b2)), d(phiCoeffs(1.0, s.a1, s.a2)) {}
    double at(const PhiValues& p) const noexcept { return n.at(p) / d.at(p); }
};

inline double squaredMagnitude(const Biquad& s, const PhiValues& p) noexcept { return SectionPhi(s).at(p); }

// Largest |dB| difference of the product of `count` sections from the grid's
// prototype; a non-finite result measures as infinitely wrong.
inline double worstErrorDb(const Biquad* s, int count, const CheckGrid& g) noexcept
{
    SectionPhi forms[kMaxBandSections];
    const int n = std::min(count, kMaxBandSections);
    for (int k = 0; k < n; ++k)
        forms[k] = SectionPhi(s[k]);
    double hi = 1.0, lo = 1.0;
    for (int i = 0; i < CheckGrid::kPoints; ++i)
    {
        double m = 1.0;
        for (int k = 0; k < n; ++k)
            m *= forms[k].at(g.phi[i]);
        const double r = std::max(m, g.floor2) / g.proto2[i];
        if (!(r > 0.0) || !std::isfinite(r))
            return HUGE_VAL;
        hi = std::max(hi, r);
        lo = std::min(lo, r);
    }
    return 10.0 * std::max(std::log10(hi), -std::log10(lo));
}

inline double worstErrorDb(const Biquad& s, const CheckGrid& g) noexcept { return worstErrorDb(&s, 1, g); }

// Frequency (Hz) of the complex root pair of 1 + c1 z^-1 + c2 z^-2, or 0 when
// the roots are real.
inline double rootPairHz(double c1, double c2, double sampleRate) noexcept
{
    if (!(c2 > 0.0) || !(c1 * c1 < 4.0 * c2))
        return 0.0;
    const double c = std::clamp(-c1 / (2.0 * std::sqrt(c2)), -1.0, 1.0);
    return std::acos(c) * sampleRate / (2.0 * kPi);
}

template <typename Proto>
double worstErrorDb(const Biquad& s, const CheckGrid& g, double sampleRate, Proto&& proto2) noexcept
{
    double worst = worstErrorDb(s, g);
    if (!(worst < HUGE_VAL) || !(std::fabs(s.b0) > 0.0))
        return worst;
    const SectionPhi form(s);
    const double at[2] = { rootPairHz(s.a1, s.a2, sampleRate), rootPairHz(s.b1 / s.b0, s.b2 / s.b0, sampleRate) };
    for (const double f : at)
    {
        if (!(f >= 20.0) || !(f <= checkTopHz(sampleRate)))
            continue;
        const PhiValues p = phiAtOmega(2.0 * kPi * f / sampleRate);
        const double r = std::max(form.at(p), g.floor2) / std::max(proto2(f), g.floor2);
        if (!(r > 0.0) || !std::isfinite(r))
            return HUGE_VAL;
        worst = std::max(worst, 10.0 * std::fabs(std::log10(r)));
    }
    return worst;
}
} // namespace dorvieq
