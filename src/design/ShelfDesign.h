#pragma once
// Building blocks of the shelf designs (used by makeMatchedSlopedShelfCoeffs).
//
//   int makeMatchedShelfSectionsOrderN (Biquad* out, double w, double gainDb, double qs,
//                                       bool high, int n, double qExponent);
//       Order-n Butterworth shelf, every pole and zero mapped by the matched
//       z-transform (z = e^s) and scaled to the analog DC gain; w = 2 pi fc / fs
//       of the already clamped frequency, qs the clamped Q, whose power
//       qExponent sharpens the first pole pair. Returns (n odd) + n/2.
//   Shelf12Design makeMatchedShelf12 (Biquad& out, double fc, double gainDb, double qs,
//                                     bool high, double sampleRate);
//       One magnitude-matched section for the 12 dB/oct shelf (candidates with
//       blends, ending in the order-2 matched shelf), checked against the
//       analog shelf over the audio band: the first candidate in the order of
//       preference is kept when it stays within 0.5 dB of the prototype,
//       otherwise the closest one is used. Returns which candidate (or blend)
//       was used.
//   bool makeShelf12Candidate (Shelf12Design which, Biquad& out, ...same...);
//       One candidate as it is, unchecked; false when it is not solvable or
//       not stable for these settings (for tests and measurements).

#include "base/Biquad.h"

namespace dorvieq
{
enum class Shelf12Design : int
{
    overshootBlend = 0, // both extremum candidates, blended
    fourUnknown = 1,    // extrema placed exactly
    threeUnknown = 2,   // extremum values, Nyquist and DC slope
    matchedBlend = 3,   // plain and refined, blended
    plain = 4,          // matched z-transform of the prototype's roots
    refined = 5,        // Nyquist, DC slope, fc and (1 - 2^-qs) fc
    fallback = 6        // order-2 matched shelf
};

int makeMatchedShelfSectionsOrderN(Biquad* out, double w, double gainDb, double qs, bool high, int n,
                                   double qExponent) noexcept;

Shelf12Design makeMatchedShelf12(Biquad& out, double fc, double gainDb, double qs, bool high,
                                 double sampleRate) noexcept;

bool makeShelf12Candidate(Shelf12Design which, Biquad& out, double fc, double gainDb, double qs, bool high,
                          double sampleRate) noexcept;
} // namespace dorvieq
