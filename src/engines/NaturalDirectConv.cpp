/*
 * Each sample's output is a head convolved on the spot plus a tail that was finished at the last
 * block boundary. When a block fills, its input is transformed into a ring of spectra and the next
 * block's tail is summed from that ring. Kernels arrive through two banks chosen by the low bit of
 * a counter: the builder loads both channels into the back bank, then publishes. The audio thread
 * moves over and sets the consumed counter once the old bank is no longer read. Until then the
 * builder must not write, since the back bank may still be fading out.
 */
#include "engines/NaturalDirectConv.h"

#include "engines/SpectrumOps.h"

#include <algorithm>
#include <new>

namespace dorvieq::engines
{
NaturalDirectConv::NaturalDirectConv() { setRate(1); }

// Allocates and can throw, so it must not run while audio is being processed. Clearing each bank's
// info sets its mode to 0, so an active channel takes the next kernel of a nonzero mode at once
// instead of fading to it.
void NaturalDirectConv::setRate(int rateFactor)
{
    r = rateFactor < 1 ? 1 : rateFactor;
    L = 1536 * r;
    D = 320 * r;
    H = 128 * r;
    B = 128 * r;
    fft.create(2 * B);
    pair.create(2 * B);
    stride = fft.stride();
    for (auto& bank : banks)
    {
        bank.info = {};
        for (int ch = 0; ch < kChannels; ++ch)
        {
            bank.head[ch].assign((size_t) H, 0.0);
            const size_t tableSize = (size_t) directTableRows(H) * kDirectLanes;
            bank.headTable[ch] = hwy::AllocateAligned<double>(tableSize);
            if (bank.headTable[ch] == nullptr)
                throw std::bad_alloc();
            std::fill(bank.headTable[ch].get(), bank.headTable[ch].get() + tableSize, 0.0);
        }
        bank.spectra.allocate((size_t) kChannels * kMaxPartitions * 2 * (size_t) stride);
    }
    for (auto& c : chans)
    {
        c.history.assign((size_t) (2 * L), 0.0);
        c.input.assign((size_t) (2 * B), 0.0);
        c.ring.allocate((size_t) kMaxPartitions * 2 * (size_t) stride);
        c.tail.assign((size_t) B, 0.0);
        c.old.assign((size_t) B, 0.0);
        c.head.assign((size_t) (2 * B), 0.0);
        c.time.allocate((size_t) (2 * B));
        c.acc.allocate((size_t) (2 * stride));
    }
    reset();
}

void NaturalDirectConv::reset() noexcept
{
    const uint32_t pub = published.load(std::memory_order_acquire);
    for (auto& c : chans)
    {
        std::fill(c.history.begin(), c.history.end(), 0.0);
        std::fill(c.input.begin(), c.input.end(), 0.0);
        std::fill(c.tail.begin(), c.tail.end(), 0.0);
        c.ring.clear();
        // Writing starts one past this index, so the first sample after a reset lands at 0.
        c.historyIndex = L - 1;
        c.ringIndex = c.fill = c.pos = 0;
        c.crossfading = false;
        c.crossfadeCount = 0;
        c.bank = c.fromBank = pub;
        c.processed = 0;
    }
    // Every channel now uses the published bank with no fade running, so no hand-off is left
    // pending.
    consumed.store(pub, std::memory_order_release);
}

void NaturalDirectConv::adoptOtherMode(int channel, bool active) noexcept
{
    Channel& c = chans[(size_t) channel];
    const uint32_t pub = published.load(std::memory_order_acquire);
    // A new bank of the same mode is left for the next block boundary, which can crossfade to it.
    if (active && pub != c.bank && banks[c.bank & 1u].info.mode != banks[pub & 1u].info.mode)
    {
        // A bank of another mode (the first kernel after setRate) is taken at
        // once; the tail of this block is redone with it from the spectra the
        // last boundary saw, as if it had been there then.
        c.bank = c.fromBank = pub;
        c.crossfading = false;
        accumulateTail(c, channel, (int) (pub & 1u));
        fft.inverse(c.acc.data(), c.time.data());
        takeTail(c, c.tail.data());
    }
}

void NaturalDirectConv::runChunk(Channel& c, int channel, double* x, int k, bool active) noexcept
{
    double* hist = c.history.data();
    double* in = c.input.data();
    // Both copies of the history in runs up to its wrap.
    for (int i = 0; i < k;)
    {
        // With L = 1536, historyIndex = 1500 and k = 100, the first run puts 35 samples at 1501
        // and the second puts 65 at 0, leaving the index at 64.
        const int at = c.historyIndex + 1 == L ? 0 : c.historyIndex + 1;
        const int run = std::min(k - i, L - at);
        std::copy_n(x + i, run, hist + at);
        std::copy_n(x + i, run, hist + at + L);
        c.historyIndex = at + run - 1;
        i += run;
    }
    std::copy_n(x, k, in + B + c.pos);
    if (active)
    {
        // The head length equals the block size, so the H most recent
        // samples of block position p, oldest first, are input[p + 1 ..
        // p + B]: the previous and the current block side by side.
        double* head = c.head.data();
        const Bank& now = banks[c.bank & 1u];
        directRun(in + c.pos + 1, now.head[channel].data(), now.headTable[channel].get(), H, head, k);
        if (c.crossfading)
        {
            double* old = c.head.data() + B;
            const Bank& from = banks[c.fromBank & 1u];
            directRun(in + c.pos + 1, from.head[channel].data(), from.headTable[channel].get(), H, old, k);
            for (int i = 0; i < k; ++i)
            {
                // The new bank's weight climbs from 1/B to 1 over the block, the same ramp
                // mixTails has already given the tail, so both parts change over together. The
                // count is kept in the channel because a block may arrive in several chunks.
                c.crossfadeCount += 1;
                head[i] = old[i] + (head[i] - old[i]) * c.crossfadeCount / B;
            }
        }
        const double* tail = c.tail.data() + c.pos;
        for (int i = 0; i < k; ++i)
            x[i] = tail[i] + head[i];
    }
    else
    {
        // D samples before each of the k just written; the index of the
        // first may lie before the wrap, but never by more than L − D, and
        // every position holds the same sample as the one L further on.
        const int first = c.historyIndex - (k - 1) + L - D;
        for (int i = 0; i < k; ++i)
            x[i] = hist[first + i];
    }
    c.pos += k;
    // Capped at L so that a long run cannot overflow the count; settled() needs no more than D.
    c.processed = std::min(c.processed + k, L);
}

void NaturalDirectConv::acknowledgeChannels(int channel) noexcept
{
    const uint32_t now = published.load(std::memory_order_acquire);
    auto current = [now](const Channel& ch) { return ch.bank == now && !ch.crossfading; };
    // Channel 0 answers for itself alone, while channel 1 also checks channel 0, so the old bank
    // is released only when neither channel reads it.
    const bool ok = channel == 0 ? current(chans[0]) : current(chans[0]) && current(chans[1]);
    if (ok)
        consumed.store(now, std::memory_order_release);
}

void NaturalDirectConv::process(double* samples, int channel, int numSamples, bool acknowledge, bool active) noexcept
{
    Channel& c = chans[(size_t) channel];
    adoptOtherMode(channel, active);
    int done = 0;
    while (done < numSamples)
    {
        // Chunks stop at block edges: with B = 128, pos = 100 and 300 samples, they are 28, 128,
        // 128 and 16 long.
        const int k = std::min(numSamples - done, B - c.pos);
        runChunk(c, channel, samples + done, k, active);
        done += k;
        if (c.pos == B)
            boundary(channel, active);
    }
    if (acknowledge)
        acknowledgeChannels(channel);
}

void NaturalDirectConv::processPair(double* mid, double* side, int numSamples, bool active) noexcept
{
    // Paired transforms need both channels to fill their blocks at the same sample; otherwise each
    // channel runs alone and only the second call acknowledges.
    if (chans[0].pos != chans[1].pos)
    {
        process(mid, 0, numSamples, false, active);
        process(side, 1, numSamples, true, active);
        return;
    }
    adoptOtherMode(0, active);
    adoptOtherMode(1, active);
    int done = 0;
    while (done < numSamples)
    {
        const int k = std::min(numSamples - done, B - chans[0].pos);
        runChunk(chans[0], 0, mid + done, k, active);
        runChunk(chans[1], 1, side + done, k, active);
        done += k;
        if (chans[0].pos == B)
            pairBoundary(active);
    }
    acknowledgeChannels(1);
}

void NaturalDirectConv::startBoundary(Channel& c) noexcept
{
    // The head crossfade of the block that just ended is complete.
    c.crossfading = false;
    c.crossfadeCount = 0;
    c.fromBank = c.bank;
    toFloats(c.input.data(), c.time.data(), 2 * B);
    // Advancing first makes slot() point at the oldest spectrum, which the coming transform
    // overwrites as the newest.
    c.ringIndex = (c.ringIndex + 1) % kMaxPartitions;
    c.fill = std::min(c.fill + 1, kMaxPartitions);
}

float* NaturalDirectConv::slot(Channel& c) noexcept
{
    return c.ring.data() + (size_t) c.ringIndex * 2 * (size_t) stride;
}

void NaturalDirectConv::endBoundary(Channel& c, uint32_t pub, bool crossfade) noexcept
{
    if (crossfade)
    {
        c.fromBank = c.bank;
        c.bank = pub;
        c.crossfading = true;
    }
    else
        c.bank = c.fromBank = pub;
    // The finished block becomes the previous one, which both the head and the next transform
    // read.
    std::copy(c.input.begin() + B, c.input.end(), c.input.begin());
    c.pos = 0;
}

bool NaturalDirectConv::crossfades(const Channel& c, uint32_t pub, bool active) const noexcept
{
    // Inactive channels switch without a fade, because their output is the plain delay and uses
    // neither bank.
    return active && pub != c.bank && banks[c.bank & 1u].info.mode == banks[pub & 1u].info.mode;
}

void NaturalDirectConv::mixTails(Channel& c) noexcept
{
    const double inv = 1.0 / B;
    for (int k = 0; k < B; ++k)
    {
        const double o = c.old[(size_t) k];
        c.tail[(size_t) k] = o + (c.tail[(size_t) k] - o) * ((k + 1) * inv);
    }
}

void NaturalDirectConv::boundary(int channel, bool active) noexcept
{
    Channel& c = chans[(size_t) channel];
    startBoundary(c);
    // The tail can be a block ahead because its taps start at H = B: with B = 128, tap 128 at the
    // next block's first sample reaches back to this block's first sample.
    fft.forward(c.time.data(), slot(c));
    const uint32_t pub = published.load(std::memory_order_acquire);
    const bool crossfade = crossfades(c, pub, active);
    if (crossfade)
    {
        // The old bank goes first, while c.bank still names it. Both passes share c.acc and
        // c.time, so each tail must be taken out before the next sum begins.
        accumulateTail(c, channel, (int) (c.bank & 1u));
        fft.inverse(c.acc.data(), c.time.data());
        takeTail(c, c.old.data());
    }
    accumulateTail(c, channel, (int) (pub & 1u));
    fft.inverse(c.acc.data(), c.time.data());
    takeTail(c, c.tail.data());
    if (crossfade)
        mixTails(c);
    endBoundary(c, pub, crossfade);
}

void NaturalDirectConv::pairBoundary(bool active) noexcept
{
    Channel& c0 = chans[0];
    Channel& c1 = chans[1];
    startBoundary(c0);
    startBoundary(c1);
    pair.forward(c0.time.data(), c1.time.data(), slot(c0), slot(c1));
    const uint32_t pub = published.load(std::memory_order_acquire);
    const bool x0 = crossfades(c0, pub, active), x1 = crossfades(c1, pub, active);
    if (x0 && x1)
    {
        accumulateTail(c0, 0, (int) (c0.bank & 1u));
        accumulateTail(c1, 1, (int) (c1.bank & 1u));
        pair.inverse(c0.acc.data(), c1.acc.data(), c0.time.data(), c1.time.data());
        takeTail(c0, c0.old.data());
        takeTail(c1, c1.old.data());
    }
    else
    {
        // At most one channel crossfades here, so its old tail uses the single transform.
        for (int ch = 0; ch < kChannels; ++ch)
        {
            Channel& c = chans[ch];
            if (crossfades(c, pub, active))
            {
                accumulateTail(c, ch, (int) (c.bank & 1u));
                fft.inverse(c.acc.data(), c.time.data());
                takeTail(c, c.old.data());
            }
        }
    }
    accumulateTail(c0, 0, (int) (pub & 1u));
    accumulateTail(c1, 1, (int) (pub & 1u));
    pair.inverse(c0.acc.data(), c1.acc.data(), c0.time.data(), c1.time.data());
    takeTail(c0, c0.tail.data());
    takeTail(c1, c1.tail.data());
    if (x0)
        mixTails(c0);
    if (x1)
        mixTails(c1);
    // The banks change only now, since the sums above still read c.bank as the old one.
    endBoundary(c0, pub, x0);
    endBoundary(c1, pub, x1);
}

void NaturalDirectConv::accumulateTail(Channel& c, int channel, int bank) noexcept
{
    // Ring slots not filled since the reset hold silence, so three blocks after it at most 3
    // partitions are summed.
    const int count = std::min(banks[bank].info.partitions, c.fill);
    accumulateRing(c.acc.data(), c.ring.data(), kMaxPartitions, c.ringIndex, partitionRe(bank, channel, 0), count,
                   stride, B + 1);
}

void NaturalDirectConv::takeTail(const Channel& c, double* dest) const noexcept
{
    // The first half of the inverse transform is spoiled by circular wrap-around; only the second
    // half is true convolution output.
    toDoubles(c.time.data() + B, dest, B);
}

int NaturalDirectConv::loadKernel(int channel, const float* taps, int length)
{
    if (length > L)
        return 0;
    const int rest = length - H;
    // With B = H = 128, 1000 taps leave 872 for the tail, giving (872 + 127) / 128 = 7 partitions.
    // A kernel no longer than the head gives 0 and is refused before the bank is touched.
    const int partitions = rest > 0 ? (rest + B - 1) / B : 0;
    if (partitions < 1 || partitions > kMaxPartitions)
        return 0;
    const int back = (int) ((publishCounter() & 1u) ^ 1u);
    auto& head = banks[back].head[channel];
    for (int i = 0; i < H; ++i)
        head[(size_t) (H - 1 - i)] = (double) taps[i];
    makeDirectTable(head.data(), H, banks[back].headTable[channel].get());
    AlignedFloats time((size_t) (2 * B));
    RealFft fft; // the builder's own: the engine's belongs to the audio thread
    fft.create(2 * B);
    // The inverse transform does not divide by its size, so the kernel spectra carry that factor.
    const float scale = 1.0f / (float) (2 * B);
    float* base = banks[back].spectra.data() + (size_t) channel * kMaxPartitions * 2 * (size_t) stride;
    for (int p = 0; p < partitions; ++p)
    {
        time.clear();
        const int first = H + p * B;
        // The last partition may be short: for 1000 taps it starts at 896 and holds 104. The rest
        // of the buffer, including its whole second half, stays zero as overlap-save requires.
        const int n = std::min(B, length - first);
        for (int i = 0; i < n; ++i)
            time[(size_t) i] = taps[first + i] * scale;
        float* re = base + (size_t) p * 2 * (size_t) stride;
        fft.forward(time.data(), re);
    }
    return partitions;
}

void NaturalDirectConv::publish(int length, int partitions, bool flat, uint32_t bandMask, int mode) noexcept
{
    const uint32_t pub = publishCounter();
    auto& info = banks[(pub & 1u) ^ 1u].info;
    info.length = length;
    info.partitions = partitions;
    info.flat = flat;
    info.bandMask = bandMask;
    info.mode = mode;
    // The release store comes last, so an audio thread that loads the new count also sees the
    // finished spectra and info.
    published.store(pub + 1, std::memory_order_release);
}
} // namespace dorvieq::engines
