#include "engines/PartitionedConv.h"

#include "engines/SpectrumOps.h"

#include <algorithm>
#include <cstring>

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
        c.shortRing.allocate((size_t) kShortParts * 2 * (size_t) shortStride);
        c.longInput.allocate((size_t) (2 * K));
        c.longRing.allocate((size_t) kMaxLongParts * 2 * (size_t) longStride);
        for (auto& w : c.windows)
            w.y.assign((size_t) K, 0.0);
    }
    timeScratch.allocate((size_t) (2 * B));
    accScratch.allocate((size_t) (2 * shortStride));
    longTime.allocate((size_t) (2 * K));
    longAcc.allocate((size_t) (2 * longStride));
    oldScratch.assign((size_t) B, 0.0);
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
        {
            std::fill(w.y.begin(), w.y.end(), 0.0);
            w.window = -1;
        }
        c.pos = c.shortIndex = c.longIndex = c.fill = 0;
        c.blockInLong = 0;
        // Until the first K block is complete the long partitions only see
        // the silence before the reset: window 0 is all zeros.
        c.window = 0;
        c.bank = pub;
        c.ackPending = false;
        c.pendingAck = 0;
    }
    consumed.store(pub, std::memory_order_release);
}

void PartitionedConv::process(double* samples, int channel, int numSamples, bool acknowledge, bool active) noexcept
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
            boundary(channel, acknowledge, active);
    }
}

void PartitionedConv::boundary(int channel, bool acknowledge, bool active) noexcept
{
    Channel& c = chans[(size_t) channel];
    if (acknowledge && c.ackPending)
    {
        consumed.store(c.pendingAck, std::memory_order_release);
        c.ackPending = false;
    }

    // The block's spectrum enters the short delay line, and the block itself
    // the long transform's input; every K samples the long delay line moves.
    float* t = timeScratch.data();
    for (int i = 0; i < 2 * B; ++i)
        t[i] = (float) c.input[(size_t) i];
    c.shortIndex = (c.shortIndex + 1) % kShortParts;
    shortFft.forward(t, c.shortRing.data() + (size_t) c.shortIndex * 2 * (size_t) shortStride);
    c.fill = std::min(c.fill + 1, kMaxPartitions);
    std::copy(t + B, t + 2 * B, c.longInput.data() + K + c.blockInLong * B);
    if (++c.blockInLong == kBlocksPerLong)
    {
        c.blockInLong = 0;
        c.longIndex = (c.longIndex + 1) % kMaxLongParts;
        longFft.forward(c.longInput.data(), c.longRing.data() + (size_t) c.longIndex * 2 * (size_t) longStride);
        std::copy(c.longInput.data() + K, c.longInput.data() + 2 * K, c.longInput.data());
        c.window += 1;
    }

    const uint32_t pub = published.load(std::memory_order_acquire);
    if (active)
    {
        if (pub != c.bank && banks[c.bank & 1u].info.mode == banks[pub & 1u].info.mode)
        {
            outputBlock(c, channel, c.bank, oldScratch.data());
            outputBlock(c, channel, pub, c.out.data());
            const double inv = 1.0 / B;
            for (int k = 0; k < B; ++k)
            {
                const double w = (k + 1) * inv;
                c.out[(size_t) k] = c.out[(size_t) k] * w + oldScratch[(size_t) k] * (1.0 - w);
            }
        }
        else
        {
            outputBlock(c, channel, pub, c.out.data());
        }
    }
    else
    {
        std::copy(c.input.begin() + B, c.input.end(), c.out.begin());
    }
    if (pub != c.bank)
    {
        c.bank = pub;
        c.ackPending = true;
        c.pendingAck = pub;
    }
    std::copy(c.input.begin() + B, c.input.end(), c.input.begin());
    c.pos = 0;
}

void PartitionedConv::outputBlock(Channel& c, int channel, uint32_t bank, double* dest) noexcept
{
    const Bank& b = banks[bank & 1u];
    float* accRe = accScratch.data();
    float* accIm = accRe + shortStride;
    std::memset(accRe, 0, sizeof(float) * 2 * (size_t) shortStride);
    const float* spectra = b.shortSpectra.data() + (size_t) channel * kShortParts * 2 * (size_t) shortStride;
    for (int p = 0; p < b.shortCount; ++p)
    {
        const int s = (c.shortIndex - p + kShortParts) % kShortParts;
        const float* x = c.shortRing.data() + (size_t) s * 2 * (size_t) shortStride;
        const float* h = spectra + (size_t) p * 2 * (size_t) shortStride;
        multiplyAccumulate(accRe, accIm, x, x + shortStride, h, h + shortStride, B + 1);
    }
    float* t = timeScratch.data();
    shortFft.inverse(accRe, t);
    if (b.longCount > 0)
    {
        const double* y = longWindow(c, channel, bank).y.data() + c.blockInLong * B;
        for (int k = 0; k < B; ++k)
            dest[k] = (double) t[B + k] + y[k];
    }
    else
    {
        for (int k = 0; k < B; ++k)
            dest[k] = (double) t[B + k];
    }
}

const PartitionedConv::LongWindow& PartitionedConv::longWindow(Channel& c, int channel, uint32_t bank) noexcept
{
    for (const auto& w : c.windows)
        if (w.window == c.window && w.bank == bank)
            return w;
    // Keep the window of the bank the channel plays; overwrite the other.
    LongWindow& w = (c.windows[0].window == c.window && c.windows[0].bank == c.bank) ? c.windows[1] : c.windows[0];
    w.window = c.window;
    w.bank = bank;
    const Bank& b = banks[bank & 1u];
    if (c.window == 0)
    {
        // Before the first K block: the long partitions reach back before the reset.
        std::fill(w.y.begin(), w.y.end(), 0.0);
        return w;
    }
    float* accRe = longAcc.data();
    float* accIm = accRe + longStride;
    std::memset(accRe, 0, sizeof(float) * 2 * (size_t) longStride);
    const float* spectra = b.longSpectra.data() + (size_t) channel * kMaxLongParts * 2 * (size_t) longStride;
    for (int q = 0; q < b.longCount; ++q)
    {
        const int s = (c.longIndex - q + kMaxLongParts) % kMaxLongParts;
        const float* x = c.longRing.data() + (size_t) s * 2 * (size_t) longStride;
        const float* h = spectra + (size_t) q * 2 * (size_t) longStride;
        multiplyAccumulate(accRe, accIm, x, x + longStride, h, h + longStride, K + 1);
    }
    float* t = longTime.data();
    longFft.inverse(accRe, t);
    for (int k = 0; k < K; ++k)
        w.y[(size_t) k] = (double) t[K + k];
    return w;
}

int PartitionedConv::loadKernel(int channel, const float* taps, int length)
{
    const int partitions = (length + B - 1) / B;
    if (partitions < 1 || partitions > kMaxPartitions)
        return 0;
    Bank& bank = banks[(publishCounter() & 1u) ^ 1u];
    const int shortTaps = std::min(length, K - B);
    bank.shortCount = (shortTaps + B - 1) / B;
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
        const int first = K - B + q * K;
        const int n = std::min(K, length - first);
        for (int i = 0; i < n; ++i)
            time[(size_t) i] = taps[first + i] / (float) (2 * K);
        longTransform.forward(time.data(), longBase + (size_t) q * 2 * (size_t) longStride);
    }
    return partitions;
}

void PartitionedConv::publish(int partitions, int warmupBlocks, bool flat, int mode) noexcept
{
    const uint32_t pub = publishCounter();
    auto& info = banks[(pub & 1u) ^ 1u].info;
    info.partitions = partitions;
    info.warmupBlocks = std::clamp(warmupBlocks, 1, kMaxPartitions);
    info.flat = flat;
    info.mode = mode;
    published.store(pub + 1, std::memory_order_release);
}
} // namespace dorvieq::engines
