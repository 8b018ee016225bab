/*
 * Designs a band once into scratch biquads and installs the result in both channel cascades.
 */
#include "design/BandCoeffs.h"

#include "design/BiquadDesign.h"

namespace dorvieq
{
void computeBandCoeffs(BandSections& band, double freqHz, double gainDb, double q, BandType type, int slope,
                       double sampleRate) noexcept
{
    Biquad local[kMaxBandSections];
    // The call passes no array length, so n must never exceed kMaxBandSections.
    const int n = makeBandCoeffs(local, freqHz, gainDb, q, type, slope, sampleRate);
    for (int ch = 0; ch < BandSections::kChannels; ++ch)
        for (int i = 0; i < n; ++i)
            band.sections[ch][i].copyCoefficientsFrom(local[i]);
    band.numSections = n;
}
} // namespace dorvieq
