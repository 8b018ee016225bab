#pragma once
// PartitionedConv: the long zero-phase kernels of Linear Phase (32768·r − 1
// taps) and of Quiren's cut part (65024·r − 1 taps) on the mid and side
// channels. Uniformly partitioned overlap-save with a frequency-domain delay
// line: block and partition size B = 512·r, transform 2B, at most 128
// partitions, latency exactly B samples. Kernels arrive as whole banks from
// the rebuild (two banks; the low bit of the publish counter names the front
// one) and are switched in at a block boundary with a one-block linear
// crossfade when old and new bank belong to the same mode.
//
//   setRate   sizes, transform, buffers; both banks built for no mode
//   reset     running buffers, counts and rings cleared; no crossfade pending
//   process   audio thread: in place, B samples of delay
//
// Builder side (the rebuild, under the processor's engineMutex): handOffPending,
// loadKernel into the back bank, publish.

#include "engines/RealFft.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace dorvieq::engines
{
class PartitionedConv
{
public:
    static constexpr int kMaxPartitions = 128;
    static constexpr int kChannels = 2;

    struct BankInfo
    {
        int partitions = 0;
        int warmupBlocks = 1;
        bool flat = false;
        int mode = 0; // 0: built for no mode
    };

    PartitionedConv();
    void setRate(int rateFactor);
    void reset() noexcept;
    void process(double* samples, int channel, int numSamples, bool acknowledge, bool active) noexcept;

    int blockSize() const noexcept { return B; }
    int rateFactor() const noexcept { return r; }

    // Audio-thread views for the dispatch.
    uint32_t publishCounter() const noexcept { return published.load(std::memory_order_acquire); }
    uint32_t consumedCounter() const noexcept { return consumed.load(std::memory_order_acquire); }
    const BankInfo& frontBank() const noexcept { return banks[publishCounter() & 1u].info; }
    int fillCount(int channel) const noexcept { return chans[(size_t) channel].fill; }
    // The channel's output is settled: the front bank's warm-up count of
    // input blocks has entered its spectrum ring since the last reset.
    bool warmedUp(int channel) const noexcept { return fillCount(channel) >= frontBank().warmupBlocks; }

    // Builder side. The previous bank has not been taken over yet.
    bool handOffPending() const noexcept { return publishCounter() != consumedCounter(); }
    // Transforms a kernel of `length` taps (time zero wherever the builder put
    // it) into the back bank's partitions for one channel. Returns the
    // partition count, or 0 when the kernel needs more than kMaxPartitions.
    // Allocates its scratch (not real-time).
    int loadKernel(int channel, const float* taps, int length);
    // Records the back bank's description and makes it the front bank.
    void publish(int partitions, int warmupBlocks, bool flat, int mode) noexcept;

private:
    struct Bank
    {
        BankInfo info;
        AlignedFloats spectra; // [channel][partition][re | im], each stride floats
    };
    struct Channel
    {
        std::vector<double> input; // 2B: previous block, current block
        std::vector<double> out;   // B: the block computed at the last boundary
        AlignedFloats ring;        // kMaxPartitions input spectra, [slot][re | im]
        int pos = 0, ringIndex = 0, fill = 0;
        uint32_t bank = 0;
        bool ackPending = false;
        uint32_t pendingAck = 0;
    };

    const float* partitionRe(int bank, int channel, int p) const noexcept
    {
        return banks[bank].spectra.data() + ((size_t) channel * kMaxPartitions + (size_t) p) * 2 * (size_t) stride;
    }
    void boundary(int channel, bool acknowledge, bool active) noexcept;
    // Overlap-save output of one bank for the channel's ring, into dest (B doubles).
    void convolve(const Channel& c, int channel, int bank, double* dest) noexcept;

    int r = 1, B = 512, stride = 528;
    RealFft fft;
    Bank banks[2];
    Channel chans[kChannels];
    AlignedFloats timeScratch, accScratch;
    std::vector<double> oldScratch;
    std::atomic<uint32_t> published { 0 }, consumed { 0 };
};
} // namespace dorvieq::engines
