#include "design/KernelReach.h"

#include "base/Biquad.h"
#include "design/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
int kernelHalfWindow(int phaseMode, double sampleRate) noexcept
{
    const int r = engineRateFactor(sampleRate);
    if (phaseMode == LINEAR_PHASE)
        return 16384 * r;
    if (phaseMode == QUIREN_CUT_BOOST)
        return 37120 * r;
    return 0;
}

bool kernelHoldsBand(BandType type, double freqHz, double gainDb, double q, int slope, double sampleRate,
                     int phaseMode) noexcept
{
    const int half = kernelHalfWindow(phaseMode, sampleRate);
    if (half <= 0 || !isGainBearing(type) || !std::isfinite(freqHz) || !std::isfinite(gainDb) || !std::isfinite(q))
        return true;
    Biquad sections[kMaxBandSections];
    const int n = makeBandCoeffs(sections, fclamp(freqHz, sampleRate), std::clamp(gainDb, -30.0, 30.0), qclamp(q), type,
                                 clampSlope(slope), sampleRate);
    // The largest radius of a complex pair of poles or zeros: a narrow peak
    // or dip is a pair close to the unit circle (|root|^2 = c2 for
    // z^2 + c1 z + c2 with c1^2 < 4 c2), and a cut's narrow dip lasts as long
    // in the zero-phase kernel as a boost's peak, with its zeros, not its
    // poles, that close. Real roots shape smooth slopes, which the kernels
    // hold, however slowly they decay.
    auto largestRoot = [](double c1, double c2) { return c1 * c1 - 4.0 * c2 < 0.0 ? std::sqrt(c2) : 0.0; };
    double radius = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const Biquad& s = sections[k];
        radius = std::max(radius, largestRoot(s.a1, s.a2));
        if (s.b0 != 0.0)
            radius = std::max(radius, largestRoot(s.b1 / s.b0, s.b2 / s.b0));
    }
    if (!(radius < 1.0))
        return false;
    if (radius <= 0.0)
        return true;
    const double decaySamples = -1.0 / std::log(radius);
    return decaySamples <= half / 6.0;
}
} // namespace dorvieq
