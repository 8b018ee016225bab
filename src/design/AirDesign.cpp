/*
 * Picks the corner for an air tone index, then derives the two high-pass coefficients from it.
 */
#include "design/AirDesign.h"

#include "base/Math.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
double airCornerHz(int airTone, double sampleRate) noexcept
{
    static constexpr double airFreqs[3] = { 12000.0, 20000.0, 32000.0 };
    // At 44.1 kHz the cap is 19845 Hz, so tones 1 and 2 share one corner.
    return std::min(0.45 * sampleRate, airFreqs[std::clamp(airTone, 0, 2)]);
}

AirCoeffs airHighPass(int airTone, double sampleRate) noexcept
{
    const double K = std::tan(kPi * airCornerHz(airTone, sampleRate) / sampleRate);
    return { 1.0 / (1.0 + K), (1.0 - K) / (1.0 + K) };
}
} // namespace dorvieq
