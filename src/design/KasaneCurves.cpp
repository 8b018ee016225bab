#include "design/KasaneCurves.h"

#include <algorithm>

namespace kasane
{
namespace
{
// Catmull-Rom cubic through table[i-1 .. i+2] at fractional index u.
double catmullRom(const double* table, double u) noexcept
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

double fineAt(const double* fine, double x) noexcept
{
    if (x < -0.125)
        return fine[0] + (fine[1] - fine[0]) * 256.0 * std::tanh(2.0 * (x + 0.125));
    if (x > 0.125)
        return fine[256] + (fine[256] - fine[255]) * 256.0 * std::tanh(2.0 * (x - 0.125));
    return catmullRom(fine, (x + 0.125) * 1024.0);
}

double coarseAt(const double* coarse, double x) noexcept
{
    if (x < -1.25)
        return coarse[0] + (coarse[1] - coarse[0]) * 25.6 * std::tanh(2.0 * (x + 1.25));
    if (x > 1.25)
        return coarse[256] + (coarse[256] - coarse[255]) * 25.6 * std::tanh(2.0 * (x - 1.25));
    return catmullRom(coarse, (x + 1.25) / 0.009765625);
}
} // namespace

double lutShape2(const double* fine, const double* coarse, double x) noexcept
{
    if (!std::isfinite(x))
        return 0.0;
    const double ax = std::fabs(x);
    if (ax < 0.09)
        return fineAt(fine, x);
    if (ax >= 0.125)
        return coarseAt(coarse, x);
    const double s = (ax - 0.09) / 0.035;
    const double f = fineAt(fine, x);
    return f + (coarseAt(coarse, x) - f) * s * s * (3.0 - 2.0 * s);
}

ShapeConstants ShapeConstants::forMode(int mode) noexcept
{
    const int m = std::clamp(mode, 0, 2);
    ShapeConstants k;
    k.mode = m;
    const double d = kModeDrive[m];
    k.cleanK = 2.969 * d;
    k.cleanGain = std::pow(10.0, (kModeTrimSolid[m] + 6.49) / 20.0) / k.cleanK;
    k.glowD = d;
    k.glowB = 0.046 * kModeBias[m];
    k.glowTb = std::tanh(2.972 * k.glowB);
    k.glowGain = std::pow(10.0, (kModeTrim[m] + 6.34) / 20.0) / ((1.0 - k.glowTb * k.glowTb) * 2.972 * d);
    k.warmFine = dorvieq::k_sp_warm_fine[m];
    k.warmCoarse = dorvieq::k_sp_warm[m];
    k.classbFine = dorvieq::k_sp_classb_fine[m];
    k.classbCoarse = dorvieq::k_sp_classb[m];
    k.diodeFine = dorvieq::k_sp_diode_fine[m];
    k.diodeCoarse = dorvieq::k_sp_diode[m];
    return k;
}

double shapeMemoryless(int texture, const ShapeConstants& k, double x) noexcept
{
    switch (texture)
    {
        case CLEAN: return std::tanh(k.cleanK * x) * k.cleanGain;
        case WARM: return lutShape2(k.warmFine, k.warmCoarse, x);
        case GLOW: return (std::tanh(2.972 * (k.glowD * x + k.glowB)) - k.glowTb) * k.glowGain;
        case GRIT: return lutShape2(k.classbFine, k.classbCoarse, x);
        case EDGE: return lutShape2(k.diodeFine, k.diodeCoarse, x);
        default: return x;
    }
}
} // namespace kasane
