#pragma once
// The last two shaping stages: the bypass crossfade (equal gain, 25 ms),
// which also substitutes the dry signal while the phase engine is not ready,
// and the output guard, which silences a block with any non-finite sample and
// limits any finite one beyond +60 dBFS, a level no setting reaches from a
// sane input (24 bands' ±30 dB never stack that far on programme material).
// A filter that has run away is caught there before a host or a listener
// hears it.
//
//   prepare   ramp length; the first block starts at the bypass
//             parameter's mix (1 = processed)
//   reset     nothing: the crossfade keeps no signal memory
//   process   step 21
//   guard     step 22: says whether the block was silenced or limited; the
//             caller then clears the signal memory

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
    enum class Guarded
    {
        no,       // the block passed untouched
        limited,  // a finite sample beyond the knee: all samples there bent under the ceiling
        silenced, // a non-finite sample: every channel cleared
    };
    static Guarded guard(float* const* host, int numProcessed, int numTotal, int n) noexcept;
    // The limiter's knee (+60 dBFS) and the ceiling it approaches (+66 dBFS):
    // unity slope at the knee, so a sample just past it is hardly bent.
    static constexpr float kGuardKnee = 1000.0f, kGuardCeiling = 2000.0f;

    float mix() const noexcept { return ramp.current; }
    bool isRunning() const noexcept { return ramp.isRunning(); }

private:
    LinearRamp ramp;
    bool primed = false;
};
} // namespace dorvieq
