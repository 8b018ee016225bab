#pragma once
// PartitionedConv: the long zero-phase kernels of Linear Phase (32768·r − 1
// taps) and of Quiren's cut part (65024·r − 1 taps) on the mid and side
// channels, by overlap-save with frequency-domain delay lines. Block size
// B = 512·r, latency exactly B samples, kernels of up to 128·B taps. New
// kernels arrive as whole banks from the rebuild (two banks; the low bit of
// the publish counter names the front one) and are switched in at a block
// boundary with a one-block linear crossfade when old and new bank belong to
// the same mode, at once otherwise. The processor lengthens that crossfade
// (setCrossfadeBlocks: a raised cosine over several blocks, so a swap
// splatters no more than a ramped filter change) and holds a new bank back
// until its settings' time has come (swapFrom): a kernel acts on input that
// entered a whole latency before, so swapping it at once would be heard early.
//
// Inside, the kernel is cut non-uniformly: its first K − B taps (K = 8·B) in
// partitions of B, transformed every block, and the rest in partitions of K,
// transformed every K samples; the K-partitions' output for the coming K
// samples is ready at the block boundary that needs its first B of them,
// because they start K − B taps into the kernel. The output is the uniformly
// partitioned convolution's (every partition of B, every block) to float
// rounding, with the same latency, at about a quarter of its work and memory
// traffic per sample. A bank switch recomputes the K-part of the running
// window with the new bank, so the crossfade is the same one-block crossfade.
//
// The K-partitions' window is due at the boundary its last K block completes,
// but all of its sum except the newest partition's term reaches input that
// has been there since the window before: that part is summed ahead, a share
// of the bins in every call over the window before (for the bank playing, the
// one crossfaded from and the one published next), so the boundary that
// completes a K block adds one term and transforms back. A window summed
// ahead differs from one summed at its boundary by float rounding only (the
// newest term is added last instead of first). A bank published in the middle
// of a window is crossed into at the next block boundary, and needs the
// running window too: that one is summed from its publication on, paced to
// be done by that boundary, which then only transforms it back.
//
//   setRate   sizes, transforms, buffers; both banks built for no mode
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
    static constexpr int kMaxPartitions = 128; // of B taps: the longest kernel
    static constexpr int kChannels = 2;
    static constexpr int kBlocksPerLong = 8; // K = 8·B
    static constexpr int kShortParts = kBlocksPerLong - 1;
    static constexpr int kMaxLongParts = (kMaxPartitions - kShortParts + kBlocksPerLong - 1) / kBlocksPerLong;

    struct BankInfo
    {
        int partitions = 0; // of B taps
        int warmupBlocks = 1;
        bool flat = false;
        int mode = 0; // 0: built for no mode
        uint64_t hash = 0; // of the settings it was built from (0: none given)
    };

    PartitionedConv();
    void setRate(int rateFactor);
    void reset() noexcept;
    // After a reset that also silenced everything the output is compared
    // with (the dry path): the silent history is the true one, so the
    // channels count as having seen a full kernel of input.
    void markHistoryComplete() noexcept;
    // A bank of the same mode as the one playing is switched in only at a
    // block boundary that lies `swapFrom` or more samples into this call (0:
    // at the first boundary; past numSamples: not in this call). The first
    // bank of a mode, and any bank while inactive, is taken at once.
    void process(double* samples, int channel, int numSamples, bool acknowledge, bool active,
                 int swapFrom = 0) noexcept;
    // Both channels at once, as process(mid, 0, n, false, active) followed by
    // process(side, 1, n, true, active) would, with the two channels' block
    // transforms paired into one complex transform each.
    void processPair(double* mid, double* side, int numSamples, bool active, int swapFrom = 0) noexcept;
    // Length of a bank switch's crossfade in blocks: 1 is a linear crossfade
    // within one block, more a raised cosine over that many. The previous
    // bank is acknowledged (and the builder freed) once the crossfade is over.
    void setCrossfadeBlocks(int blocks) noexcept { fadeBlocks = blocks < 1 ? 1 : blocks; }
    int crossfadeBlocks() const noexcept { return fadeBlocks; }
    // The bank channel 0 plays (its publish counter), and whether it is still
    // crossfading into it.
    uint32_t playingBank() const noexcept { return chans[0].bank; }
    bool crossfading() const noexcept { return chans[0].fadeStep > 0 || chans[1].fadeStep > 0; }
    uint64_t bankHash(uint32_t counter) const noexcept { return banks[counter & 1u].info.hash; }

    int blockSize() const noexcept { return B; }
    int rateFactor() const noexcept { return r; }

    // Audio-thread views for the dispatch.
    uint32_t publishCounter() const noexcept { return published.load(std::memory_order_acquire); }
    uint32_t consumedCounter() const noexcept { return consumed.load(std::memory_order_acquire); }
    const BankInfo& frontBank() const noexcept { return banks[publishCounter() & 1u].info; }
    // Input blocks seen since the last reset, counted up to kMaxPartitions.
    int fillCount(int channel) const noexcept { return chans[(size_t) channel].fill; }
    // The channel's output is settled: the front bank's warm-up count of
    // input blocks has been seen since the last reset, and the last
    // `convolvedBlocks` output blocks were convolved (not just delayed, as
    // while inactive): one for the block being played, more when a later
    // stage still holds earlier output.
    bool warmedUp(int channel, int convolvedBlocks = 1) const noexcept
    {
        const auto& c = chans[(size_t) channel];
        return c.fill >= frontBank().warmupBlocks && c.convolved >= convolvedBlocks;
    }

    // Builder side. The previous bank has not been taken over yet.
    bool handOffPending() const noexcept { return publishCounter() != consumedCounter(); }
    // Transforms a kernel of `length` taps into the back bank for one channel.
    // Returns the number of B-tap partitions it spans, or 0 when that is more
    // than kMaxPartitions. Allocates its scratch (not real-time).
    int loadKernel(int channel, const float* taps, int length);
    // Records the back bank's description and makes it the front bank.
    void publish(int partitions, int warmupBlocks, bool flat, int mode, uint64_t hash = 0) noexcept;

private:
    struct Bank
    {
        BankInfo info;
        int shortCount = 0, longCount = 0;
        AlignedFloats shortSpectra; // [channel][kShortParts][re | im]
        AlignedFloats longSpectra;  // [channel][kMaxLongParts][re | im]
    };
    // The K-part's output over the current K window, for one bank.
    struct LongWindow
    {
        std::vector<double> y; // K
        uint32_t bank = 0;
        int window = -1;
    };
    // The window after the current one, summed ahead over all but its newest
    // partition, for one bank slot.
    struct Ahead
    {
        AlignedFloats acc; // [re | im], longStride apart
        uint32_t bank = 0;
        int window = -1; // -1: none
        int bins = 0;    // summed so far
        int from = 0, due = 0; // samples into the pacing span: where it began, when it must be done
    };
    // Runs of fewer bins are put off: a few long runs stream the spectra
    // faster than many short ones.
    static constexpr int kMinRun = 2048;
    struct Channel
    {
        std::vector<double> input; // 2B: previous block, current block
        std::vector<double> out;   // B: the block computed at the last boundary
        AlignedFloats shortRing;   // kShortParts + 1 spectra of 2B-point transforms
        AlignedFloats longInput;   // 2K floats: previous and current K block
        AlignedFloats longRing;    // kMaxLongParts spectra of 2K-point transforms
        LongWindow windows[2];
        Ahead ahead[2]; // by bank slot
        Ahead fresh;    // the running window of a bank published but not yet played, all partitions
        AlignedFloats time, acc, longTime, longAcc; // transform scratch
        std::vector<double> old;                    // B: the old bank's block in a crossfade
        int pos = 0, shortIndex = 0, longIndex = 0, fill = 0;
        int blockInLong = 0, window = 0;
        uint32_t bank = 0;     // the bank played (or crossfaded into)
        uint32_t fadeFrom = 0; // the bank crossfaded from
        int fadeStep = 0;      // blocks of the crossfade output so far; 0: none
        int convolved = 0; // consecutive output blocks that were the convolution's (up to kMaxPartitions)
        bool ackPending = false;
        uint32_t pendingAck = 0;
    };

    void boundary(int channel, bool acknowledge, bool active, bool allowSwap) noexcept;
    void pairBoundary(bool active, bool allowSwap) noexcept;
    // Chooses the bank(s) the coming block is computed with.
    void advance(Channel& c, uint32_t pub, bool active, bool allowSwap) noexcept;
    // The coming block of one channel, or of both when they agree.
    void nextBlock(Channel& c, int channel, bool active) noexcept;
    // Steps shared by both kinds of boundary.
    void acknowledgeIfPending(Channel& c) noexcept;
    void enterBlock(Channel& c) noexcept; // c.time holds the 2B block; its spectrum is in the ring
    bool longBlockComplete(Channel& c) noexcept;
    void finishBoundary(Channel& c, bool active) noexcept;
    // Short partitions' spectrum sum of a bank into c.acc.
    void accumulateShort(Channel& c, int channel, uint32_t bank) noexcept;
    // The long partitions' window of a bank, computed when missing.
    const LongWindow* findWindow(const Channel& c, uint32_t bank) const noexcept;
    LongWindow& windowSlot(Channel& c, uint32_t bank) noexcept;
    void accumulateLong(Channel& c, int channel, uint32_t bank) noexcept;
    void ensureWindow(Channel& c, int channel, uint32_t bank) noexcept;
    void ensureWindowPair(uint32_t bank) noexcept;
    // Audio thread, after each call's samples: the coming window's share of
    // the sum for every bank that may play it.
    void sumAhead(Channel& c, int channel, bool active, int numSamples) noexcept;
    void sumAheadFor(Channel& c, int channel, uint32_t bank, int numSamples) noexcept;
    void sumFresh(Channel& c, int channel, uint32_t bank, int numSamples) noexcept;
    // How many bins an accumulator should hold by the end of this call.
    int paceTo(const Ahead& a, int into, int numSamples) const noexcept;
    // dest = the inverse's second half plus the window slice (when the bank has long partitions).
    void finishBlock(Channel& c, uint32_t bank, double* dest) noexcept;
    void outputBlock(Channel& c, int channel, uint32_t bank, double* dest) noexcept;
    void outputPair(uint32_t bank, double* dest0, double* dest1) noexcept;
    // out = old → out over the crossfade's `step`-th block.
    void crossfade(double* out, const double* old, int step) const noexcept;

    int fadeBlocks = 1;
    int r = 1, B = 512, K = 4096, shortStride = 528, longStride = 4112;
    RealFft shortFft, longFft;
    PairFft shortPair;
    Bank banks[2];
    Channel chans[kChannels];
    std::atomic<uint32_t> published { 0 }, consumed { 0 };
};
} // namespace dorvieq::engines
