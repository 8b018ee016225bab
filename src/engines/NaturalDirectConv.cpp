#include "engines/NaturalDirectConv.h"

#include "engines/SpectrumOps.h"

#include <algorithm>
#include <cstring>

namespace dorvieq::engines
{
NaturalDirectConv::NaturalDirectConv() { setRate(1); }

void NaturalDirectConv::setRate(int rateFactor)
{
    r = rateFactor < 1 ? 1 : rateFactor;
    L = 1536 * r;
    D = 320 * r;
    H = 128 * r;
    B = 128 * r;
    fft.create(2 * B);
    stride = fft.stride();
    for (auto& bank : banks)
    {
        bank.info = {};
        for (auto& h : bank.head)
            h.assign((size_t) H, 0.0);
        bank.spectra.allocate((size_t) kChannels * kMaxPartitions * 2 * (size_t) stride);
    }
    for (auto& c : chans)
    {
        c.history.assign((size_t) (2 * L), 0.0);
        c.input.assign((size_t) (2 * B), 0.0);
        c.ring.allocate((size_t) kMaxPartitions * 2 * (size_t) stride);
        c.tail.assign((size_t) B, 0.0);
    }
    timeScratch.allocate((size_t) (2 * B));
    accScratch.allocate((size_t) (2 * stride));
    oldScratch.assign((size_t) B, 0.0);
    headScratch.assign((size_t) (2 * B), 0.0);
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
        c.historyIndex = L - 1;
        c.ringIndex = c.fill = c.pos = 0;
        c.crossfading = false;
        c.crossfadeCount = 0;
        c.bank = c.fromBank = pub;
        c.processed = 0;
    }
    consumed.store(pub, std::memory_order_release);
}

void NaturalDirectConv::process(double* samples, int channel, int numSamples, bool acknowledge, bool active) noexcept
{
    Channel& c = chans[(size_t) channel];
    const uint32_t pub = published.load(std::memory_order_acquire);
    if (active && pub != c.bank && banks[c.bank & 1u].info.mode != banks[pub & 1u].info.mode)
    {
        // A bank of another mode (the first kernel after setRate) is taken at
        // once; the tail of this block is redone with it from the spectra the
        // last boundary saw, as if it had been there then.
        c.bank = c.fromBank = pub;
        c.crossfading = false;
        computeTail(c, channel, (int) (pub & 1u), c.tail.data());
    }

    double* hist = c.history.data();
    int done = 0;
    while (done < numSamples)
    {
        const int k = std::min(numSamples - done, B - c.pos);
        double* x = samples + done;
        double* in = c.input.data();
        for (int i = 0; i < k; ++i)
        {
            c.historyIndex = c.historyIndex + 1 == L ? 0 : c.historyIndex + 1;
            hist[c.historyIndex] = x[i];
            hist[c.historyIndex + L] = x[i];
            in[B + c.pos + i] = x[i];
        }
        if (active)
        {
            // The head length equals the block size, so the H most recent
            // samples of block position p, oldest first, are input[p + 1 ..
            // p + B]: the previous and the current block side by side.
            double* head = headScratch.data();
            directRun(in + c.pos + 1, banks[c.bank & 1u].head[channel].data(), H, head, k);
            if (c.crossfading)
            {
                double* old = headScratch.data() + B;
                directRun(in + c.pos + 1, banks[c.fromBank & 1u].head[channel].data(), H, old, k);
                for (int i = 0; i < k; ++i)
                {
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
        c.processed = std::min(c.processed + k, L);
        done += k;
        if (c.pos == B)
            boundary(channel, active);
    }

    if (acknowledge)
    {
        const uint32_t now = published.load(std::memory_order_acquire);
        auto current = [now](const Channel& ch) { return ch.bank == now && !ch.crossfading; };
        const bool ok = channel == 0 ? current(chans[0]) : current(chans[0]) && current(chans[1]);
        if (ok)
            consumed.store(now, std::memory_order_release);
    }
}

void NaturalDirectConv::boundary(int channel, bool active) noexcept
{
    Channel& c = chans[(size_t) channel];
    // The head crossfade of the block that just ended is complete.
    c.crossfading = false;
    c.crossfadeCount = 0;
    c.fromBank = c.bank;

    float* t = timeScratch.data();
    for (int i = 0; i < 2 * B; ++i)
        t[i] = (float) c.input[(size_t) i];
    c.ringIndex = (c.ringIndex + 1) % kMaxPartitions;
    float* slot = c.ring.data() + (size_t) c.ringIndex * 2 * (size_t) stride;
    fft.forward(t, slot);
    c.fill = std::min(c.fill + 1, kMaxPartitions);

    const uint32_t pub = published.load(std::memory_order_acquire);
    const int oldBank = (int) (c.bank & 1u), newBank = (int) (pub & 1u);
    if (active && pub != c.bank && banks[oldBank].info.mode == banks[newBank].info.mode)
    {
        computeTail(c, channel, oldBank, oldScratch.data());
        computeTail(c, channel, newBank, c.tail.data());
        const double inv = 1.0 / B;
        for (int k = 0; k < B; ++k)
        {
            const double o = oldScratch[(size_t) k];
            c.tail[(size_t) k] = o + (c.tail[(size_t) k] - o) * ((k + 1) * inv);
        }
        c.fromBank = c.bank;
        c.bank = pub;
        c.crossfading = true;
    }
    else
    {
        computeTail(c, channel, newBank, c.tail.data());
        c.bank = c.fromBank = pub;
    }
    std::copy(c.input.begin() + B, c.input.end(), c.input.begin());
    c.pos = 0;
}

void NaturalDirectConv::computeTail(const Channel& c, int channel, int bank, double* dest) noexcept
{
    float* accRe = accScratch.data();
    float* accIm = accRe + stride;
    std::memset(accRe, 0, sizeof(float) * 2 * (size_t) stride);
    const int count = std::min(banks[bank].info.partitions, c.fill);
    for (int p = 0; p < count; ++p)
    {
        const int s = (c.ringIndex - p + kMaxPartitions) % kMaxPartitions;
        const float* x = c.ring.data() + (size_t) s * 2 * (size_t) stride;
        const float* h = partitionRe(bank, channel, p);
        multiplyAccumulate(accRe, accIm, x, x + stride, h, h + stride, B + 1);
    }
    float* t = timeScratch.data();
    fft.inverse(accRe, t);
    for (int k = 0; k < B; ++k)
        dest[k] = (double) t[B + k];
}

int NaturalDirectConv::loadKernel(int channel, const float* taps, int length)
{
    if (length > L)
        return 0;
    const int rest = length - H;
    const int partitions = rest > 0 ? (rest + B - 1) / B : 0;
    if (partitions < 1 || partitions > kMaxPartitions)
        return 0;
    const int back = (int) ((publishCounter() & 1u) ^ 1u);
    auto& head = banks[back].head[channel];
    for (int i = 0; i < H; ++i)
        head[(size_t) (H - 1 - i)] = (double) taps[i];
    AlignedFloats time((size_t) (2 * B));
    RealFft fft; // the builder's own: the engine's belongs to the audio thread
    fft.create(2 * B);
    const float scale = 1.0f / (float) (2 * B);
    float* base = banks[back].spectra.data() + (size_t) channel * kMaxPartitions * 2 * (size_t) stride;
    for (int p = 0; p < partitions; ++p)
    {
        time.clear();
        const int first = H + p * B;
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
    published.store(pub + 1, std::memory_order_release);
}
} // namespace dorvieq::engines
