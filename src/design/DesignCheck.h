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
//   CheckGrid: up to kMaxPoints frequencies with their phi values and the
//   prototype's squared magnitude there, built once per design and shared by
//   every candidate.
//   worstErrorDb (section, grid): the largest |dB| difference over the grid,
//   both magnitudes taken at least at the grid's floor.
//   worstErrorDb (section, grid, sampleRate, proto2): the same, and also at
//   the section's own pole and zero frequencies, where a narrow resonance
//   that the prototype does not have would hide between grid points.
//
// Fixed-size, no allocation; about one sine per grid point to build and a
// dozen flops per point and candidate to check.

#include "design/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
struct CheckGrid
{
    static constexpr int kMaxPoints = 48;

    int count = 0;
    double floor2 = 0.0; // squared-magnitude floor: deeper values carry no shape
    PhiValues phi[kMaxPoints];
    double proto2[kMaxPoints];

    // Appends frequency f (Hz) with the prototype's squared magnitude p2.
    void add(double f, double sampleRate, double p2) noexcept
    {
        if (count >= kMaxPoints || !(f > 0.0) || !(f < 0.5 * sampleRate))
            return;
        phi[count] = phiAtOmega(2.0 * kPi * f / sampleRate);
        proto2[count] = std::max(p2, floor2);
        ++count;
    }
};

// The audio band that the designs are held to: 20 Hz up to 20 kHz or 0.45 fs.
inline double checkTopHz(double sampleRate) noexcept { return std::min(20000.0, 0.45 * sampleRate); }

// Fills `grid` with `points` log-spaced frequencies over the audio band;
// proto2(f) is the prototype's squared magnitude at f Hz.
template <typename Proto>
void fillAudioBand(CheckGrid& grid, double sampleRate, int points, double floorDb, Proto&& proto2) noexcept
{
    grid.count = 0;
    grid.floor2 = std::pow(10.0, floorDb / 10.0);
    const double lo = 20.0, hi = checkTopHz(sampleRate);
    const int n = std::min(points, CheckGrid::kMaxPoints);
    const double step = n > 1 ? std::log(hi / lo) / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = lo * std::exp(step * i);
        grid.add(f, sampleRate, proto2(f));
    }
}

inline double squaredMagnitude(const Biquad& s, const PhiValues& p) noexcept
{
    const double n = phiCoeffs(s.b0, s.b1, s.b2).at(p);
    const double d = phiCoeffs(1.0, s.a1, s.a2).at(p);
    return n / d;
}

// Largest |dB| difference between the section and the grid's prototype; a
// non-finite section measures as infinitely wrong.
inline double worstErrorDb(const Biquad& s, const CheckGrid& g) noexcept
{
    double hi = 1.0, lo = 1.0;
    for (int i = 0; i < g.count; ++i)
    {
        const double r = std::max(squaredMagnitude(s, g.phi[i]), g.floor2) / g.proto2[i];
        if (!(r > 0.0) || !std::isfinite(r))
            return HUGE_VAL;
        hi = std::max(hi, r);
        lo = std::min(lo, r);
    }
    return 10.0 * std::max(std::log10(hi), -std::log10(lo));
}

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
    const double at[2] = { rootPairHz(s.a1, s.a2, sampleRate), rootPairHz(s.b1 / s.b0, s.b2 / s.b0, sampleRate) };
    for (const double f : at)
    {
        if (!(f >= 20.0) || !(f <= checkTopHz(sampleRate)))
            continue;
        const PhiValues p = phiAtOmega(2.0 * kPi * f / sampleRate);
        const double r = std::max(squaredMagnitude(s, p), g.floor2) / std::max(proto2(f), g.floor2);
        if (!(r > 0.0) || !std::isfinite(r))
            return HUGE_VAL;
        worst = std::max(worst, 10.0 * std::fabs(std::log10(r)));
    }
    return worst;
}
} // namespace dorvieq
