/*
 * Applies a gain per frequency bin to a stream by windowed overlap-add, with four overlapping
 * frames per frame length. Samples collect in a channel's frame; when it is full it is windowed,
 * transformed, scaled, transformed back, windowed again and added into a ring from which the
 * output is read. processPair does this for two channels in one transform while their positions
 * agree, and otherwise falls back to process. The scratch arrays are shared by the channels, so
 * their calls must not overlap. New gain tables arrive through publish.
 */
#include "engines/SpectralEngine.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::engines
{
SpectralEngine::SpectralEngine() { setRate(1); }

// At r = 1 the frame is 4096, the hop 1024 and the ring mask 8191. Masking works as a wrap only if
// 2·Ns is a power of two, so r must be one too. This allocates, and it sets both gain banks back
// to unity.
void SpectralEngine::setRate(int rateFactor)
{
    r = rateFactor < 1 ? 1 : rateFactor;
    Ns = 4096 * r;
    hop = Ns / 4;
    mask = 2 * Ns - 1;
    fft.create(Ns);
    pair.create(Ns);
    window.resize((size_t) Ns);
    // Divided by Ns rather than Ns − 1, which makes the window periodic. Its squares then sum to a
    // constant at a hop of Ns/4: at k = 0 they are 0 + 0.25 + 1 + 0.25 = 1.5.
    for (int k = 0; k < Ns; ++k)
        window[(size_t) k] = (float) (0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * k / Ns));
    for (auto& bank : gainBanks)
        for (auto& g : bank)
            g.assign((size_t) kMaxBins, 1.0f);
    bankMode[0] = bankMode[1] = 0;
    for (auto& c : chans)
    {
        c.frame.assign((size_t) Ns, 0.0);
        c.ring.assign((size_t) (2 * Ns), 0.0);
    }
    time.allocate((size_t) Ns);
    time2.allocate((size_t) Ns);
    spectrum.allocate((size_t) (2 * fft.stride()));
    reset();
}

void SpectralEngine::reset() noexcept
{
    for (auto& c : chans)
    {
        std::fill(c.frame.begin(), c.frame.end(), 0.0);
        std::fill(c.ring.begin(), c.ring.end(), 0.0);
        // These offsets fix the latency at Ns. With Ns = 4096, the first input sample lands at
        // index 3072 of the first frame, which is complete after 1024 samples, just as read wraps
        // from 7168 round to 0. Ring position 3072 is thus played at sample 4096.
        c.fill = Ns - hop;
        c.read = 2 * Ns - hop;
        c.base = 0;
    }
    // A table published but not yet taken counts as taken after a reset.
    consumed.store(published.load(std::memory_order_acquire), std::memory_order_release);
}

void SpectralEngine::process(double* samples, int channel, int numSamples, const float* gains) noexcept
{
    Channel& c = chans[(size_t) channel];
    double* ring = c.ring.data();
    for (int i = 0; i < numSamples; ++i)
    {
        c.frame[(size_t) c.fill++] = samples[i];
        // The frame runs before the read, but writes from base on, one position past the current
        // read. runFrame also moves fill back to Ns − hop, which keeps the next write inside the
        // frame.
        if (c.fill == Ns)
            runFrame(c, gains);
        samples[i] = ring[c.read];
        // Cleared once played, because later frames add into this position.
        ring[c.read] = 0.0;
        c.read = (c.read + 1) & mask;
    }
}

void SpectralEngine::runFrame(Channel& c, const float* gains) noexcept
{
    float* t = time.data();
    const float* w = window.data();
    for (int k = 0; k < Ns; ++k)
        t[k] = (float) c.frame[(size_t) k] * w[k];
    float* re = spectrum.data();
    float* im = re + fft.stride();
    fft.forward(t, re);
    // Null gains mean unity, so the signal is only delayed. Real gains scale both parts alike and
    // leave the phase as it was.
    if (gains != nullptr)
    {
        const int n = bins();
        for (int k = 0; k < n; ++k)
        {
            re[k] *= gains[k];
            im[k] *= gains[k];
        }
    }
    fft.inverse(re, t);
    overlapAdd(c, t);
}

void SpectralEngine::overlapAdd(Channel& c, const float* y) noexcept
{
    // 1/Ns undoes the unnormalised inverse; 2/3 = 1/Σw² at four frames per frame length.
    const double scale = 2.0 / (3.0 * Ns);
    const float* w = window.data();
    // In the two runs either side of the ring's wrap, so the loop vectorises.
    const int first = std::min(Ns, mask + 1 - c.base);
    double* __restrict at = c.ring.data() + c.base;
    for (int k = 0; k < first; ++k)
        at[k] += (double) (w[k] * y[k]) * scale;
    double* __restrict start = c.ring.data();
    for (int k = first; k < Ns; ++k)
        start[k - first] += (double) (w[k] * y[k]) * scale;
    // The last three quarters of the frame stay as the start of the next one.
    std::copy(c.frame.begin() + hop, c.frame.end(), c.frame.begin());
    c.fill = Ns - hop;
    c.base = (c.base + hop) & mask;
}

void SpectralEngine::processPair(double* mid, double* side, int numSamples, const float* gainsMid,
                                 const float* gainsSide) noexcept
{
    Channel& c0 = chans[0];
    Channel& c1 = chans[1];
    // The positions differ once one channel has run without the other. The pair transform needs
    // both frames full at the same sample, so each channel then runs alone.
    if (c0.fill != c1.fill || c0.read != c1.read || c0.base != c1.base)
    {
        process(mid, 0, numSamples, gainsMid);
        process(side, 1, numSamples, gainsSide);
        return;
    }
    double* r0 = c0.ring.data();
    double* r1 = c1.ring.data();
    for (int i = 0; i < numSamples; ++i)
    {
        c0.frame[(size_t) c0.fill++] = mid[i];
        c1.frame[(size_t) c1.fill++] = side[i];
        if (c0.fill == Ns)
            runFramePair(gainsMid, gainsSide);
        const int read = c0.read;
        mid[i] = r0[read];
        side[i] = r1[read];
        r0[read] = r1[read] = 0.0;
        c0.read = c1.read = (read + 1) & mask;
    }
}

void SpectralEngine::runFramePair(const float* gainsMid, const float* gainsSide) noexcept
{
    Channel& c0 = chans[0];
    Channel& c1 = chans[1];
    const float* w = window.data();
    float* a = time.data();
    float* b = time2.data();
    for (int k = 0; k < Ns; ++k)
    {
        a[k] = (float) c0.frame[(size_t) k] * w[k];
        b[k] = (float) c1.frame[(size_t) k] * w[k];
    }
    pair.forwardWorkspace(a, b);
    // Z = A + jB. With real gains per bin, Gm·A + j·Gs·B = p·Z[k] + q·conj Z[n−k]
    // with p = (Gm + Gs)/2 and q = (Gm − Gs)/2: one pass over the pair's spectrum.
    float* z = pair.workspace();
    // Equal pointers cover a shared table and two nulls. With equal gains q is 0, so plain scaling
    // is enough; bins above Ns/2 take the gain of their mirror Ns − k.
    if (gainsMid == gainsSide
        || (gainsMid != nullptr && gainsSide != nullptr && std::equal(gainsMid, gainsMid + bins(), gainsSide)))
    {
        if (gainsMid != nullptr)
        {
            for (int k = 0; k <= Ns / 2; ++k)
            {
                z[2 * k] *= gainsMid[k];
                z[2 * k + 1] *= gainsMid[k];
            }
            for (int k = Ns / 2 + 1; k < Ns; ++k)
            {
                z[2 * k] *= gainsMid[Ns - k];
                z[2 * k + 1] *= gainsMid[Ns - k];
            }
        }
    }
    else
    {
        auto gain = [](const float* g, int k) { return g != nullptr ? g[k] : 1.0f; };
        for (int k = 0; k <= Ns / 2; ++k)
        {
            // Bins 0 and Ns/2 are their own mirrors and are written once. The others are updated
            // as a pair from values read beforehand, since each result needs both old ones. With
            // Gm = 2 and Gs = 1, p = 1.5 and q = 0.5 turn A + jB into 2A + jB.
            const int m = k == 0 ? 0 : Ns - k;
            const float gm = gain(gainsMid, k), gs = gain(gainsSide, k);
            const float p = 0.5f * (gm + gs), q = 0.5f * (gm - gs);
            const float zr = z[2 * k], zi = z[2 * k + 1], mr = z[2 * m], mi = z[2 * m + 1];
            z[2 * k] = p * zr + q * mr;
            z[2 * k + 1] = p * zi - q * mi;
            if (m != k)
            {
                z[2 * m] = p * mr + q * zr;
                z[2 * m + 1] = p * mi - q * zi;
            }
        }
    }
    pair.inverseWorkspace(a, b);
    overlapAdd(c0, a);
    overlapAdd(c1, b);
}

// Call once the back gains are written. The counter's low bit names the front bank: at 0 the
// details go to bank 1, and the store of 1 makes it the front. The release order makes the bank
// visible before the counter. Load and store are separate, so only one thread may publish at a
// time.
void SpectralEngine::publish(int mode, uint64_t hash) noexcept
{
    const uint32_t pub = publishCounter();
    bankMode[(pub & 1u) ^ 1u] = mode;
    bankHashes[(pub & 1u) ^ 1u] = hash;
    published.store(pub + 1, std::memory_order_release);
}
} // namespace dorvieq::engines
