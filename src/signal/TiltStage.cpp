#include "signal/TiltStage.h"

#include "design/BiquadDesign.h"
#include "signal/SectionOps.h"

#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kTiltCornerHz = 650.0;
constexpr double kTiltQ = 0.70710678;
} // namespace

void TiltStage::prepare(double sampleRate, float tiltDb) noexcept
{
    fs = sampleRate;
    ramp.setLength(0.030, fs);
    ramp.snap(tiltDb);
    reset();
    if (std::fabs(tiltDb) >= 0.01f)
    {
        designFor(tiltDb);
        engaged = designed = true;
    }
    else
        engaged = designed = false;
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

void TiltStage::design(float tiltDb, int n) noexcept
{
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

void TiltStage::process(double* const* work, int numChannels, int n) noexcept
{
    if (!engaged)
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        runSection(shelves[c][0], work[c], n);
        runSection(shelves[c][1], work[c], n);
    }
}
} // namespace dorvieq
