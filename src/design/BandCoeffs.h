#pragma once
// Per-band section storage and computeBandCoeffs, the one writer of it.
//
//   struct BandSections { Biquad sections[2][16]; int numSections; };
//       Two cascades, one per processing channel of the band's routing; both
//       hold the same coefficients, each keeps its own state.
//   void computeBandCoeffs (BandSections& band, double freqHz, double gainDb,
//                           double q, BandType type, int slope, double sampleRate);
//       Designs with makeBandCoeffs and installs the coefficients of sections
//       0..n-1 in both cascades, leaving every s1, s2 untouched (a parameter
//       change must not reset the filter memory) and sections n.. as they
//       were; sets numSections = n (also 0).

#include "base/Types.h"
#include "base/Biquad.h"

namespace dorvieq
{
struct BandSections
{
    static constexpr int kChannels = 2;
    Biquad sections[kChannels][kMaxBandSections];
    int numSections = 0;
};

void computeBandCoeffs(BandSections& band, double freqHz, double gainDb, double q, BandType type, int slope,
                       double sampleRate) noexcept;
} // namespace dorvieq
