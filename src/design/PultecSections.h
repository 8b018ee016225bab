#pragma once
// The EQP-1A style equaliser as filter sections: the curve model's outputs
// (pultec::*) turned into five sections and the two weights of the low
// branches. Pure; the Zero Latency stage runs them and the kernel builder
// can evaluate the same curve.
//
//   y = x + boostWeight LP_boost(x) - attenWeight LP_atten(x), then the high
//   boost peak, the auxiliary shelf and the high attenuation shelf in series.

#include "base/Biquad.h"

namespace dorvieq
{
struct PultecControls
{
    double lowBoost = 0.0, lowAtten = 0.0, highBoost = 0.0, highQ = 0.0, highAtten = 0.0;
    int lowFreq = 1, highFreq = 3, attenSel = 1; // selector indices (clamped here)
};

struct PultecSections
{
    enum Section
    {
        lowBoostLp,
        lowAttenLp,
        highBoostPeak,
        auxShelf,
        highAttenShelf,
        kNumSections
    };
    Biquad sections[kNumSections];
    double boostWeight = 0.0, attenWeight = 0.0;
};

PultecSections designPultecSections(const PultecControls& controls, double sampleRate) noexcept;
} // namespace dorvieq
