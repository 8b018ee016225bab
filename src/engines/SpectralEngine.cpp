#include "engines/SpectralEngine.h"

#include <algorithm>
#include <cmath>

namespace dorvieq::engines
{
SpectralEngine::SpectralEngine() { setRate(1); }

void SpectralEngine::setRate(int rateFactor)
{
    r = rateFactor < 1 ? 1 : rateFactor;
    Ns = 4096 * r;
    hop = Ns / 4;
    mask = 2 * Ns - 1;
    fft.create(Ns);
    window.resize((size_t) Ns);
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
    spectrum.allocate((size_t) (2 * fft.stride()));
    reset();
}

void SpectralEngine::reset() noexcept
{
    for (auto& c : chans)
    {
        std::fill(c.frame.begin(), c.frame.end(), 0.0);
        std::fill(c.ring.begin(), c.ring.end(), 0.0);
        c.fill = Ns - hop;
        c.read = 2 * Ns - hop;
        c.base = 0;
    }
    consumed.store(published.load(std::memory_order_acquire), std::memory_order_release);
}

void SpectralEngine::process(double* samples, int channel, int numSamples, const float* gains) noexcept
{
    Channel& c = chans[(size_t) channel];
    double* ring = c.ring.data();
    for (int i = 0; i < numSamples; ++i)
    {
        c.frame[(size_t) c.fill++] = samples[i];
        if (c.fill == Ns)
            runFrame(c, gains);
        samples[i] = ring[c.read];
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
    // 1/Ns undoes the unnormalised inverse; 2/3 = 1/Σw² at four frames per frame length.
    const double scale = 2.0 / (3.0 * Ns);
    double* ring = c.ring.data();
    for (int k = 0; k < Ns; ++k)
        ring[(c.base + k) & mask] += (double) (w[k] * t[k]) * scale;
    std::copy(c.frame.begin() + hop, c.frame.end(), c.frame.begin());
    c.fill = Ns - hop;
    c.base = (c.base + hop) & mask;
}

void SpectralEngine::publish(int mode) noexcept
{
    const uint32_t pub = publishCounter();
    bankMode[(pub & 1u) ^ 1u] = mode;
    published.store(pub + 1, std::memory_order_release);
}
} // namespace dorvieq::engines
