#include "signal/BypassStage.h"
#include "signal/BlockKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dorvieq
{
void BypassStage::prepare(const StageSpec& stageSetup) noexcept
{
    ramp.setLength(0.025, stageSetup.sampleRate);
    primed = false;
}

void BypassStage::process(SubBlock& block, const ParamSnapshot& params) noexcept
{
    float* const* host = block.host;
    const float* const* dry = block.dry;
    const int numChannels = block.numChannels, n = block.numSamples;
    if (!primed)
    {
        ramp.snap(params.bypass ? 0.0f : 1.0f);
        primed = true;
    }
    ramp.setTarget(params.bypass ? 0.0f : 1.0f);
    if (!block.engineReady)
    {
        // Nothing processed to offer yet: the dry signal, and the processed
        // sound fades in from silence once the engine is ready.
        for (int c = 0; c < numChannels; ++c)
            std::memcpy(host[c], dry[c], sizeof(float) * (size_t) n);
        ramp.snap(0.0f);
        return;
    }
    // Equal gain: the processed and the dry signal are nearly the same signal,
    // and an equal-power law would swell their sum by up to 3 dB.
    if (ramp.isRunning())
    {
        for (int i = 0; i < n; ++i)
        {
            const float v = ramp.next();
            for (int ch = 0; ch < numChannels; ++ch)
                host[ch][i] = host[ch][i] * v + dry[ch][i] * (1.0f - v);
        }
    }
    else if (ramp.current < 1.0f)
    {
        const float v = ramp.current;
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                host[ch][i] = host[ch][i] * v + dry[ch][i] * (1.0f - v);
    }
}

BypassStage::Guarded BypassStage::guard(float* const* host, int numProcessed, int numTotal, int n) noexcept
{
    if (n < 1)
        return Guarded::no;
    // One pass finds both faults: the peak's bits rank a NaN and infinity
    // above every finite magnitude.
    uint32_t peak = 0;
    for (int c = 0; c < numProcessed; ++c)
        peak = std::max(peak, peakMagnitudeBits(host[c], n));
    uint32_t knee;
    std::memcpy(&knee, &kGuardKnee, sizeof knee);
    if (peak <= knee)
        return Guarded::no;
    if (peak >= 0x7f800000u)
    {
        for (int c = 0; c < numTotal; ++c)
            std::memset(host[c], 0, sizeof(float) * (size_t) n);
        return Guarded::silenced;
    }
    // y = knee + span * tanh((|x| - knee) / span): continuous with unity slope
    // at the knee and never beyond the ceiling.
    constexpr float span = kGuardCeiling - kGuardKnee;
    for (int c = 0; c < numProcessed; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float a = std::fabs(host[c][i]);
            if (a > kGuardKnee)
                host[c][i] = std::copysign(kGuardKnee + span * std::tanh((a - kGuardKnee) / span), host[c][i]);
        }
    return Guarded::limited;
}
} // namespace dorvieq
