/*
 * Fills the per-depth constants that shapeMemoryless reads, clamping the depth to 0..2 and
 * pointing at the shared curve tables without copying them.
 */
#include "design/KasaneCurves.h"

#include "design/KasaneFastMath.h"

#include <algorithm>

namespace kasane
{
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
    k.glowTb = fast::tanh(2.972 * k.glowB);
    // The divisor is the curve's slope at x = 0, so small signals see only the trim, 6.34 dB at
    // depth 0.
    k.glowGain = std::pow(10.0, (kModeTrim[m] + 6.34) / 20.0) / ((1.0 - k.glowTb * k.glowTb) * 2.972 * d);
    k.warmFine = dorvieq::k_sp_warm_fine[m];
    k.warmCoarse = dorvieq::k_sp_warm[m];
    k.classbFine = dorvieq::k_sp_classb_fine[m];
    k.classbCoarse = dorvieq::k_sp_classb[m];
    k.diodeFine = dorvieq::k_sp_diode_fine[m];
    k.diodeCoarse = dorvieq::k_sp_diode[m];
    return k;
}

} // namespace kasane
