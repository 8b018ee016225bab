#pragma once
// KASANE's transfer curves: the mode tables, the table lookup lutShape2 and
// the memoryless textures (everything but Silk, whose envelope and filters
// are state and live with the stage). Pure functions of their arguments.
//
// The curve tables themselves (dorvieq::k_sp_*) are generated from
// data/kasane_curves.json; data/derive_kasane_curves.py documents how each
// value was obtained.

#include "design/KasaneCurveTables.h"
#include "design/KasaneFastMath.h"

#include <algorithm>

#include <cmath>

namespace kasane
{
namespace tape
{
// Silk: maximum tape gain (dB) and the drive into the tape clipper, by depth.
constexpr double kGmaxDb[3] = { 9.5670501159651, 12.47982542080241, 13.06079546319058 };
constexpr double kDrive[3] = { 1.0, 1.3298429651608132, 1.897675836628205 };
} // namespace tape

// Clean and Glow: drive D by depth.
constexpr double kModeDrive[3] = { 1.0, 2.01, 3.03 };
// Clean: output trim in dB, before the fixed +6.49 dB.
constexpr double kModeTrimSolid[3] = { 0.0, 3.0599999999999996, 3.59 };
// Glow: output trim in dB, before the fixed +6.34 dB.
constexpr double kModeTrim[3] = { 0.0, 2.32, 1.6 };
// Glow: bias, before the fixed x 0.046.
constexpr double kModeBias[3] = { 1.0, 2.3, 3.7 };

enum Texture : int
{
    CLEAN = 0,
    WARM = 1,
    GLOW = 2,
    SILK = 3,
    GRIT = 4,
    EDGE = 5
};
constexpr int kNumTextures = 6;

namespace detail
{
// Catmull-Rom cubic through table[i-1 .. i+2] at fractional index u.
inline double catmullRom(const double* table, double u) noexcept
{
    int i = (int) std::floor(u);
    i = std::clamp(i, 0, 255);
    const double t = u - (double) i;
    const double pm = table[std::max(i - 1, 0)];
    const double p0 = table[i];
    const double p1 = table[i + 1];
    const double p2 = table[std::min(i + 2, 256)];
    return p0 + t * (p1 - pm) * 0.5 + t * t * (pm - 2.5 * p0 + 2.0 * p1 - 0.5 * p2)
           + t * t * t * (3.0 * p0 - 3.0 * p1 + p2 - pm) * 0.5;
}

inline double fineAt(const double* fine, double x) noexcept
{
    if (x < -0.125)
        return fine[0] + (fine[1] - fine[0]) * 256.0 * kasane::fast::tanh(2.0 * (x + 0.125));
    if (x > 0.125)
        return fine[256] + (fine[256] - fine[255]) * 256.0 * kasane::fast::tanh(2.0 * (x - 0.125));
    return catmullRom(fine, (x + 0.125) * 1024.0);
}

inline double coarseAt(const double* coarse, double x) noexcept
{
    if (x < -1.25)
        return coarse[0] + (coarse[1] - coarse[0]) * 25.6 * kasane::fast::tanh(2.0 * (x + 1.25));
    if (x > 1.25)
        return coarse[256] + (coarse[256] - coarse[255]) * 25.6 * kasane::fast::tanh(2.0 * (x - 1.25));
    return catmullRom(coarse, (x + 1.25) / 0.009765625);
}
} // namespace detail

// Catmull-Rom lookup of a fine table (x in [-0.125, 0.125]) and a coarse one
// ([-1.25, 1.25]), 257 entries each, blended between |x| = 0.09 and 0.125 and
// continued beyond the coarse range by a tanh of the end slope. An infinite
// (or NaN) x gives 0.
inline double lutShape2(const double* fine, const double* coarse, double x) noexcept
{
    if (!std::isfinite(x))
        return 0.0;
    const double ax = std::fabs(x);
    if (ax < 0.09)
        return detail::fineAt(fine, x);
    if (ax >= 0.125)
        return detail::coarseAt(coarse, x);
    const double s = (ax - 0.09) / 0.035;
    const double f = detail::fineAt(fine, x);
    return f + (detail::coarseAt(coarse, x) - f) * s * s * (3.0 - 2.0 * s);
}

// The per-depth constants of the memoryless textures, computed once per
// block instead of per sample.
struct ShapeConstants
{
    int mode = 0;
    // Clean
    double cleanK = 2.969, cleanGain = 1.0;
    // Glow
    double glowD = 1.0, glowB = 0.046, glowTb = 0.0, glowGain = 1.0;
    const double* warmFine = nullptr;
    const double* warmCoarse = nullptr;
    const double* classbFine = nullptr;
    const double* classbCoarse = nullptr;
    const double* diodeFine = nullptr;
    const double* diodeCoarse = nullptr;

    static ShapeConstants forMode(int mode) noexcept;
};

// Shape of the memoryless textures (Clean, Warm, Glow, Grit, Edge); Silk
// passes x through (the stage runs its tape model instead).
inline double shapeMemoryless(int texture, const ShapeConstants& k, double x) noexcept
{
    switch (texture)
    {
        case CLEAN:
            return fast::tanh(k.cleanK * x) * k.cleanGain;
        case WARM:
            return lutShape2(k.warmFine, k.warmCoarse, x);
        case GLOW:
            return (fast::tanh(2.972 * (k.glowD * x + k.glowB)) - k.glowTb) * k.glowGain;
        case GRIT:
            return lutShape2(k.classbFine, k.classbCoarse, x);
        case EDGE:
            return lutShape2(k.diodeFine, k.diodeCoarse, x);
        default:
            return x;
    }
}
} // namespace kasane
