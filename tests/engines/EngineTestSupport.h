#pragma once
// Small references for the engine tests: seeded noise, a direct convolution
// evaluated at chosen output samples, and host-block drivers.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace enginetest
{
inline std::vector<double> noise(int n, unsigned seed, double level = 0.5)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-level, level);
    std::vector<double> v((size_t) n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

// A kernel with energy everywhere: noise under a slow decay, so every
// partition matters and the sum stays of order one.
inline std::vector<float> decayingKernel(int taps, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> k((size_t) taps);
    for (int i = 0; i < taps; ++i)
        k[(size_t) i] = d(rng) * std::exp(-3.0f * (float) i / (float) taps) * 0.05f;
    k[0] += 0.5f;
    return k;
}

// y[n] = Σ h[i]·x[n − delay − i], evaluated at one n.
inline double convolveAt(const std::vector<double>& x, const std::vector<float>& h, int n, int delay)
{
    double sum = 0.0;
    for (int i = 0; i < (int) h.size(); ++i)
    {
        const int j = n - delay - i;
        if (j < 0)
            break;
        sum += (double) h[(size_t) i] * x[(size_t) j];
    }
    return sum;
}

// Runs `process(pointer, count)` over x in host blocks, in place, per block.
inline void inBlocks(std::vector<double>& x, int block, const std::function<void(double*, int)>& process)
{
    for (int start = 0; start < (int) x.size(); start += block)
        process(x.data() + start, std::min(block, (int) x.size() - start));
}

inline double rms(const std::vector<double>& x)
{
    double s = 0.0;
    for (double v : x)
        s += v * v;
    return std::sqrt(s / std::max<size_t>(1, x.size()));
}
} // namespace enginetest
