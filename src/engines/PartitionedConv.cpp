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
    fft.create(2 * B, true);
    stride = fft.stride();
    for (auto& bank : banks)
    {
        bank.spectra.allocate((size_t) kChannels * kMaxPartitions * 2 * (size_t) stride);
        bank.info = {};
    }
    for (auto& c : chans)
    {
        c.input.assign((size_t) (2 * B), 0.0);
        c.out.assign((size_t) B, 0.0);
        c.ring.allocate((size_t) kMaxPartitions * 2 * (size_t) stride);
    }
    timeScratch.allocate((size_t) (2 * B));
    accScratch.allocate((size_t) (2 * stride));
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
        c.ring.clear();
        c.pos = c.ringIndex = c.fill = 0;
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

    // The block's spectrum enters the frequency-domain delay line.
    float* t = timeScratch.data();
    for (int i = 0; i < 2 * B; ++i)
        t[i] = (float) c.input[(size_t) i];
    c.ringIndex = (c.ringIndex + 1) % kMaxPartitions;
    float* slot = c.ring.data() + (size_t) c.ringIndex * 2 * (size_t) stride;
    fft.forward(t, slot);
    c.fill = std::min(c.fill + 1, kMaxPartitions);

    const uint32_t pub = published.load(std::memory_order_acquire);
    if (active)
    {
        const int oldBank = (int) (c.bank & 1u), newBank = (int) (pub & 1u);
        if (pub != c.bank && banks[oldBank].info.mode == banks[newBank].info.mode)
        {
            convolve(c, channel, oldBank, oldScratch.data());
            convolve(c, channel, newBank, c.out.data());
            const double inv = 1.0 / B;
            for (int k = 0; k < B; ++k)
            {
                const double w = (k + 1) * inv;
                c.out[(size_t) k] = c.out[(size_t) k] * w + oldScratch[(size_t) k] * (1.0 - w);
            }
        }
        else
        {
            convolve(c, channel, newBank, c.out.data());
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

void PartitionedConv::convolve(const Channel& c, int channel, int bank, double* dest) noexcept
{
    float* accRe = accScratch.data();
    float* accIm = accRe + stride;
    std::memset(accRe, 0, sizeof(float) * 2 * (size_t) stride);
    const int bins = B + 1;
    const int count = std::min(banks[bank].info.partitions, c.fill);
    for (int p = 0; p < count; ++p)
    {
        const int s = (c.ringIndex - p + kMaxPartitions) % kMaxPartitions;
        const float* x = c.ring.data() + (size_t) s * 2 * (size_t) stride;
        const float* h = partitionRe(bank, channel, p);
        multiplyAccumulate(accRe, accIm, x, x + stride, h, h + stride, bins);
    }
    float* t = timeScratch.data();
    fft.inverse(accRe, t);
    for (int k = 0; k < B; ++k)
        dest[k] = (double) t[B + k];
}

int PartitionedConv::loadKernel(int channel, const float* taps, int length)
{
    const int partitions = (length + B - 1) / B;
    if (partitions < 1 || partitions > kMaxPartitions)
        return 0;
    const int back = (int) ((publishCounter() & 1u) ^ 1u);
    AlignedFloats time((size_t) (2 * B));
    // The inverse transform scales by 2B; the kernel spectra carry 1/(2B).
    const float scale = 1.0f / (float) (2 * B);
    float* base = banks[back].spectra.data() + (size_t) channel * kMaxPartitions * 2 * (size_t) stride;
    for (int p = 0; p < partitions; ++p)
    {
        time.clear();
        const int n = std::min(B, length - p * B);
        for (int i = 0; i < n; ++i)
            time[(size_t) i] = taps[p * B + i] * scale;
        float* re = base + (size_t) p * 2 * (size_t) stride;
        fft.forward(time.data(), re);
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
