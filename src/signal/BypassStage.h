#pragma once
// The last two shaping stages: the bypass crossfade (equal gain, 25 ms),
// which also substitutes the dry signal while the phase engine is not ready,
// and the non-finite guard, which silences a block with any bad sample.
//
//   prepare   ramp length; the first block starts at the bypass
//             parameter's mix (1 = processed)
//   reset     nothing: the crossfade keeps no signal memory
//   process   step 21
//   guard     step 22: returns true when the block was silenced; the caller
//             then clears the signal memory

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/Stage.h"

namespace dorvieq
{
class BypassStage
{
public:
    void prepare(const StageSpec& stageSetup) noexcept;
    void reset() noexcept {}
    // The host buffer against the dry signal; the block's engineReady false
    // substitutes the dry signal.
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;
    static bool guard(float* const* host, int numProcessed, int numTotal, int n) noexcept;

    float mix() const noexcept { return ramp.current; }
    bool isRunning() const noexcept { return ramp.isRunning(); }

private:
    LinearRamp ramp;
    bool primed = false;
};
} // namespace dorvieq
