#pragma once
// The audio-thread side of the phase engines (phase modes 1 to 3): readiness
// of the mode's engine, the Mid/Side conversion around the engines, the engine
// calls, the engine dry mix (25 ms; 1 = the delayed dry signal) and, in Linear
// Phase and Quiren, the dynamic correction cascades after the engines. Also
// the Natural Phase band mask, and the engines' resets.
//
//   prepare   engines sized for the rate factor and cleared; dry mix at 1
//   reset     the engines' running state cleared (banks and counters stay);
//             with silentHistory (the dry path was cleared too, as on prepare
//             or a state reset) the engines may play at once, since their
//             silent history is then the true one
//   bandMask  step 8
//   ready     what step 21 needs to know
//   process   step 17; returns ready
//
// It lives beside the engines because it calls them; the signal path's own
// stages never see an engine. The processor owns one PhaseDispatch, and the
// kernel builder writes its engines' back banks under engineMutex.
//
// The partitioned engine runs whenever its front bank belongs to the mode,
// also while the plug-in is bypassed or the mix is dry: idle, it would delay
// by its block only, so the first block after it resumed would be heard a
// whole kernel latency early inside the fade back in. Natural Phase idles
// as described (its idle delay is the mode's latency).

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/Stage.h"
#include "engines/PhaseEngineRebuild.h"

#include <cstdint>

namespace dorvieq
{
class Dynamics;
}

namespace dorvieq::engines
{
class PhaseDispatch
{
public:
    // What the processor knows and the stage does not: the publication flags
    // and whether the bypass crossfade has settled on the dry signal.
    struct State
    {
        bool kernelPublished = false;
        bool spectralPublished = false;
        bool fullyBypassed = false;
        bool tiltEngaged = false;
    };

    void prepare(const StageSpec& stageSetup);
    void reset(bool silentHistory = false) noexcept;

    uint32_t bandMask(const ParamSnapshot& params, bool kernelPublished) const noexcept;
    bool ready(int mode, int numChannels, bool kernelPublished) const noexcept;
    bool process(SubBlock& block, const ParamSnapshot& params, const State& state, Dynamics& dynamics) noexcept;

    float dryMix() const noexcept { return mix.current; }
    PhaseEngines engines;

private:
    bool dryMixTarget(int mode, bool empty) const noexcept;
    LinearRamp mix;
    bool primeMix = false;
};
} // namespace dorvieq::engines
