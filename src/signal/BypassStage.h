#pragma once
// The last two shaping stages: the bypass crossfade (equal power, 25 ms),
// which also substitutes the dry signal while the phase engine is not ready,
// and the non-finite guard, which silences a block whose output went bad.
//
//   prepare   mix snapped to the bypass parameter (1 = processed)
//   reset     nothing: the crossfade keeps no signal memory
//   process   step 21
//   guard     step 22: returns true when the block was silenced; the caller
//             then clears the signal memory

#include "signal/LinearRamp.h"

namespace dorvieq
{
class BypassStage
{
public:
    void prepare(double sampleRate, bool bypassed) noexcept;
    void reset() noexcept {}
    void process(bool bypassed, bool engineReady, float* const* host, const float* const* dry, int numChannels,
                 int n) noexcept;
    static bool guard(float* const* host, int numProcessed, int numTotal, int n) noexcept;

    float mix() const noexcept { return ramp.current; }
    bool isRunning() const noexcept { return ramp.isRunning(); }

private:
    LinearRamp ramp;
};
} // namespace dorvieq
