/*
 * Tilts the spectrum with a low and a high shelf that get opposite halves of one gain. design()
 * follows the ramped control and lets designFor() set up a coefficient travel, which process()
 * plays into the audio or finishTravel() merely counts down. The engaged flag takes the pair out
 * of the path when flat, so design() has to run first.
 */
#include "signal/TiltStage.h"

#include "design/BiquadDesign.h"
#include "base/SectionKernels.h"

#include <algorithm>
#include <cmath>

namespace dorvieq
{
namespace
{
constexpr double kTiltCornerHz = 650.0;
constexpr double kTiltQ = kButterworthQ;
} // namespace

void TiltStage::prepare(const StageSpec& stageSetup) noexcept
{
    fs = stageSetup.sampleRate;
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

// A tilt of +6 dB gives -3 dB on the low shelf and +3 dB on the high one. The start is copied from
// channel 0 and written to both channels, so they set off alike.
void TiltStage::designFor(float t, int travel) noexcept
{
    Biquad now[2] = { shelves[0][0], shelves[0][1] };
    vicanekBiquad(LOW_SHELF, kTiltCornerHz, -0.5 * t, kTiltQ, fs, target[0]);
    vicanekBiquad(HIGH_SHELF, kTiltCornerHz, 0.5 * t, kTiltQ, fs, target[1]);
    for (int k = 0; k < 2; ++k)
    {
        motion[k] = SectionMotion::between(now[k], target[k], std::max(travel, 1));
        for (auto& channel : shelves)
            channel[k].copyCoefficientsFrom(travel > 1 ? now[k] : target[k]);
    }
    moveLeft = travel > 1 ? travel : 0;
}

void TiltStage::design(const SubBlock& block, const ParamSnapshot& params) noexcept
{
    const float tiltDb = params.tilt;
    const int n = block.designInterval;
    // The first call takes the parameter without a ramp, even off the design grid.
    if (!primed)
    {
        ramp.snap(tiltDb);
        if (std::fabs(tiltDb) >= 0.01f)
        {
            designFor(tiltDb, 0);
            engaged = designed = true;
        }
        primed = true;
    }
    if (!block.designStep())
        return;
    ramp.setTarget(tiltDb);
    const bool needed =
        engaged || ramp.isRunning() || std::fabs(ramp.current) >= 0.01f || std::fabs(ramp.target) >= 0.01f;
    if (!needed)
        return;
    if (!engaged)
    {
        // Out of the path the tilt was flat: it travels from there.
        reset();
        for (auto& channel : shelves)
            for (auto& s : channel)
                s.setIdentity();
        engaged = true;
        designed = false;
    }
    if (ramp.isRunning() || !designed)
    {
        ramp.skip(n);
        designFor(ramp.current, n);
        designed = true;
        if (ramp.isRunning())
            return;
    }
    // The last travel must have been played out, so the exit comes at a later design step than the
    // final move.
    if (std::fabs(ramp.current) < 0.01f && moveLeft == 0)
    {
        reset();
        engaged = designed = false;
    }
}

void TiltStage::process(SubBlock& block, const ParamSnapshot&) noexcept
{
    if (!engaged)
        return;
    const int n = block.numSamples, m = std::min(n, moveLeft);
    for (int c = 0; c < block.numChannels; ++c)
        for (int k = 0; k < 2; ++k)
        {
            if (m > 0)
            {
                runMovingSection(shelves[c][k], motion[k], block.work[c], m);
                if (m == moveLeft)
                    shelves[c][k].copyCoefficientsFrom(target[k]); // exactly, not the sum of the steps
            }
            runSection(shelves[c][k], block.work[c] + m, n - m);
        }
    // Called after both channels, since each of them needs the same moveLeft.
    finishTravel(n);
}

// process() already calls this, so call it directly only for blocks that skip process().
void TiltStage::finishTravel(int n) noexcept
{
    if (moveLeft == 0)
        return;
    moveLeft = std::max(0, moveLeft - n);
    if (moveLeft == 0)
        for (auto& channel : shelves)
            for (int k = 0; k < 2; ++k)
                channel[k].copyCoefficientsFrom(target[k]);
}
} // namespace dorvieq
