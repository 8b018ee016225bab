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
    void process(double* samples, int channel, int numSamples, bool acknowledge, bool active) noexcept;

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
        AlignedFloats spectra;               // [channel][partition][re | im]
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
    };

    const float* partitionRe(int bank, int channel, int p) const noexcept
    {
        return banks[bank].spectra.data() + ((size_t) channel * kMaxPartitions + (size_t) p) * 2 * (size_t) stride;
    }
    void boundary(int channel, bool active) noexcept;
    void computeTail(const Channel& c, int channel, int bank, double* dest) noexcept;

    int r = 1, L = 1536, D = 320, H = 128, B = 128, stride = 144;
    RealFft fft;
    Bank banks[2];
    Channel chans[kChannels];
    AlignedFloats timeScratch, accScratch;
    std::vector<double> oldScratch, headScratch;
    std::atomic<uint32_t> published { 0 }, consumed { 0 };
};
} // namespace dorvieq::engines
