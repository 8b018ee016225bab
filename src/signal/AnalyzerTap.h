#pragma once
// Step 23 of processCore: the editor's analyzer tap. Writes the mono mix of
// the plug-in's final output and of the latency-aligned dry input into the
// processor's analyzer FIFO, at the same positions, but only while an editor
// keeps reading (it stamps the read time at every drain). Lock-free single
// writer; no allocation; with the editor closed it costs one subtraction.

#include <juce_core/juce_core.h>

#include "base/ParamSnapshot.h"
#include "base/Stage.h"

#include <atomic>
#include <cstdint>

namespace dorvieq
{
// The editor's level meters, written by the analyzer tap: one record per
// sub-block with the peak and the sum of squares of each channel of the
// input (the latency-aligned dry signal) and of the output. A ring of the
// latest records, one writer (the audio thread) and any number of readers
// (the editor timer) that never hold it up: each slot carries a sequence
// number the writer makes odd while it writes, so a reader that finds it
// changed while copying, or no longer the one it expected, drops that record.
// Every field is an atomic (relaxed), so a torn read is a dropped record,
// never undefined behaviour.
struct MeterLevels
{
    static constexpr int kChannels = 4; // input L, input R, output L, output R
    float peak[kChannels] {};
    float sumSquares[kChannels] {};
    int numSamples = 0;
};

class MeterRing
{
public:
    // At 48 kHz in 16-sample sub-blocks, 1024 records cover 340 ms, ten
    // timer ticks: a reader that misses a few ticks still sees every block.
    static constexpr int kCapacity = 1024;

    void push(const MeterLevels& levels) noexcept;
    // Records pushed so far; record i is readable while i + kCapacity > written().
    uint64_t written() const noexcept { return count.load(std::memory_order_acquire); }
    // Copies record i; false when it was overwritten (or is being written).
    bool read(uint64_t i, MeterLevels& out) const noexcept;

private:
    struct Slot
    {
        std::atomic<uint64_t> seq { 0 };
        std::atomic<float> peak[MeterLevels::kChannels] {};
        std::atomic<float> sumSquares[MeterLevels::kChannels] {};
        std::atomic<int> numSamples { 0 };
    };
    Slot slots[kCapacity];
    std::atomic<uint64_t> count { 0 };
};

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

    // The level meters' records (see MeterRing), written with the FIFO while
    // an editor reads, whether or not the FIFO had room.
    const MeterRing& meters() const noexcept { return meterRing; }

private:
    void measure(const float* const* out, const float* const* dry, bool stereo, int numSamples) noexcept;

    MeterRing meterRing;
    juce::AbstractFifo* fifo = nullptr;
    float* post = nullptr;
    float* pre = nullptr;
};

} // namespace dorvieq
