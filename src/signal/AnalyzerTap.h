#pragma once
// Step 23 of processCore: the editor's analyzer tap. Writes the mono mix of
// the plug-in's final output and of the latency-aligned dry input into the
// processor's analyzer FIFO, at the same positions, but only while an editor
// keeps reading (it stamps the read time at every drain). Lock-free single
// writer; no allocation; with the editor closed it costs one subtraction.

#include <juce_core/juce_core.h>

#include "base/ParamSnapshot.h"
#include "base/Stage.h"

#include <cstdint>

namespace dorvieq
{
class AnalyzerTap
{
public:
    // Beyond this age of the editor's last read the tap writes nothing.
    static constexpr uint32_t kReaderTimeoutMs = 1000;

    // Binds the tap to the FIFO and its two sample arrays (the processor's
    // analyzerFifo, analyzerPostBuffer, analyzerPreBuffer). Nothing is allocated.
    void connect(juce::AbstractFifo& fifo, float* postBuffer, float* preBuffer) noexcept;
    void prepare(const StageSpec&) noexcept {}
    // The tap keeps no signal memory; the FIFO is emptied by its owner.
    void reset() noexcept {}

    // The block's host channels after every stage against its dry signal, at
    // the block's nowMs and analyzerLastReadMs.
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

    // out: the host's output channels after every stage (bypass crossfade and
    // non-finite guard included); dry: the latency-aligned dry input. One or
    // two channels; a second channel is ignored when numChannels is 1.
    // nowMs is the millisecond counter read at the start of the sub-block.
    void write(const float* const* out, const float* const* dry, int numChannels, int numSamples, uint32_t nowMs,
               uint32_t lastReadMs) noexcept;

private:
    juce::AbstractFifo* fifo = nullptr;
    float* post = nullptr;
    float* pre = nullptr;
};

} // namespace dorvieq
