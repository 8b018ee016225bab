#pragma once
// The 24 equaliser bands: per-sub-block coefficient update (smoothing, change
// detection, start and fade-out) and the cascade with its channel routing.
//
//   prepare   ramp lengths, runtime cleared, nothing sounding (a band
//             starts from its parameters when it first sounds)
//   reset     section states zeroed (coefficients and ramps stay)
//   updateCoefficients   step 10, once per sub-block, before the detectors
//   process   step 15, the sounding bands over the work buffers
//
// Coefficients and states of one band live in one BandSections block (two
// cascades of contiguous sections), so the cascade can later be vectorised
// without changing the storage.

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/SectionKernels.h"
#include "base/Stage.h"
#include "design/BandCoeffs.h"
#include "signal/BandRuntime.h"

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

    void prepare(const StageSpec& spec) noexcept;
    void reset() noexcept;

    // Step 10, with the block's amountFactor and amountIdle.
    void updateCoefficients(const SubBlock& block, const ParamSnapshot& params) noexcept;

    // Step 15 on the work buffers. In phase modes 2 and 3 only LEFT and RIGHT
    // bands run here; the others are inside the convolution kernels.
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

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
