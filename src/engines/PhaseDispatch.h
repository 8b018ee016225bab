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
//
// A change at sample t must act on the input from t on, so that it is heard
// at t plus the latency. A long kernel acts on input that entered a whole
// kernel latency before it plays, so a new bank of the mode waits: the
// dispatch remembers at which sample each setting began to play (noteSettings,
// keyed by the settings' hash that the builder records with its banks) and
// lets the partitioned engine cross into a bank only from that sample plus
// the engine's latency, and the spectral stage take a new gain table once
// its frames are centred on input from then on. Natural Phase's short kernel
// is taken as soon as it arrives (its 320·r samples are less than a build).

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/Stage.h"
#include "engines/PhaseEngineRebuild.h"

#include <cstdint>
#include <vector>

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
    // The settings (by hash) the sub-block at `samplePos` plays. Cheap when
    // unchanged; audio thread only.
    void noteSettings(uint64_t hash, uint64_t samplePos) noexcept;
    // Crossfade of a kernel swap, in partitioned blocks (about the 30 ms of a
    // ramped filter change).
    static int swapCrossfadeBlocks(double sampleRate, int blockSize) noexcept;
    void reset(bool silentHistory = false) noexcept;

    uint32_t bandMask(const ParamSnapshot& params, bool kernelPublished) const noexcept;
    bool ready(int mode, int numChannels, bool kernelPublished) const noexcept;
    bool process(SubBlock& block, const ParamSnapshot& params, const State& state, Dynamics& dynamics) noexcept;

    float dryMix() const noexcept { return mix.current; }
    PhaseEngines engines;

    // The gain table the spectral stage plays (its publish counter).
    uint32_t spectralPlaying() const noexcept { return spectralBank; }

private:
    bool dryMixTarget(int mode, bool empty) const noexcept;
    // When a published bank's settings began to play.
    struct Due
    {
        uint32_t counter = 0;
        bool resolved = true; // counter 0 is the state before any publication
        bool known = true;
        uint64_t seenAt = 0;
    };
    void resolve(Due& due, uint32_t counter, uint64_t hash) noexcept;
    bool findSeen(uint64_t hash, uint64_t& at) const noexcept;
    // Samples into a sub-block at `pos` from which a bank due `offset` after
    // its settings may play; past n when not in this sub-block.
    static int swapFrom(const Due& due, int64_t offset, uint64_t pos, int n) noexcept;
    void runSpectral(double* L, double* R, int c, int n, uint64_t pos, bool usable) noexcept;

    LinearRamp mix;
    bool primeMix = false;
    struct Seen
    {
        uint64_t hash = 0, at = 0;
    };
    std::vector<Seen> history; // ring of setting changes, newest at historyHead
    int historyHead = -1, historyCount = 0;
    Due convDue, spectralDue;
    uint32_t spectralBank = 0;
    bool spectralFresh = true; // after a reset: the next table is taken at once
};
} // namespace dorvieq::engines
