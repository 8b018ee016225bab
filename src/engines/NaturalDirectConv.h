#pragma once
// NaturalDirectConv: the Natural Phase correction kernel (1536·r taps, time
// zero at tap 320·r) on the mid and side channels without a block delay of
// its own. The first block of taps (the head, 128·r) is convolved directly
// per sample; the rest in uniform partitions of B = 128·r taps by overlap-save
// whose output is computed one block ahead. The mode's latency is therefore
// the kernel's pre-delay, 320·r; inactive, the engine delays by the same
// amount so that switching keeps the timing.
//
//   setRate   sizes, transform, buffers; both banks built for no mode
//   reset     histories, spectra and tails cleared; no crossfade pending
//   process   audio thread: in place
//
// Builder side: handOffPending, loadKernel into the back bank, publish.

#include "engines/RealFft.h"

#include <hwy/aligned_allocator.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace dorvieq::engines
{
class NaturalDirectConv
{
public:
    static constexpr int kMaxPartitions = 11;
    static constexpr int kChannels = 2;

    struct BankInfo
    {
        int length = 0;
        int partitions = 0;
        bool flat = false;
        uint32_t bandMask = 0;
        int mode = 0; // 0: built for no mode
    };

    NaturalDirectConv();
    void setRate(int rateFactor);
    void reset() noexcept;
    // After a reset that also silenced the dry path: the silent history is
    // the true one, so the channels count as settled.
    void markHistoryComplete() noexcept
    {
        for (auto& c : chans)
            c.processed = L;
    }
    void process(double* samples, int channel, int numSamples, bool acknowledge, bool active) noexcept;
    // Both channels at once, as process(mid, 0, n, false, active) followed by
    // process(side, 1, n, true, active) would, with the two channels' block
    // transforms paired into one complex transform each.
    void processPair(double* mid, double* side, int numSamples, bool active) noexcept;

    int kernelLength() const noexcept { return L; }
    int preDelay() const noexcept { return D; }
    int headLength() const noexcept { return H; }
    int blockSize() const noexcept { return B; }

    uint32_t publishCounter() const noexcept { return published.load(std::memory_order_acquire); }
    uint32_t consumedCounter() const noexcept { return consumed.load(std::memory_order_acquire); }
    const BankInfo& frontBank() const noexcept { return banks[publishCounter() & 1u].info; }
    // The channel has seen its pre-delay's worth of samples since the reset.
    bool settled(int channel) const noexcept { return chans[(size_t) channel].processed >= D; }

    bool handOffPending() const noexcept { return publishCounter() != consumedCounter(); }
    // Splits a kernel of `length` taps (at most the kernel length) into the
    // back bank's reversed head and partition spectra for one channel.
    // Returns the partition count, or 0 when it is outside 1..11.
    int loadKernel(int channel, const float* taps, int length);
    void publish(int length, int partitions, bool flat, uint32_t bandMask, int mode) noexcept;

private:
    struct Bank
    {
        BankInfo info;
        std::vector<double> head[kChannels]; // H taps, reversed
        // The head as directRun's table of shifted copies (makeDirectTable).
        hwy::AlignedFreeUniquePtr<double[]> headTable[kChannels];
        AlignedFloats spectra; // [channel][partition][re | im]
    };
    struct Channel
    {
        std::vector<double> history; // 2L: every sample at i and i + L
        int historyIndex = 0;
        std::vector<double> input; // 2B
        AlignedFloats ring;        // kMaxPartitions spectra
        int ringIndex = 0, fill = 0;
        std::vector<double> tail; // B
        int pos = 0;
        bool crossfading = false;
        int crossfadeCount = 0;
        uint32_t bank = 0, fromBank = 0;
        int processed = 0;
        std::vector<double> old;  // B: the old bank's tail in a crossfade
        std::vector<double> head; // 2B: this run's head outputs, new and old bank
        AlignedFloats time, acc;  // transform scratch
    };

    const float* partitionRe(int bank, int channel, int p) const noexcept
    {
        return banks[bank].spectra.data() + ((size_t) channel * kMaxPartitions + (size_t) p) * 2 * (size_t) stride;
    }
    void adoptOtherMode(int channel, bool active) noexcept;
    void runChunk(Channel& c, int channel, double* x, int k, bool active) noexcept;
    void acknowledgeChannels(int channel) noexcept;
    void boundary(int channel, bool active) noexcept;
    void pairBoundary(bool active) noexcept;
    void startBoundary(Channel& c) noexcept;
    float* slot(Channel& c) noexcept;
    bool crossfades(const Channel& c, uint32_t pub, bool active) const noexcept;
    void mixTails(Channel& c) noexcept;
    void endBoundary(Channel& c, uint32_t pub, bool crossfade) noexcept;
    // The partitions' spectrum sum of a bank into c.acc; after the inverse
    // transform into c.time, takeTail keeps its second half (overlap-save).
    void accumulateTail(Channel& c, int channel, int bank) noexcept;
    void takeTail(const Channel& c, double* dest) const noexcept;

    int r = 1, L = 1536, D = 320, H = 128, B = 128, stride = 144;
    RealFft fft;
    PairFft pair;
    Bank banks[2];
    Channel chans[kChannels];
    std::atomic<uint32_t> published { 0 }, consumed { 0 };
};
} // namespace dorvieq::engines
