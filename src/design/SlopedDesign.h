#pragma once
// Sloped bells and shelves.
//
//   int makeSlopedBellCoeffs (Biquad* out, double freqHz, double gainDb, double q,
//                             int slope, double sampleRate);
//       Bell whose skirts fall at the slope's rate: an order-N low-frequency
//       shelf prototype moved to the band by the digital low-pass to band-pass
//       transform. Returns N sections (2 at 24 dB/oct ... 8 at 96/Brickwall,
//       3 at 18 and 30 dB/oct); unity at DC, exactly the gain at the centre,
//       exactly half the gain (in dB) at the band edges.
//   int makeMatchedSlopedShelfCoeffs (Biquad* out, double freqHz, double gainDb,
//                                     double q, BandType type, int slope,
//                                     double sampleRate);
//       LOW_SHELF / HIGH_SHELF. Slope <= 0 (12 dB/oct): one magnitude-matched
//       section chosen among candidates; other slopes: order-n Butterworth
//       shelf mapped by the matched z-transform, (n odd) + n/2 sections.
//       Low shelf: exactly G at DC; high shelf: exactly 1 at DC.
//
// out must hold kMaxBandSections sections. No allocation, no exceptions.

#include "base/Types.h"
#include "base/Biquad.h"

namespace dorvieq
{
int makeSlopedBellCoeffs(Biquad* out, double freqHz, double gainDb, double q, int slope, double sampleRate) noexcept;

int makeMatchedSlopedShelfCoeffs(Biquad* out, double freqHz, double gainDb, double q, BandType type, int slope,
                                 double sampleRate) noexcept;
} // namespace dorvieq
