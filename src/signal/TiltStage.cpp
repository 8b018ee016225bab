#include "signal/TiltStage.h"

#include "design/BiquadDesign.h"
#include "base/SectionKernels.h"

#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kTiltCornerHz = 650.0;
constexpr double kTiltQ = kButterworthQ;
} // namespace

void TiltStage::prepare(const StageSpec& spec) noexcept
{
    fs = spec.sampleRate;
    ramp.setLength(0.030, fs);
    reset();
    engaged = designed = false;
    primed = false;
}

void TiltStage::reset() noexcept
{
    for (auto& channel : shelves)
        for (auto& s : channel)
            s.resetState();
}

void TiltStage::designFor(float t) noexcept
{
    Biquad low, high;
    vicanekBiquad(LOW_SHELF, kTiltCornerHz, -0.5 * t, kTiltQ, fs, low);
    vicanekBiquad(HIGH_SHELF, kTiltCornerHz, 0.5 * t, kTiltQ, fs, high);
    for (auto& channel : shelves)
    {
        channel[0].copyCoefficientsFrom(low);
        channel[1].copyCoefficientsFrom(high);
    }
}

void TiltStage::design(const SubBlock& block, const ParamSnapshot& params) noexcept
{
    const float tiltDb = params.tilt;
    const int n = block.numSamples;
    if (!primed)
    {
        ramp.snap(tiltDb);
        if (std::fabs(tiltDb) >= 0.01f)
        {
            designFor(tiltDb);
            engaged = designed = true;
        }
        primed = true;
    }
    ramp.setTarget(tiltDb);
    const bool needed = engaged || ramp.isRunning() || std::fabs(ramp.current) >= 0.01f || std::fabs(ramp.target) >= 0.01f;
    if (!needed)
        return;
    if (!engaged)
    {
        reset();
        engaged = true;
        designed = false;
    }
    if (ramp.isRunning() || !designed)
    {
        ramp.skip(n);
        designFor(ramp.current);
        designed = true;
        if (ramp.isRunning())
            return;
    }
    if (std::fabs(ramp.current) < 0.01f)
    {
        reset();
        engaged = designed = false;
    }
}

void TiltStage::process(SubBlock& block, const ParamSnapshot&) noexcept
{
    if (!engaged)
        return;
    for (int c = 0; c < block.numChannels; ++c)
    {
        runSection(shelves[c][0], block.work[c], block.numSamples);
        runSection(shelves[c][1], block.work[c], block.numSamples);
    }
}
} // namespace dorvieq
