#pragma once
// Cut filters (LOW_CUT = high-pass, HIGH_CUT = low-pass).
//
//   int makeMatchedCutCoeffs (Biquad* out, double freqHz, double q, BandType type,
//                             int slope, double sampleRate);
//       Order n = cutSlopeOrder(slope) Butterworth cut: for odd n a first
//       section standing in for the real pole (-3.01 dB at the cutoff), then
//       n/2 magnitude-matched pair sections, the first pair's Q scaled by q
//       (limited to 28.284271247461902). Returns (n odd) + n/2 sections, every
//       one stable. The cutoff is clamped to 10 Hz .. 0.49 fs, q to 0.025 .. 40.
//
// Internal stages, exposed for tests and for callers that design one pair:
//   void makeOddCutSection (Biquad&, BandType, double w) with w = 2 pi fc / fs;
//   int  makeLowCutPair  (Biquad&, double w, double Q)  -> LowCutDesign used;
//   int  makeHighCutPair (Biquad&, double w, double Q): the chain as it is,
//        the first candidate that is solvable and stable;
//   int  makeHighCutPair (Biquad&, double w, double Q, double sampleRate)
//        -> HighCutDesign used: the first candidate of the chain that is
//        solvable and stable, kept when it stays within 3 dB of the pair's
//        prototype over the audio band (down to -100 dB), otherwise the
//        closest candidate;
//   bool makeHighCutCandidate (HighCutDesign, Biquad&, double w, double Q):
//        one candidate as it is, unchecked; false when not accepted.

#include "base/Types.h"
#include "base/Biquad.h"

namespace dorvieq
{
enum class LowCutDesign : int
{
    threePoint = 0,
    warpedVicanek = 1
};

enum class HighCutDesign : int
{
    fivePoint = 0,
    firstOrder = 1,
    prewarpedShelf = 2,
    onePole = 3
};

void makeOddCutSection(Biquad& out, BandType type, double w) noexcept;
LowCutDesign makeLowCutPair(Biquad& out, double w, double Q) noexcept;
HighCutDesign makeHighCutPair(Biquad& out, double w, double Q) noexcept;
HighCutDesign makeHighCutPair(Biquad& out, double w, double Q, double sampleRate) noexcept;
bool makeHighCutCandidate(HighCutDesign which, Biquad& out, double w, double Q) noexcept;

int makeMatchedCutCoeffs(Biquad* out, double freqHz, double q, BandType type, int slope, double sampleRate) noexcept;
} // namespace dorvieq
