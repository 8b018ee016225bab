#pragma once
// The 24 equaliser bands: per-sub-block coefficient update (smoothing, change
// detection, start and fade-out) and the cascade with its channel routing.
//
//   prepare   ramp lengths, ramps snapped to the parameters, runtime cleared
//   reset     section states zeroed (coefficients and ramps stay)
//   updateCoefficients   once per sub-block, before the detectors
//   process   runs the sounding bands over the work buffers
//
// Coefficients and states of one band live in one BandSections block (two
// cascades of contiguous sections), so the cascade can later be vectorised
// without changing the storage.

#include "design/BandCoeffs.h"
#include "signal/BandRuntime.h"
#include "signal/LinearRamp.h"
#include "signal/ParamSnapshot.h"
#include "signal/SectionOps.h"

#include <array>

namespace dorvieq
{
class BandBank
{
public:
    struct Band
    {
        LinearRamp freqRamp, gainRamp, qRamp;
        BandSections cascade;
        bool active = false;
    };

    void prepare(double sampleRate, const ParamSnapshot& params) noexcept;
    void reset() noexcept;

    // Step 10. amountFactor is clamp(amount/100, 0, 2) after this block's skip;
    // amountIdle tells whether the amount ramp has settled.
    void updateCoefficients(const ParamSnapshot& params, float amountFactor, bool amountIdle, int n) noexcept;

    // Step 15. L and R are the work buffers (R unused with one channel). In
    // phase modes 2 and 3 only LEFT and RIGHT bands run here; the others are
    // inside the convolution kernels.
    void process(double* L, double* R, int numChannels, int n, int phaseMode, const ParamSnapshot& params) noexcept;

    BandRuntime& runtime(int b) noexcept { return runtimes[(size_t) b]; }
    const BandRuntime& runtime(int b) const noexcept { return runtimes[(size_t) b]; }
    const Band& band(int b) const noexcept { return bands[(size_t) b]; }
    void zeroBandStates(int b) noexcept;

private:
    double fs = 44100.0;
    std::array<Band, kNumBands> bands {};
    std::array<BandRuntime, kNumBands> runtimes {};
    // STEREO sections of this block, in band order; run after the routed bands.
    std::array<Biquad*, kNumBands * kMaxBandSections> stereoList0 {}, stereoList1 {};
};
} // namespace dorvieq
