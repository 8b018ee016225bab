#pragma once
// The EQP-1A style program equaliser: the five sections of
// designPultecSections per channel, the makeup gain of the vintage level and
// its 2x oversampled harmonic residue with a 5 Hz DC blocker.
//
//   prepare   oversampler and buffers sized, states cleared, design
//             invalidated; the first design after it starts the control
//             ramps at their parameters
//   reset     filter, DC-blocker and oversampler states cleared
//   design    step 12 (control ramps and redesign on change)
//   filter    step 16, Zero Latency only
//   gainAndSaturation   step 18, every phase mode

#include <juce_dsp/juce_dsp.h>

#include "base/Biquad.h"
#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/SectionKernels.h"
#include "base/Stage.h"
#include "design/PultecSections.h"
#include "signal/HalfBandFir.h"

#include <memory>
#include <vector>

namespace dorvieq
{
class PultecStage
{
public:
    // The vintage level: about +1.14 dB of makeup gain over unity.
    static constexpr float kVintageGain = 1.1406691f;

    static constexpr int kNumSections = PultecSections::kNumSections;

    void prepare(const StageSpec& stageSetup);
    void reset() noexcept;
    // Marks the stage undesigned so the next design starts fresh.
    void invalidate() noexcept { designed = false; }

    // On the design grid: the control ramps step by one designInterval and the
    // sections and weights travel to the new design over it.
    void design(const SubBlock& block, const ParamSnapshot& params) noexcept;
    // Outside Zero Latency the kernels carry the curve: the design is reached at once.
    void finishTravel(int n) noexcept;
    bool isMoving() const noexcept
    {
        return moveLeft > 0 || blendLeft > 0 || leaving || presence.isRunning() || lowBoostRamp.isRunning()
               || lowAttenRamp.isRunning() || highBoostRamp.isRunning() || highQRamp.isRunning()
               || highAttenRamp.isRunning();
    }
    void filter(SubBlock& block, const ParamSnapshot& params) noexcept;
    void gainAndSaturation(SubBlock& block, const ParamSnapshot& params) noexcept;

    bool isDesigned() const noexcept { return designed; }
    bool isSaturating() const noexcept { return saturating; }
    const Biquad* sections(int channel) const noexcept { return filters[channel]; }
    double boostWeight() const noexcept { return gBoost; }
    double attenWeight() const noexcept { return gAtten; }

    // The saturation's polynomial on a clamped sample (only the 2nd..7th
    // powers: it adds residue, never the clean signal).
    static double residue(double x) noexcept;

private:
    struct Key
    {
        double lowBoost = -1, lowAtten = -1, highBoost = -1, highQ = -1, highAtten = -1;
        int lowFreq = -1, highFreq = -1, attenSel = -1;
    };

    double fs = 44100.0;
    LinearRamp lowBoostRamp, lowAttenRamp, highBoostRamp, highQRamp, highAttenRamp, gainRamp;
    Biquad filters[2][kNumSections];
    void travelTo(const PultecSections& design, int samples) noexcept;
    void drainDcBlocker(double* const* work, int numChannels, int n) noexcept;

    double gBoost = 0.0, gAtten = 0.0;
    bool designed = false;
    bool primed = false;
    bool settleNext = false;
    bool leaving = false; // switched off, fading out
    LinearRamp presence;  // 1 on, 0 off: the filtered signal's share against its input
    // The travel to the last design and the blend of a selector change.
    PultecSections target;
    SectionMotion motion[kNumSections];
    double dBoost = 0.0, dAtten = 0.0;
    int moveLeft = 0;
    Key blendFrom;
    int blendLeft = 0, blendLength = 1;
    Key key;
    std::vector<float> gainBuffer, mixBuffer;
    std::vector<double> driveBuffer; // the residue's drive per input sample
    std::vector<double> scratch[2];
    HalfBandFir2x os; // the framework's equiripple stage, bit for bit
    bool saturating = false;
    double dcX1[2] {}, dcY1[2] {};
};
} // namespace dorvieq
