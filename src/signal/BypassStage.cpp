#include "signal/BypassStage.h"

#include <cmath>
#include <cstring>

namespace dorvieq
{
void BypassStage::prepare(const StageSpec& spec) noexcept
{
    ramp.setLength(0.025, spec.sampleRate);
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
    constexpr float halfPi = 1.5707964f;
    if (ramp.isRunning())
    {
        for (int i = 0; i < n; ++i)
        {
            const float v = ramp.next();
            const float s = std::sin(v * halfPi), c = std::cos(v * halfPi);
            for (int ch = 0; ch < numChannels; ++ch)
                host[ch][i] = host[ch][i] * s + dry[ch][i] * c;
        }
    }
    else if (ramp.current < 1.0f)
    {
        const float s = std::sin(ramp.current * halfPi), c = std::cos(ramp.current * halfPi);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                host[ch][i] = host[ch][i] * s + dry[ch][i] * c;
    }
}

bool BypassStage::guard(float* const* host, int numProcessed, int numTotal, int n) noexcept
{
    if (n < 1)
        return false;
    bool bad = false;
    for (int c = 0; c < numProcessed; ++c)
        bad = bad || !std::isfinite(host[c][n - 1]);
    if (!bad)
        return false;
    for (int c = 0; c < numTotal; ++c)
        std::memset(host[c], 0, sizeof(float) * (size_t) n);
    return true;
}
} // namespace dorvieq
