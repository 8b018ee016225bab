#pragma once
// The dry signal: the host input delayed by the plug-in's current latency,
// so that bypass, the engine dry mix, the dynamics detectors and the
// analyzer's pre signal line up with the processed output. A latency change
// crossfades between the two read positions over 30 ms, at equal power; a
// change that arrives during a crossfade waits for it to finish.
//
//   prepare   ring sized for the largest latency, dry buffers for a block
//   reset     ring and dry buffers cleared (the latency state stays)
//   restart   write position 0, latency unset, no crossfade (state restore)
//   process   step 5

#include "base/ParamSnapshot.h"
#include "base/Stage.h"

#include <vector>

namespace dorvieq
{
class DryDelayLine
{
public:
    void prepare(const StageSpec& stageSetup);
    void reset() noexcept;
    void restart() noexcept;
    // The host input delayed by the block's latency into the dry buffers;
    // sets block.dry to them.
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

    const float* dry(int channel) const noexcept { return dryBuffers[channel].data(); }
    const float* const* dryChannels() const noexcept { return dryPointers; }
    int currentLatency() const noexcept { return current; }
    bool isCrossfading() const noexcept { return xfadeLength > 0; }
    static constexpr double kCrossfadeSeconds = 0.030;

private:
    double fs = 44100.0;
    std::vector<float> ring[2];
    std::vector<float> dryBuffers[2];
    const float* dryPointers[2] {};
    int size = 1;
    int writePos = 0;
    int current = -1;
    int target = 0;
    int xfadeCount = 0, xfadeLength = 0;
};
} // namespace dorvieq
