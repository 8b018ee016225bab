#include "engines/PartitionedConv.h"

#include "engines/SpectrumOps.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::engines
{
PartitionedConv::PartitionedConv() { setRate(1); }

void PartitionedConv::setRate(int rateFactor)
{
    r = rateFactor < 1 ? 1 : rateFactor;
    B = 512 * r;
    K = kBlocksPerLong * B;
    shortFft.create(2 * B);
    longFft.create(2 * K);
    shortPair.create(2 * B);
    shortStride = shortFft.stride();
    longStride = longFft.stride();
    for (auto& bank : banks)
    {
        bank.info = {};
        bank.shortCount = bank.longCount = 0;
        bank.shortSpectra.allocate((size_t) kChannels * kShortParts * 2 * (size_t) shortStride);
        bank.longSpectra.allocate((size_t) kChannels * kMaxLongParts * 2 * (size_t) longStride);
    }
    for (auto& c : chans)
    {
        c.input.assign((size_t) (2 * B), 0.0);
        c.out.assign((size_t) B, 0.0);
        c.old.assign((size_t) B, 0.0);
        c.shortRing.allocate((size_t) kShortParts * 2 * (size_t) shortStride);
        c.longInput.allocate((size_t) (2 * K));
        c.longRing.allocate((size_t) kMaxLongParts * 2 * (size_t) longStride);
        for (auto& w : c.windows)
            w.y.assign((size_t) K, 0.0);
        c.time.allocate((size_t) (2 * B));
        c.acc.allocate((size_t) (2 * shortStride));
        c.longTime.allocate((size_t) (2 * K));
        c.longAcc.allocate((size_t) (2 * longStride));
        for (auto& a : c.ahead)
            a.acc.allocate((size_t) (2 * longStride));
        c.fresh.acc.allocate((size_t) (2 * longStride));
    }
    reset();
}

void PartitionedConv::reset() noexcept
{
    const uint32_t pub = published.load(std::memory_order_acquire);
    for (auto& c : chans)
    {
        std::fill(c.input.begin(), c.input.end(), 0.0);
        std::fill(c.out.begin(), c.out.end(), 0.0);
        c.shortRing.clear();
        c.longInput.clear();
        c.longRing.clear();
        for (auto& w : c.windows)
            w.window = -1;
        for (auto& a : c.ahead)
            a.window = -1;
        c.fresh.window = -1;
        c.pos = c.shortIndex = c.longIndex = c.fill = 0;
        c.blockInLong = 0;
        // Until the first K block is complete the long partitions only reach
        // the silence before the reset: window 0 is all zeros.
        c.window = 0;
        c.bank = c.fadeFrom = pub;
        c.fadeStep = 0;
        c.convolved = 0;
        c.ackPending = false;
        c.pendingAck = 0;
    }
    consumed.store(pub, std::memory_order_release);
}

// Raises the count of blocks seen to its cap, as if enough input for the longest kernel had
// passed. The delay lines themselves are not touched.
void PartitionedConv::markHistoryComplete() noexcept
{
    for (auto& c : chans)
        c.fill = kMaxPartitions;
}

void PartitionedConv::process(double* samples, int channel, int numSamples, bool acknowledge, bool active,
                              int swapFrom) noexcept
{
    Channel& c = chans[(size_t) channel];
    int done = 0;
    while (done < numSamples)
    {
        const int k = std::min(numSamples - done, B - c.pos);
        double* x = samples + done;
        double* in = c.input.data() + B + c.pos;
        const double* out = c.out.data() + c.pos;
        for (int i = 0; i < k; ++i)
        {
            in[i] = x[i];
            x[i] = out[i];
        }
        c.pos += k;
        done += k;
        if (c.pos == B)
            boundary(channel, acknowledge, active, done >= swapFrom);
    }
    sumAhead(c, channel, active, numSamples);
}

void PartitionedConv::processPair(double* mid, double* side, int numSamples, bool active, int swapFrom) noexcept
{
    if (chans[0].pos != chans[1].pos)
    {
        // The channels were driven apart by single-channel calls.
        process(mid, 0, numSamples, false, active, swapFrom);
        process(side, 1, numSamples, true, active, swapFrom);
        return;
    }
    int done = 0;
    while (done < numSamples)
    {
        const int pos = chans[0].pos;
        const int k = std::min(numSamples - done, B - pos);
        double* xs[2] = { mid + done, side + done };
        for (int ch = 0; ch < kChannels; ++ch)
        {
            Channel& c = chans[ch];
            double* x = xs[ch];
            double* in = c.input.data() + B + pos;
            const double* out = c.out.data() + pos;
            for (int i = 0; i < k; ++i)
            {
                in[i] = x[i];
                x[i] = out[i];
            }
            c.pos += k;
        }
        done += k;
        if (chans[0].pos == B)
            pairBoundary(active, done >= swapFrom);
    }
    sumAhead(chans[0], 0, active, numSamples);
    sumAhead(chans[1], 1, active, numSamples);
}

void PartitionedConv::sumAhead(Channel& c, int channel, bool active, int numSamples) noexcept
{
    if (!active)
        return;
    const uint32_t pub = published.load(std::memory_order_acquire);
    // A bank is summed for the coming window only when it may play at the
    // boundary that needs it. Boundaries until then, counting that one:
    const int toLong = kBlocksPerLong - c.blockInLong;
    // The next bank may be taken at any boundary of the window: it is a
    // crossfade of the same mode, or played alone from then on. A bank being
    // crossfaded from still holds its slot, so the builder cannot have
    // published into it.
    const bool next = c.fadeStep == 0 && pub != c.bank && banks[pub & 1u].info.mode == banks[c.bank & 1u].info.mode;
    // The bank playing, unless a crossfade away from it (at the next boundary,
    // when the new bank is due) will be over by then.
    if (!next || toLong <= fadeBlocks)
        sumAheadFor(c, channel, c.bank, numSamples);
    if (c.fadeStep > 0 && c.fadeFrom != c.bank && c.fadeStep + toLong <= fadeBlocks)
        sumAheadFor(c, channel, c.fadeFrom, numSamples);
    if (next)
    {
        sumAheadFor(c, channel, pub, numSamples);
        sumFresh(c, channel, pub, numSamples);
    }
}

void PartitionedConv::sumFresh(Channel& c, int channel, uint32_t bank, int numSamples) noexcept
{
    const Bank& b = banks[bank & 1u];
    if (b.longCount < 1 || c.window == 0)
        return;
    Ahead& a = c.fresh;
    const int into = c.blockInLong * B + c.pos;
    if (a.bank != bank || a.window != c.window)
    {
        // Done by the next block boundary, where the bank is usually taken
        // (past it, at once: what is left is a share of one call).
        a.bank = bank;
        a.window = c.window;
        a.bins = 0;
        a.from = into;
        a.due = (c.blockInLong + 1) * B;
    }
    const int bins = paceTo(a, into, numSamples);
    if (bins <= a.bins)
        return;
    const float* spectra = b.longSpectra.data() + (size_t) channel * kMaxLongParts * 2 * (size_t) longStride;
    accumulateRing(a.acc.data() + a.bins, c.longRing.data() + a.bins, kMaxLongParts, c.longIndex, spectra + a.bins,
                   b.longCount, longStride, bins - a.bins);
    a.bins = bins;
}

int PartitionedConv::paceTo(const Ahead& a, int into, int numSamples) const noexcept
{
    const int all = K + 1;
    if (a.due - into <= numSamples)
        return all;
    // Evenly from where it began to where it is due, in whole vectors.
    const int64_t span = std::max(1, a.due - a.from);
    const int64_t ideal = ((int64_t) all * (into + numSamples - a.from) / span + 15) & ~(int64_t) 15;
    if (ideal >= all)
        return all;
    return ideal - a.bins >= kMinRun ? (int) ideal : a.bins;
}

void PartitionedConv::sumAheadFor(Channel& c, int channel, uint32_t bank, int numSamples) noexcept
{
    const Bank& b = banks[bank & 1u];
    if (b.longCount < 2)
        return;
    Ahead& a = c.ahead[bank & 1u];
    const int into = c.blockInLong * B + c.pos;
    if (a.bank != bank || a.window != c.window + 1)
    {
        // Done by the window's last block, so that its boundary does no more
        // than its own block; a bank first seen in that block by the window's
        // end (it must not catch up in one call). What a boundary still
        // finds missing it sums itself.
        a.bank = bank;
        a.window = c.window + 1;
        a.bins = 0;
        a.from = into;
        a.due = K - B - into > numSamples ? K - B : K;
    }
    const int bins = paceTo(a, into, numSamples);
    if (bins <= a.bins)
        return;
    // Partitions 1.. of the coming window meet the ring's slots from the
    // newest one now on back: the sum of accumulateRing with the kernel moved
    // on by one partition, over a run of bins.
    const size_t span = 2 * (size_t) longStride;
    const float* spectra = b.longSpectra.data() + (size_t) channel * kMaxLongParts * span + span;
    accumulateRing(a.acc.data() + a.bins, c.longRing.data() + a.bins, kMaxLongParts, c.longIndex, spectra + a.bins,
                   b.longCount - 1, longStride, bins - a.bins);
    a.bins = bins;
}

// The release lags the bank change by one boundary. When the channels are driven in turn, only the
// last one acknowledges, and by then the other has passed the same boundary and left the old bank.
void PartitionedConv::acknowledgeIfPending(Channel& c) noexcept
{
    if (c.ackPending)
    {
        consumed.store(c.pendingAck, std::memory_order_release);
        c.ackPending = false;
    }
}

// Must run while time still holds the block's input, so after the forward transform, which has to
// leave its input intact, and before an inverse overwrites it. The block goes into the second half
// of the long input, at the place blockInLong gives before longBlockComplete advances it.
void PartitionedConv::enterBlock(Channel& c) noexcept
{
    c.fill = std::min(c.fill + 1, kMaxPartitions);
    std::copy(c.time.data() + B, c.time.data() + 2 * B, c.longInput.data() + K + c.blockInLong * B);
}

// Returns true once every kBlocksPerLong blocks. The caller must then fill the slot at the new
// longIndex, because the raised window number makes the cached windows stale.
bool PartitionedConv::longBlockComplete(Channel& c) noexcept
{
    if (++c.blockInLong < kBlocksPerLong)
        return false;
    c.blockInLong = 0;
    c.longIndex = (c.longIndex + 1) % kMaxLongParts;
    c.window += 1;
    return true;
}

void PartitionedConv::advance(Channel& c, uint32_t pub, bool active, bool allowSwap) noexcept
{
    if (c.fadeStep > 0)
    {
        if (active && c.fadeStep < fadeBlocks)
        {
            ++c.fadeStep;
            return;
        }
        // Over (or cut short: the output is not used): the old bank is free.
        c.fadeStep = 0;
        c.fadeFrom = c.bank;
        c.ackPending = true;
        c.pendingAck = c.bank;
    }
    if (pub == c.bank)
        return;
    const bool sameMode = banks[c.bank & 1u].info.mode == banks[pub & 1u].info.mode;
    if (!active || !sameMode)
    {
        // Nothing to cross from: the first bank of a mode, or a silent engine.
        c.bank = c.fadeFrom = pub;
        c.ackPending = true;
        c.pendingAck = pub;
        return;
    }
    if (!allowSwap)
        return;
    c.fadeFrom = c.bank;
    c.bank = pub;
    c.fadeStep = 1;
}

void PartitionedConv::nextBlock(Channel& c, int channel, bool active) noexcept
{
    if (!active)
        std::copy(c.input.begin() + B, c.input.end(), c.out.begin());
    else if (c.fadeStep > 0)
    {
        outputBlock(c, channel, c.fadeFrom, c.old.data());
        outputBlock(c, channel, c.bank, c.out.data());
        crossfade(c.out.data(), c.old.data(), c.fadeStep);
    }
    else
        outputBlock(c, channel, c.bank, c.out.data());
}

void PartitionedConv::finishBoundary(Channel& c, bool active) noexcept
{
    c.convolved = active ? std::min(c.convolved + 1, kMaxPartitions) : 0;
    std::copy(c.input.begin() + B, c.input.end(), c.input.begin());
    c.pos = 0;
}

static float* slotOf(AlignedFloats& ring, int index, int stride) noexcept
{
    return ring.data() + (size_t) index * 2 * (size_t) stride;
}

void PartitionedConv::boundary(int channel, bool acknowledge, bool active, bool allowSwap) noexcept
{
    Channel& c = chans[(size_t) channel];
    if (acknowledge)
        acknowledgeIfPending(c);

    // The block's spectrum enters the short delay line, and the block itself
    // the long transform's input; every K samples the long delay line moves.
    toFloats(c.input.data(), c.time.data(), 2 * B);
    c.shortIndex = (c.shortIndex + 1) % kShortParts;
    shortFft.forward(c.time.data(), slotOf(c.shortRing, c.shortIndex, shortStride));
    enterBlock(c);
    if (longBlockComplete(c))
    {
        longFft.forward(c.longInput.data(), slotOf(c.longRing, c.longIndex, longStride));
        std::copy(c.longInput.data() + K, c.longInput.data() + 2 * K, c.longInput.data());
    }

    advance(c, published.load(std::memory_order_acquire), active, allowSwap);
    nextBlock(c, channel, active);
    finishBoundary(c, active);
}

void PartitionedConv::pairBoundary(bool active, bool allowSwap) noexcept
{
    Channel& c0 = chans[0];
    Channel& c1 = chans[1];
    // The side channel's call is the last of the block: it acknowledges.
    acknowledgeIfPending(c1);

    for (Channel* c : { &c0, &c1 })
    {
        toFloats(c->input.data(), c->time.data(), 2 * B);
        c->shortIndex = (c->shortIndex + 1) % kShortParts;
    }
    shortPair.forward(c0.time.data(), c1.time.data(), slotOf(c0.shortRing, c0.shortIndex, shortStride),
                      slotOf(c1.shortRing, c1.shortIndex, shortStride));
    enterBlock(c0);
    enterBlock(c1);
    // The long transforms stay single: at 2K points FFTW's complex transform
    // costs as much as two real ones.
    for (Channel* c : { &c0, &c1 })
        if (longBlockComplete(*c))
        {
            longFft.forward(c->longInput.data(), slotOf(c->longRing, c->longIndex, longStride));
            std::copy(c->longInput.data() + K, c->longInput.data() + 2 * K, c->longInput.data());
        }

    const uint32_t pub = published.load(std::memory_order_acquire);
    advance(c0, pub, active, allowSwap);
    advance(c1, pub, active, allowSwap);
    const bool together = c0.bank == c1.bank && c0.fadeFrom == c1.fadeFrom && c0.fadeStep == c1.fadeStep;
    if (!active || !together)
    {
        nextBlock(c0, 0, active);
        nextBlock(c1, 1, active);
    }
    else if (c0.fadeStep > 0)
    {
        outputPair(c0.fadeFrom, c0.old.data(), c1.old.data());
        outputPair(c0.bank, c0.out.data(), c1.out.data());
        crossfade(c0.out.data(), c0.old.data(), c0.fadeStep);
        crossfade(c1.out.data(), c1.old.data(), c1.fadeStep);
    }
    else
        outputPair(c0.bank, c0.out.data(), c1.out.data());
    finishBoundary(c0, active);
    finishBoundary(c1, active);
}

void PartitionedConv::crossfade(double* out, const double* old, int step) const noexcept
{
    // One block: linear. Longer: a raised cosine, whose smooth ends keep the
    // swap's splatter down to that of a ramped filter change.
    const double total = (double) fadeBlocks * B;
    const double first = (double) (step - 1) * B;
    const double piOverTotal = 3.14159265358979323846 / total;
    for (int k = 0; k < B; ++k)
    {
        const double j = first + k + 1;
        const double w = fadeBlocks == 1 ? j / total : 0.5 - 0.5 * std::cos(j * piOverTotal);
        out[k] = out[k] * w + old[k] * (1.0 - w);
    }
}

void PartitionedConv::accumulateShort(Channel& c, int channel, uint32_t bank) noexcept
{
    const Bank& b = banks[bank & 1u];
    const float* spectra = b.shortSpectra.data() + (size_t) channel * kShortParts * 2 * (size_t) shortStride;
    accumulateRing(c.acc.data(), c.shortRing.data(), kShortParts, c.shortIndex, spectra, b.shortCount, shortStride,
                   B + 1);
}

// Compares the whole counter value, not just its low bit: a later kernel in the same bank has the
// same low bit, and a match on that alone would return the output of the kernel it replaced.
const PartitionedConv::LongWindow* PartitionedConv::findWindow(const Channel& c, uint32_t bank) const noexcept
{
    for (const auto& w : c.windows)
        if (w.window == c.window && w.bank == bank)
            return &w;
    return nullptr;
}

PartitionedConv::LongWindow& PartitionedConv::windowSlot(Channel& c, uint32_t bank) noexcept
{
    // A stale slot first (in a crossfade both banks' windows are needed);
    // else keep the window of the other bank the channel uses.
    for (auto& w : c.windows)
        if (w.window != c.window)
            return w;
    const uint32_t keep = bank == c.bank ? c.fadeFrom : c.bank;
    return c.windows[0].bank == keep ? c.windows[1] : c.windows[0];
}

void PartitionedConv::accumulateLong(Channel& c, int channel, uint32_t bank) noexcept
{
    const Bank& b = banks[bank & 1u];
    const float* spectra = b.longSpectra.data() + (size_t) channel * kMaxLongParts * 2 * (size_t) longStride;
    accumulateRing(c.longAcc.data(), c.longRing.data(), kMaxLongParts, c.longIndex, spectra, b.longCount, longStride,
                   K + 1);
}

void PartitionedConv::ensureWindow(Channel& c, int channel, uint32_t bank) noexcept
{
    if (findWindow(c, bank) != nullptr)
        return;
    LongWindow& w = windowSlot(c, bank);
    w.window = c.window;
    w.bank = bank;
    if (c.window == 0)
    {
        std::fill(w.y.begin(), w.y.end(), 0.0);
        return;
    }
    const Bank& b = banks[bank & 1u];
    Ahead& a = c.ahead[bank & 1u];
    if (b.longCount >= 2 && a.bank == bank && a.window == c.window)
    {
        // Summed ahead: the bins not reached yet, then the newest term.
        if (a.bins < K + 1)
        {
            const size_t span = 2 * (size_t) longStride;
            const float* spectra = b.longSpectra.data() + (size_t) channel * kMaxLongParts * span + span;
            accumulateRing(a.acc.data() + a.bins, c.longRing.data() + a.bins, kMaxLongParts, c.longIndex - 1,
                           spectra + a.bins, b.longCount - 1, longStride, K + 1 - a.bins);
        }
        const float* x = c.longRing.data() + (size_t) c.longIndex * 2 * (size_t) longStride;
        const float* h = b.longSpectra.data() + (size_t) channel * kMaxLongParts * 2 * (size_t) longStride;
        multiplyAccumulate(a.acc.data(), a.acc.data() + longStride, x, x + longStride, h, h + longStride, K + 1);
        a.window = -1;
        longFft.inverse(a.acc.data(), c.longTime.data());
    }
    else if (c.fresh.bank == bank && c.fresh.window == c.window)
    {
        // Crossing into a bank published during this window: summed from
        // then on, in the order accumulateLong sums.
        Ahead& f = c.fresh;
        if (f.bins < K + 1)
        {
            const float* spectra = b.longSpectra.data() + (size_t) channel * kMaxLongParts * 2 * (size_t) longStride;
            accumulateRing(f.acc.data() + f.bins, c.longRing.data() + f.bins, kMaxLongParts, c.longIndex,
                           spectra + f.bins, b.longCount, longStride, K + 1 - f.bins);
        }
        f.window = -1;
        longFft.inverse(f.acc.data(), c.longTime.data());
    }
    else
    {
        accumulateLong(c, channel, bank);
        longFft.inverse(c.longAcc.data(), c.longTime.data());
    }
    toDoubles(c.longTime.data() + K, w.y.data(), K);
}

void PartitionedConv::ensureWindowPair(uint32_t bank) noexcept
{
    Channel& c0 = chans[0];
    Channel& c1 = chans[1];
    ensureWindow(c0, 0, bank);
    ensureWindow(c1, 1, bank);
}

void PartitionedConv::finishBlock(Channel& c, uint32_t bank, double* dest) noexcept
{
    const float* t = c.time.data() + B;
    if (banks[bank & 1u].longCount > 0)
    {
        const double* y = findWindow(c, bank)->y.data() + c.blockInLong * B;
        for (int k = 0; k < B; ++k)
            dest[k] = (double) t[k] + y[k];
    }
    else
        toDoubles(t, dest, B);
}

void PartitionedConv::outputBlock(Channel& c, int channel, uint32_t bank, double* dest) noexcept
{
    if (banks[bank & 1u].longCount > 0)
        ensureWindow(c, channel, bank);
    accumulateShort(c, channel, bank);
    shortFft.inverse(c.acc.data(), c.time.data());
    finishBlock(c, bank, dest);
}

// Gives what outputBlock would for each channel, with one paired inverse for the short part. The
// long windows are made singly, so the channels need not have completed their K blocks together.
void PartitionedConv::outputPair(uint32_t bank, double* dest0, double* dest1) noexcept
{
    Channel& c0 = chans[0];
    Channel& c1 = chans[1];
    if (banks[bank & 1u].longCount > 0)
        ensureWindowPair(bank);
    accumulateShort(c0, 0, bank);
    accumulateShort(c1, 1, bank);
    shortPair.inverse(c0.acc.data(), c1.acc.data(), c0.time.data(), c1.time.data());
    finishBlock(c0, bank, dest0);
    finishBlock(c1, bank, dest1);
}

// Fills the back bank for one channel and returns the length in blocks of B, or 0 with the bank
// untouched if it is out of range: at B = 512, 1000 taps give 2 and 0 taps give 0. Call it only
// when the last hand-off has been consumed. The partition counts are shared by both channels, so
// their kernels must have the same length.
int PartitionedConv::loadKernel(int channel, const float* taps, int length)
{
    const int partitions = (length + B - 1) / B;
    if (partitions < 1 || partitions > kMaxPartitions)
        return 0;
    Bank& bank = banks[(publishCounter() & 1u) ^ 1u];
    const int shortTaps = std::min(length, K - B);
    bank.shortCount = (shortTaps + B - 1) / B;
    // Up to K - B taps need no long partition. One tap more gives (1 + K - 1) / K = 1, and each
    // further K taps add another.
    bank.longCount = length > K - B ? (length - (K - B) + K - 1) / K : 0;

    // The inverse transforms scale by their size; the kernel spectra carry its
    // inverse. The builder's own transforms: the engine's belong to the audio thread.
    AlignedFloats time((size_t) (2 * K));
    RealFft shortTransform, longTransform;
    shortTransform.create(2 * B);
    longTransform.create(2 * K);
    float* shortBase = bank.shortSpectra.data() + (size_t) channel * kShortParts * 2 * (size_t) shortStride;
    for (int p = 0; p < bank.shortCount; ++p)
    {
        time.clear();
        const int n = std::min(B, shortTaps - p * B);
        for (int i = 0; i < n; ++i)
            time[(size_t) i] = taps[p * B + i] / (float) (2 * B);
        shortTransform.forward(time.data(), shortBase + (size_t) p * 2 * (size_t) shortStride);
    }
    float* longBase = bank.longSpectra.data() + (size_t) channel * kMaxLongParts * 2 * (size_t) longStride;
    for (int q = 0; q < bank.longCount; ++q)
    {
        time.clear();
        // Long partitions follow on directly from the short ones. The buffer's second half stays
        // zero, which overlap-save needs, and a short last partition is padded in the same way.
        const int first = K - B + q * K;
        const int n = std::min(K, length - first);
        for (int i = 0; i < n; ++i)
            time[(size_t) i] = taps[first + i] / (float) (2 * K);
        longTransform.forward(time.data(), longBase + (size_t) q * 2 * (size_t) longStride);
    }
    return partitions;
}

void PartitionedConv::publish(int partitions, int warmupBlocks, bool flat, int mode, uint64_t hash) noexcept
{
    const uint32_t pub = publishCounter();
    auto& info = banks[(pub & 1u) ^ 1u].info;
    info.partitions = partitions;
    info.warmupBlocks = std::clamp(warmupBlocks, 1, kMaxPartitions);
    info.flat = flat;
    info.mode = mode;
    info.hash = hash;
    published.store(pub + 1, std::memory_order_release);
}
} // namespace dorvieq::engines
